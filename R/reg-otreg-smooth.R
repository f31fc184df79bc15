# The smoother's bandwidth. The smoothed transport map is the exact
# isotonic map (linear between its knots, flat beyond them) convolved with
# a Gaussian kernel of standard deviation `h`, in the predictor's units
# (smooth_map_at() in reg-otreg-map.R). A convolution of a non-decreasing
# function with a non-negative kernel is non-decreasing, and this one is
# smooth, so the smoothed map is a continuous increasing map that tends to
# the exact one as h goes to 0. The bandwidth is chosen by cross-validation
# on exact squared distances, with folds taken in turn, so that nothing is
# drawn at random.

# Candidate bandwidths: the weighted standard deviation of the predictor
# over the pooled cells times 2^-7, 2^-6.5, ..., 2.
default_otreg_bandwidths <- function(cells) {
  w <- cells[, "w"] / sum(cells[, "w"])
  centre <- sum(w * cells[, "a"])
  s <- sqrt(sum(w * (cells[, "a"] - centre)^2))
  if (!is.finite(s) || s == 0) s <- 1
  s * 2^seq(-7, 1, by = 0.5)
}

# The cross-validation criterion of the exact map and of each candidate
# bandwidth: the weighted mean, over pairs, of the exact squared distance
# from each response to the push forward of its predictor by the map fitted
# without its fold. Each fold's isotonic fit is made once and smoothed at
# every candidate; its left-out support points are evaluated together.
otreg_smooth_cv <- function(cells, x, y, weights, bandwidths) {
  n <- length(x)
  folds <- cv_folds(n)
  losses <- matrix(0, n, length(bandwidths) + 1L)
  pair <- cells[, "pair"]
  xs <- unclass(x)
  ys <- unclass(y)
  for (f in unique(folds)) {
    out <- which(folds == f & weights > 0)
    train <- cells[!(pair %in% which(folds == f)), , drop = FALSE]
    if (length(out) == 0 || nrow(train) == 0) next
    map <- ot_map_fit(train)
    v <- unlist(lapply(xs[out], `[[`, "x"), use.names = FALSE)
    owner <- rep.int(seq_along(out), lengths(lapply(xs[out], `[[`, "x")))
    for (col in seq_len(ncol(losses))) {
      map$bandwidth <- c(0, bandwidths)[col]
      values <- split(map_eval(map, v), owner)
      losses[out, col] <- vapply(seq_along(out), function(m) {
        d <- xs[[out[m]]]
        # Each piece of `v` is sorted, so cummax keeps it non-decreasing.
        fit <- grid_steps(cummax(values[[m]]), d$cdf)
        max(native_sq(ys[[out[m]]], fit), 0)
      }, numeric(1))
    }
  }
  cv <- colSums(weights * losses) / sum(weights)
  list(
    exact = cv[1],
    curve = data.frame(bandwidth = bandwidths, cv = cv[-1])
  )
}

# The smoother's part of a fit: the bandwidth (fixed, or chosen among the
# candidates by cross-validation) and the criterion, or nothing when the
# exact map is asked for.
otreg_smoothing <- function(smooth, bandwidth, cells, x, y, weights) {
  if (!smooth) {
    if (!is.null(bandwidth)) {
      stop_arg(
        "bandwidth", "is used only with `smooth = TRUE`; it is ",
        describe_value(bandwidth), "."
      )
    }
    return(NULL)
  }
  candidates <- if (is.null(bandwidth)) {
    default_otreg_bandwidths(cells)
  } else {
    check_bandwidths(bandwidth, "bandwidth")
  }
  if (length(candidates) == 1) {
    return(list(bandwidth = candidates, cv = NULL, cv_exact = NULL))
  }
  used <- sum(weights > 0)
  if (used < 3) {
    stop_arg(
      "data", "must hold at least 3 pairs of positive weight to choose the ",
      "bandwidth by cross-validation; it has ", used, ". Give one `bandwidth`.",
      class = "quorvel_error_size"
    )
  }
  cv <- otreg_smooth_cv(cells, x, y, weights, candidates)
  best <- which.min(cv$curve$cv)
  list(bandwidth = candidates[best], cv = cv$curve, cv_exact = cv$exact)
}
