# The transport map of a regression of paired distributions: the merged
# cells of the pairs, the exact map fitted to them by one isotonic
# regression, its values anywhere (exact, or convolved with a Gaussian
# kernel), the push forward of distributions by it, and the folds that
# its cross-validations share.

# The merged cells of every pair: on the union of the two grids of
# cumulative probabilities both quantile functions are constant, the
# predictor at `a`, the response at `b`, over a width `w` (times the pair's
# weight), from pair `pair`. Cells of no width carry nothing and are dropped.
pooled_cells <- function(x, y, weights) {
  xs <- unclass(x)
  ys <- unclass(y)
  parts <- lapply(seq_along(xs), function(i) {
    lists <- set_lists(list(xs[[i]], ys[[i]]))
    grid <- native_barycenter(NULL, c(0.5, 0.5), lists)$cdf
    v <- grid_values(lists, grid)
    w <- diff(c(0, grid)) * weights[i]
    keep <- w > 0
    cbind(a = v[keep, 1], b = v[keep, 2], w = w[keep], pair = rep(i, sum(keep)))
  })
  do.call(rbind, parts)
}

# The isotonic regression of the response values on the predictor values:
# cells sharing a predictor value are pooled into their weighted mean (the
# map takes one value there), then one weighted pool-adjacent-violators fit
# over the knots in increasing order.
ot_map_fit <- function(cells) {
  knots <- sort(unique(cells[, "a"]))
  at <- match(cells[, "a"], knots)
  mass <- rowsum(cells[, "w"], at, reorder = TRUE)[, 1]
  level <- rowsum(cells[, "w"] * cells[, "b"], at, reorder = TRUE)[, 1] / mass
  keep <- mass > 0
  values <- isotonic_fit(unname(level), unname(mass), keep = keep)
  list(knots = knots, values = values)
}

# The map at any values: exact at the knots, linear between them, constant
# beyond the ends.
map_at <- function(map, v) {
  if (length(map$knots) == 1) {
    return(rep(map$values, length(v)))
  }
  stats::approx(map$knots, map$values, xout = v, rule = 2, ties = "ordered")$y
}

# The push forward of each distribution of a set: its quantile function
# composed with the map (exact or smoothed), a step function on its own
# cumulative probabilities.
map_push <- function(map, x) {
  out <- lapply(unclass(x), function(d) {
    grid_steps(map_eval(map, d$x), d$cdf)
  })
  names(out) <- names(x)
  new_wd_set(out)
}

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
# running sum. With the points in order, the points near a ramp are a run
# of them, so the work goes ramp by ramp over runs, and the tests of "near"
# and "in full" are the same comparisons, so no ramp is counted twice.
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
  o <- order(v)
  u <- v[o]
  below <- u - reach
  above <- u + reach
  # Ramp j is in full at u when b_j <= u - reach, near when moreover
  # a_j <= u + reach.
  full <- findInterval(below, b)
  base <- c(y[1], y[up + 1])[full + 1]
  first <- findInterval(a, above, left.open = TRUE) + 1L
  last <- findInterval(b, below, left.open = TRUE)
  runs <- pmax(last - first + 1L, 0L)
  active <- which(runs > 0)
  width <- (b - a) / h
  near <- numeric(length(u))
  if (sum(runs) < 64 * length(active)) {
    # Short runs: all pairs of a point and a ramp near it in one vector,
    # summed per point in ramp order, as the loop below sums them.
    at <- sequence(runs[active], from = first[active])
    j <- rep.int(active, runs[active])
    part <- rise[j] * mean_pnorm((u[at] - a[j]) / h, width[j])
    sums <- rowsum(part, at, reorder = TRUE)
    near[as.integer(rownames(sums))] <- sums[, 1]
  } else {
    for (j in active) {
      at <- first[j]:last[j]
      near[at] <- near[at] + rise[j] * mean_pnorm((u[at] - a[j]) / h, width[j])
    }
  }
  out <- numeric(length(v))
  out[o] <- base + near
  out
}

# The mean of pnorm over [hi - width, hi], from g(z) = z pnorm(z) +
# dnorm(z), an antiderivative of pnorm, without cancellation: on short
# intervals by its Taylor series about the midpoint (the next term is below
# 1e-17 for widths under 0.01); above 0 through g(z) = z + g(-z), where g is
# small; the difference of g elsewhere. `width` is one ramp's (a number) or
# one per value.
mean_pnorm <- function(hi, width) {
  if (length(width) == 1 && width < 0.01) {
    z <- hi - width / 2
    w2 <- width^2
    return(stats::pnorm(z) + stats::dnorm(z) *
      (-z * w2 / 24 + (3 * z - z^3) * w2^2 / 1920))
  }
  width <- rep_len(width, length(hi))
  z <- hi - width / 2
  lo <- hi - width
  g <- function(z) z * stats::pnorm(z) + stats::dnorm(z)
  out <- numeric(length(hi))
  short <- width < 0.01
  if (any(short)) {
    w2 <- width[short]^2
    zs <- z[short]
    out[short] <- stats::pnorm(zs) + stats::dnorm(zs) *
      (-zs * w2 / 24 + (3 * zs - zs^3) * w2^2 / 1920)
  }
  above <- !short & lo >= 0
  out[above] <- 1 - (g(-lo[above]) - g(-hi[above])) / width[above]
  rest <- !short & !above
  out[rest] <- (g(hi[rest]) - g(lo[rest])) / width[rest]
  out
}
