# The smoothed transport map: the exact isotonic map (linear between its
# knots, flat beyond them) convolved with a Gaussian kernel of standard
# deviation `h`, in the predictor's units. A convolution of a non-decreasing
# function with a non-negative kernel is non-decreasing, and this one is
# smooth, so the smoothed map is a continuous increasing map that tends to
# the exact one as h goes to 0. The bandwidth is chosen by cross-validation
# on exact squared distances, with folds taken in turn, so that nothing is
# drawn at random.

# Folds for cross-validation over pairs: ten folds taken in turn (pairs 1,
# 11, 21, ... first), or leave-one-out below 20 pairs.
cv_folds <- function(n) {
  if (n < 20) seq_len(n) else (seq_len(n) - 1L) %% 10L + 1L
}

# The map's values at `v`: exact (h = 0) or smoothed. Rounding could leave
# a smoothed value a hair below its predecessor; `v` sorted in order, the
# running maximum keeps the pushed quantile functions non-decreasing.
map_eval <- function(map, v) {
  h <- map$bandwidth
  if (is.null(h) || h == 0) {
    return(map_at(map, v))
  }
  out <- smooth_map_at(map, v, h)
  if (!is.unsorted(v)) out <- cummax(out)
  out
}

# The Gaussian convolution of the piecewise-linear map. The map is its first
# value plus one ramp of height d_j from a_j to b_j for each pair of
# adjacent knots where it rises; a smoothed ramp at u is d_j times the mean
# of pnorm over [(u - b_j) / h, (u - a_j) / h]. Ramps ending more than 9h
# below u count in full and ramps starting more than 9h above it not at all
# (pnorm(-9) is 1e-19), so each point meets only the ramps near it; the
# full ones enter as the map's exact value after the last of them, not as a
# running sum.
smooth_map_at <- function(map, v, h) {
  k <- map$knots
  y <- map$values
  up <- which(diff(y) > 0)
  if (length(up) == 0) {
    return(rep(y[1], length(v)))
  }
  a <- k[up]
  b <- k[up + 1]
  rise <- y[up + 1] - y[up]
  reach <- 9 * h
  full <- findInterval(v - reach, b)
  base <- c(y[1], y[up + 1])[full + 1]
  last <- findInterval(v + reach, a)
  count <- pmax(last - full, 0L)
  # Blocks of at most about 2^21 point-ramp pairs bound the memory.
  block <- cumsum(as.double(count)) %/% 2^21
  near <- numeric(length(v))
  for (rows in split(seq_along(v), block)) {
    n_near <- count[rows]
    if (sum(n_near) == 0) next
    at <- rep.int(rows, n_near)
    j <- sequence(n_near, from = full[rows] + 1L)
    part <- rise[j] * mean_pnorm((v[at] - a[j]) / h, (v[at] - b[j]) / h)
    sums <- rowsum(part, at, reorder = TRUE)
    near[as.integer(rownames(sums))] <- sums[, 1]
  }
  base + near
}

# The mean of pnorm over [lo, hi] (hi > lo), from g(z) = z pnorm(z) +
# dnorm(z), an antiderivative of pnorm, without cancellation: on short
# intervals by its Taylor series about the midpoint (the next term is below
# 1e-17 for widths under 0.01); above 0 through g(z) = z + g(-z), where g is
# small; the difference of g elsewhere.
mean_pnorm <- function(hi, lo) {
  width <- hi - lo
  mid <- (hi + lo) / 2
  g <- function(z) z * stats::pnorm(z) + stats::dnorm(z)
  out <- numeric(length(width))
  short <- width < 0.01
  z <- mid[short]
  w2 <- width[short]^2
  out[short] <- stats::pnorm(z) + stats::dnorm(z) *
    (-z * w2 / 24 + (3 * z - z^3) * w2^2 / 1920)
  above <- !short & lo >= 0
  out[above] <- 1 - (g(-lo[above]) - g(-hi[above])) / width[above]
  rest <- !short & !above
  out[rest] <- (g(hi[rest]) - g(lo[rest])) / width[rest]
  out
}

# Candidate bandwidths: the weighted standard deviation of the predictor
# over the pooled cells times 2^-7, 2^-6.5, ..., 2.
default_otreg_bandwidths <- function(cells) {
  w <- cells[, "w"] / sum(cells[, "w"])
  centre <- sum(w * cells[, "a"])
  s <- sqrt(sum(w * (cells[, "a"] - centre)^2))
  if (!is.finite(s) || s == 0) s <- 1
  s * 2^seq(-7, 1, by = 0.5)
}

check_otreg_bandwidth <- function(bandwidth) {
  bandwidth <- check_finite_numeric(bandwidth, "bandwidth")
  if (length(bandwidth) > 1000) {
    stop_arg(
      "bandwidth", "must have at most 1000 candidates; it has ",
      length(bandwidth), ".", class = "quorvel_error_size"
    )
  }
  bad <- which(bandwidth <= 0)
  if (length(bad) > 0) {
    stop_arg(
      "bandwidth", "must be positive; it is ", bandwidth[bad[1]],
      " at position ", bad[1], "."
    )
  }
  sort(unique(bandwidth))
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
    check_otreg_bandwidth(bandwidth)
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
