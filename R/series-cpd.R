#' Change points in a series of distributions
#'
#' `wd_cpd()` finds the times at which a series of distributions changes,
#' by scanning every split of a stretch of the series with one of four
#' statistics, and segmenting the series.
#'
#' For a stretch of \eqn{m} distributions split after the \eqn{k}-th, with
#' \eqn{u = k/m}, Fréchet means \eqn{\mu_1, \mu_2} and Fréchet variances
#' \eqn{V_1, V_2} of the two parts (Dubey and Müller, 2020):
#'
#' * `statistic = "energy"` (the default) is the energy distance of the two
#'   parts (Székely and Rizzo, 2013) on the distances \eqn{d_{ij} =
#'   W_2(Q_i, Q_j)^a}, \eqn{a} = `exponent`, as in the e-divisive scan of
#'   Matteson and James (2014): \eqn{m\,u(1-u) [2 \bar d_{12} - \bar d_{11}
#'   - \bar d_{22}] / \bar d}, with \eqn{\bar d_{12}} the mean distance
#'   between the parts, \eqn{\bar d_{jj}} the mean over the pairs within
#'   part \eqn{j} (unbiased) and \eqn{\bar d} the mean over all pairs of
#'   the stretch, which makes it free of the scale. The Wasserstein space
#'   of the line is a convex subset of a Hilbert space (quantile functions
#'   in \eqn{L^2}), so for \eqn{0 < a < 2} the energy distance is zero
#'   only when the two parts' laws of distributions are the same: it
#'   detects every kind of change, of the Fréchet mean (location, scale or
#'   shape of the typical distribution) and of how the distributions
#'   spread around it, and changes the Fréchet statistic misses (the
#'   same mean and variance, another law). At \eqn{a = 2} it would compare
#'   the means only, like `"mean"`; smaller exponents weigh the many small
#'   distances more and find changes of spread sooner (see the accuracy
#'   below). It has no distribution-free limit and takes permutations.
#' * `statistic = "frechet"` is \eqn{m\,u(1-u) [(V_1 - V_2)^2 + (2
#'   D)^2] / \hat\sigma^2}, with \eqn{D = W_2^2(\mu_1, \mu_2)} and
#'   \eqn{\hat\sigma^2} the variance of the squared distances to the
#'   stretch's barycenter, pooled within the two parts. This is the
#'   Dubey--Müller statistic with its terms centred for finite samples: the
#'   variances divide by \eqn{n_j - 1} (unbiased within each part), and
#'   \eqn{D} is reduced by its expectation without change,
#'   \eqn{V_{\mathrm{pool}}(1/n_1 + 1/n_2)}, and kept at or above 0 (the
#'   uncentred terms grow like the effective dimension of the distributions
#'   over \eqn{m} under no change, which the limit below ignores); and the
#'   variance of the squared distances is pooled within the parts, so that
#'   a change of spread does not inflate it. None of this changes the
#'   limit. It
#'   detects changes of the Fréchet mean (the location or the shape of the
#'   typical distribution) and of the Fréchet variance (how much the
#'   distributions differ from each other), even when the mean stays. The
#'   second term is the Dubey--Müller contaminated-variance term: in the
#'   Wasserstein space of the line, \eqn{V^C_1 - V_1 = W_2^2(\mu_1,
#'   \mu_2)} exactly.
#' * `statistic = "mean"` is \eqn{m\,u(1-u)\,W_2^2(\mu_1, \mu_2) / V}, the
#'   squared distance of the two Fréchet means scaled by the stretch's
#'   Fréchet variance \eqn{V}: it detects changes of the mean only, and is
#'   the criterion that `method = "optimal"` minimises.
#' * `statistic = "rank"` is \eqn{S_k^2 / (u(1-u)\, m\, s_r^2)}, where
#'   \eqn{S_k} sums the centred ranks of the squared distances to the
#'   stretch's barycenter over the left part and \eqn{s_r^2} is their
#'   variance (a Wilcoxon-type scan). It detects changes of how far the
#'   distributions lie from their barycenter (the Fréchet variance: their
#'   spread, or the scale of all of them), robustly to the skewed squared
#'   distances, and misses changes of the mean that leave those distances
#'   alike. Its limit is that of the Fréchet statistic, exactly
#'   distribution-free.
#'
#' Every split's statistic comes in constant time from prefix sums of the
#' stretch's Gram matrix centred at its own barycenter, built from exact
#' squared distances: \eqn{\langle Q_i - B, Q_j - B\rangle = (W_2^2(Q_i, B)
#' + W_2^2(Q_j, B) - W_2^2(Q_i, Q_j))/2}; the within-part sums of squared
#' distances to \eqn{B} are sums of exact distances. The energy
#' statistic's sums over the pairs within and between the parts come, for
#' every split, from the column sums of the powered distances above the
#' diagonal and the row sums, cumulated: one pass over half the matrix,
#' then constant time per split, for the series as for each permutation.
#'
#' Segmentation: `method = "binary"` tests the whole series, splits at the
#' largest statistic when its p-value is below `alpha`, and repeats within
#' each part. `method = "seeded"` scans the seeded intervals of Kovács et
#' al. (2023) (lengths shrinking by \eqn{1/\sqrt 2}, overlapping by half)
#' and repeatedly takes the change of the interval with the least p-value,
#' dropping the intervals that contain it, while that p-value is below
#' `alpha` over the number of intervals (Bonferroni: every interval is a
#' test); it finds changes close together, which the binary method can
#' miss. `method = "optimal"` minimises the sum over segments of the
#' squared distances to the segment barycenters, exactly, by dynamic
#' programming over all segmentations with segments of at least `min.size`:
#' with `changes` of them, or with a penalty per change (by default a
#' chi-square-type bound on the largest gain a split of noise can make over
#' \eqn{n^2} candidate splits, from the covariance of successive
#' differences, which changes do not inflate). It detects mean changes
#' only; each of its changes is then tested within the stretch between its
#' neighbours, for the p-value reported.
#'
#' P-values: `p.value = "permutation"` (the default) permutes the order of
#' the stretch `nperm` times: exact for independent observations without
#' change, at every size. `"block"` permutes blocks of `block` consecutive
#' observations (by default \eqn{\lceil \sqrt m \rceil}), for dependent
#' series: it keeps the dependence within blocks only, so it remains
#' liberal under strong dependence (for AR(1) dependence of 0.5 between
#' the objects, `bench/series.R` measured 7.5-10.5% at the 5% level with 60
#' distributions and 5-7% with 200, where plain permutations gave 29-40%),
#' and it
#' needs blocks much shorter than `min.size`, or runs of one
#' regime at the ends of a permuted stretch mimic a change. `"limit"`
#' takes, for the Fréchet statistic, its limit under independent
#' observations without change, the supremum of \eqn{B(u)^2 / (u(1-u))}
#' for a Brownian bridge \eqn{B} over the splits tested (computed for the
#' tested splits by propagating the bridge, an Ornstein--Uhlenbeck process
#' in \eqn{\frac12 \log(u/(1-u))}, on a fine grid). The limit is reached
#' slowly, since squared distances are skewed: with 20 observations per
#' distribution and segments of at least 10% of the series,
#' `bench/series.R` measured rejection rates at the 5% level of 15.5% (and
#' 22.5-24.5% in other runs) for 60 distributions without change and 7-8%
#' for 200 (the rank statistic's limit: 3.5% and 4.5%); use it
#' for long series or quick looks. The energy and mean statistics have no
#' distribution-free limit (theirs depend on the covariance operator) and
#' take permutations instead, also when `p.value = "limit"` is asked.
#' Permutations use R's random-number generator, so `set.seed()`
#' reproduces them; on large stretches they are shared among as many
#' forked processes as [wd_threads()] allows, with the same result.
#'
#' Accuracy (`bench/series_cpd_accuracy.R`: one change at a random time in
#' 20..80 of 100 distributions, samples of 25, segments of at least 5,
#' 1,400 series per kind, the same series for every method; the mean
#' absolute error of the located change, and in brackets the share within
#' 5 steps; gSeg's generalized edge-count scan on a 5-MST of the same
#' distances):
#'
#' | change | energy | frechet | rank | gSeg |
#' |---|---|---|---|---|
#' | location of the objects | 0.34 (99.9%) | 0.53 (99.1%) | 12.1 (53%) | 0.54 (99.4%) |
#' | scale of every distribution | 0.46 (99.6%) | 0.70 (98.9%) | 14.7 (51%) | 0.68 (98.5%) |
#' | spread of the objects | 4.31 (79.5%) | 9.01 (62.2%) | 3.08 (83.4%) | 4.97 (76.1%) |
#' | shape of every distribution (skewed, same mean and variance) | 0.48 (99.2%) | 3.00 (89.2%) | 25.3 (20%) | 0.51 (99.3%) |
#' | location, among heavy-tailed objects | 6.04 (69.1%) | 24.3 (22.6%) | 27.4 (15%) | 12.9 (48.6%) |
#'
#' The energy statistic's error is below gSeg's on the first three kinds
#' (paired 95% intervals of the difference: location -0.20 \[-0.26,
#' -0.14\], scale -0.22 \[-0.29, -0.15\], spread -0.66 \[-1.23, -0.09\]),
#' with as many or more within 5 steps, alike for shape and far below for
#' heavy-tailed objects. The rank statistic places changes of spread best
#' and misses the others; an exponent of 0.25 places changes of spread a
#' little better (3.87) and the others alike, an exponent of 1 those of
#' spread worse (7.42). Its power at the 5% level (`bench/series.R`, 199
#' permutations, 200 series per kind) is about that of gSeg's scan with
#' gSeg's permutation p-value: 0.875 against 0.89 for spread, 1 for
#' location and scale; gSeg's analytic p-value rejects more often (0.935),
#' but also 9.0% \[5.4, 13.9\] of the series without change, where the
#' energy statistic rejects 5.5% \[2.8, 9.6\].
#'
#' Calibration under no change (`bench/series.R`: rejection rates at the
#' 5% level, with 95% binomial intervals, 200 series each, segments of at
#' least 10%, 20 observations per distribution): with independent
#' distributions, permutations of the energy statistic reject 3.5%
#' \[1.4, 7.1\] of 30, 7.0% \[3.9, 11.5\] of 60 and 4.0% \[1.7, 7.7\] of
#' 200; for AR(1) dependence of 0.5 plain permutations reject 30-40%, and
#' block permutations 2.5% \[0.8, 5.7\], 2.5% \[0.8, 5.7\] and 4.5% \[2.1,
#' 8.4\].
#'
#' @param x A [wd_series] (its order is used; gaps are allowed), or a
#'   [wd_set] in time order.
#' @param method `"binary"`, `"seeded"` or `"optimal"` (see Details).
#' @param statistic `"energy"`, `"frechet"`, `"mean"` or `"rank"` (see
#'   Details).
#' @param min.size The least number of distributions in a segment: by
#'   default 5% of the series, at least 2.
#' @param alpha The level at which a change is accepted.
#' @param p.value `"limit"`, `"permutation"` or `"block"` (see Details).
#' @param nperm The number of permutations: by default 199, and for seeded
#'   segmentation enough for the Bonferroni level, twice the number of
#'   intervals over `alpha`.
#' @param block The block length of block permutations.
#' @param changes For `method = "optimal"`: `NULL` for a penalised choice,
#'   or the number of changes.
#' @param exponent For `statistic = "energy"`: the power \eqn{a} of the
#'   distances, in \eqn{(0, 2)}.
#' @param penalty For `method = "optimal"` without `changes`: the cost of a
#'   change, in squared distance; `NULL` for the default (see Details).
#' @return An object of class `wd_cpd`: `changes` (the position of the last
#'   distribution before each change), `change_times` (the time of the first
#'   distribution after each), `segments` (a data frame with each segment's
#'   first and last positions and times, size, Fréchet variance and the
#'   p-value of the change that opens it), `centers` (the segments'
#'   barycenters, a [wd_set]), `path` (the statistic of every split of the
#'   whole series, `NA` within `min.size` of its ends), `tests` (every
#'   stretch tested, with its best split, statistic and p-value) and the
#'   settings. Methods for [print()], [plot()] and `ggplot2::autoplot()`.
#' @references Dubey, P. and Müller, H.-G. (2020). Fréchet change-point
#'   detection. *The Annals of Statistics*, 48(6), 3312--3335.
#'
#'   Matteson, D. S. and James, N. A. (2014). A nonparametric approach for
#'   multiple change point analysis of multivariate data. *Journal of the
#'   American Statistical Association*, 109(505), 334--345.
#'
#'   Székely, G. J. and Rizzo, M. L. (2013). Energy statistics: a class of
#'   statistics based on distances. *Journal of Statistical Planning and
#'   Inference*, 143(8), 1249--1272.
#'
#'   Kovács, S., Li, H., Bühlmann, P. and Munk, A. (2023). Seeded binary
#'   segmentation: a general methodology for fast and optimal changepoint
#'   detection. *Biometrika*, 110(1), 249--256.
#' @seealso [wd_series()], [wd_test()] for two samples.
#' @examples
#' set.seed(3)
#' mu <- rep(c(0, 1.5, 0), c(40, 30, 40))
#' s <- wd_set(lapply(mu, function(m) wd_sample(rnorm(30, m))))
#' cp <- wd_cpd(s)
#' cp
#' plot(cp)
#' wd_cpd(s, method = "optimal")$changes
#' @export
wd_cpd <- function(x, method = c("binary", "seeded", "optimal"),
                   statistic = c("energy", "frechet", "mean", "rank"),
                   min.size = NULL, alpha = 0.05,
                   p.value = c("permutation", "limit", "block"),
                   nperm = NULL, block = NULL, changes = NULL, penalty = NULL,
                   exponent = 0.5) {
  series <- series_parts(x, "x")
  method <- check_choice(method, c("binary", "seeded", "optimal"), "method")
  statistic <- check_choice(statistic, c("energy", "frechet", "mean",
    "rank"), "statistic")
  p.value <- check_choice(p.value, c("permutation", "limit", "block"),
    "p.value")
  s <- series$set
  n <- length(s)
  min.size <- cpd_min_size(min.size, n)
  alpha <- check_positive_number(alpha, "alpha", 0)
  if (alpha >= 1) {
    stop_arg("alpha", "must be below 1; it is ", describe_value(alpha), ".")
  }
  exponent <- check_positive_number(exponent, "exponent", 0)
  if (exponent >= 2) {
    stop_arg("exponent", "must be below 2 (at 2 the energy distance ",
      "compares means only); it is ", describe_value(exponent), ".")
  }
  intervals <- if (method == "seeded") length(seeded_intervals(n, min.size))
  nperm <- cpd_nperm(nperm, method, statistic, p.value, intervals, alpha)
  if (!is.null(block)) block <- check_count(block, "block")
  if (method == "seeded" && ctx_needs_perm(statistic, p.value)) {
    check_seeded_nperm(nperm, intervals, alpha)
  }
  distances <- native_distmat(list(s), 1)
  ctx <- list(
    set = s, distances = distances, min.size = min.size,
    statistic = statistic, p.value = if (!has_limit(statistic) &&
      p.value == "limit") "permutation" else p.value,
    nperm = nperm, block = block,
    exponent = if (statistic == "energy") exponent,
    # W2^exponent = (W2^2)^(exponent / 2), for the energy statistic.
    powered = if (statistic == "energy") distances^(exponent / 2)
  )
  whole <- cpd_test(ctx, 1L, n)
  found <- switch(method,
    binary = cpd_binary(ctx, whole, alpha),
    seeded = cpd_seeded(ctx, alpha / intervals),
    optimal = cpd_optimal(ctx, changes, penalty, alpha)
  )
  cpd_result(series, ctx, found, whole, method, alpha)
}

# The least segment length: 5% of the series by default, at least 2 and at
# most half the series of `n` (at least 4) distributions.
cpd_min_size <- function(min.size, n) {
  if (n < 4) stop_arg("x", "must hold at least 4 distributions; it has ", n,
    ".", class = "quorvel_error_size")
  min.size <- if (is.null(min.size)) max(2L, ceiling(0.05 * n)) else
    check_count(min.size, "min.size")
  if (min.size < 2 || 2 * min.size > n) {
    stop_arg(
      "min.size", "must be at least 2 and at most half the series (",
      n %/% 2, "); it is ", describe_value(min.size), "."
    )
  }
  min.size
}

# The number of permutations: by default enough for the seeded method's
# intervals (see check_seeded_nperm()), or 199.
cpd_nperm <- function(nperm, method, statistic, p.value, intervals, alpha) {
  nperm <- if (is.null(nperm)) {
    if (method == "seeded") ceiling(2 * intervals / alpha) - 1L else 199L
  } else {
    check_nperm(nperm)
  }
  if (ctx_needs_perm(statistic, p.value)) {
    if (nperm < 1) {
      stop_arg("nperm", "must be positive for permutation p-values.")
    }
  }
  nperm
}

# Seeded segmentation with permutation p-values tests each of its
# `intervals` at `alpha` / `intervals`, which needs enough permutations.
check_seeded_nperm <- function(nperm, intervals, alpha) {
  count <- intervals
  if ((nperm + 1) * alpha / count <= 1) {
    stop_arg(
      "nperm", "must exceed ", ceiling(count / alpha) - 1, " for seeded ",
      "segmentation with permutation p-values: each of its ", count,
      " intervals is tested at level `alpha` / ", count, "; it is ",
      describe_value(nperm), "."
    )
  }
}

ctx_needs_perm <- function(statistic, p.value) {
  p.value != "limit" || !has_limit(statistic)
}

# Whether a statistic has a distribution-free limit under no change.
has_limit <- function(statistic) statistic %in% c("frechet", "rank")

# The centred Gram matrix of the stretch from..to, at the stretch's own
# barycenter, and the squared distances to it. When the barycenter's grid
# (the union grid of the stretch) has fewer cells than the stretch has
# distributions, the centred functions on that grid, scaled by the root of
# each cell's width, are kept too (`coords`, a row per distribution): their
# cross products are the Gram matrix, and permutations cost a cumulative sum
# of them instead of a copy of the matrix.
stretch_gram <- function(ctx, from, to) {
  idx <- from:to
  spread <- barycenter_spread(ctx$set[idx])
  d <- spread$distances
  center <- spread$center
  coords <- if (length(center$cdf) < length(idx)) {
    t(centred_values(ctx$set, center, idx) * sqrt(diff(c(0, center$cdf))))
  }
  gram <- (outer(d, d, `+`) - ctx$distances[idx, idx, drop = FALSE]) / 2
  list(
    gram = gram, to_center = d, variance = spread$variance, center = center,
    coords = coords, upper = upper.tri(gram, diag = TRUE)
  )
}

# |c_k|^2 for the sums c_k = sum_{i <= k} V_i, k = 1 .. m - 1: the diagonal
# of the two-way prefix sums of the Gram matrix, by its recursion |c_k|^2 =
# |c_{k-1}|^2 + 2 sum_{i < k} K_ik + K_kk. `upper` marks the upper triangle
# with the diagonal (it is the same for every permutation of a stretch).
prefix_norms <- function(gram, upper = upper.tri(gram, diag = TRUE)) {
  m <- nrow(gram)
  cumsum(2 * colSums(gram * upper) - diag(gram))[-m]
}

# The same from coordinates: the squared norms of their cumulative sums.
prefix_norms_coords <- function(coords) {
  m <- nrow(coords)
  sums <- apply(coords, 2, cumsum)
  if (!is.matrix(sums)) sums <- matrix(sums, nrow = m)
  rowSums(sums^2)[-m]
}

# The statistic of every split of a stretch of m distributions from |c_k|^2
# and the squared distances to the stretch's barycenter: NA within
# min.size of the ends. The centring makes the right part's sum -c_k, so
# |c_k|^2 gives both means; the sums of squared distances to the barycenter
# give the variances.
scan_statistic <- function(ck, to_center, min.size, statistic) {
  m <- length(to_center)
  k <- seq_len(m - 1)
  n1 <- k
  n2 <- m - k
  between <- ck * (m / (n1 * n2))^2
  between <- pmax(between, 0)
  total <- sum(to_center)
  variance <- total / m
  out <- if (statistic == "rank") {
    # Centred ranks of the squared distances, summed over the left part.
    r <- rank(to_center)
    r <- r - mean(r)
    spread <- sum(r^2) / (m - 1)
    if (spread > 0) cumsum(r)[-m]^2 / (n1 * n2 / m) / spread else
      rep(0, m - 1)
  } else if (statistic == "mean") {
    if (variance > 0) m * (n1 * n2 / m^2) * between / variance else
      rep(0, m - 1)
  } else {
    inside <- cumsum(to_center)[-m]
    # Sums of squared distances to each part's own mean.
    within1 <- inside - ck / n1
    within2 <- total - inside - ck / n2
    v1 <- within1 / (n1 - 1)
    v2 <- within2 / (n2 - 1)
    pooled <- (within1 + within2) / (m - 2)
    excess <- pmax(between - pooled * (1 / n1 + 1 / n2), 0)
    # The variance of the squared distances, pooled within the two parts
    # (each around its own mean): without change it estimates what the
    # whole stretch's would, and a change of spread does not inflate it.
    q1 <- cumsum(to_center^2)[-m]
    spread1 <- q1 - inside^2 / n1
    spread2 <- (sum(to_center^2) - q1) - (total - inside)^2 / n2
    sigma2 <- pmax(spread1 + spread2, 0) / m
    ifelse(sigma2 > 0,
      m * (n1 * n2 / m^2) * ((v1 - v2)^2 + (2 * excess)^2) / sigma2, 0)
  }
  out[n1 < min.size | n2 < min.size] <- NA_real_
  out
}

# The test of one stretch: its best split, the largest statistic, the
# p-value and the path of statistics.
cpd_test <- function(ctx, from, to) {
  g <- if (ctx$statistic == "energy") {
    stretch_powered(ctx, from, to)
  } else {
    stretch_gram(ctx, from, to)
  }
  path <- stretch_scan(ctx, g)
  best <- which.max(path)
  stat <- path[best]
  m <- to - from + 1L
  p <- if (ctx$p.value == "limit") {
    splits <- which(!is.na(path))
    bridge_sup_tail(stat, splits / m)
  } else {
    cpd_permutation_p(ctx, g, stat)
  }
  list(
    from = as.integer(from), to = as.integer(to),
    change = as.integer(from + best - 1L), statistic = stat,
    p.value = p, path = path
  )
}

# A permutation p-value: the order of the stretch (or of its blocks)
# shuffled, the largest statistic recomputed on the permuted Gram matrix
# (the barycenter does not depend on the order).
cpd_permutation_p <- function(ctx, g, stat) {
  m <- nrow(if (is.null(g$powered)) g$gram else g$powered)
  block <- if (ctx$p.value == "block") {
    if (is.null(ctx$block)) ceiling(sqrt(m)) else min(ctx$block, m)
  } else {
    1L
  }
  groups <- split(seq_len(m), ceiling(seq_len(m) / block))
  # Every order is drawn here, in turn, so that the p-value does not depend
  # on how the orders are shared among processes below.
  orders <- lapply(seq_len(ctx$nperm), function(r) {
    unlist(groups[sample.int(length(groups))], use.names = FALSE)
  })
  null <- permuted_maxima(ctx, g, orders)
  (1 + sum(null >= stat * (1 - 1e-12))) / (ctx$nperm + 1)
}

# The path of statistics of a stretch in the given order of its members
# (by default their own).
stretch_scan <- function(ctx, g, o = NULL) {
  if (ctx$statistic == "energy") {
    if (is.null(o)) o <- seq_along(g$sums)
    return(energy_scan(g$powered, o, g$sums[o], g$layout, g$scale,
      ctx$min.size))
  }
  ck <- if (!is.null(g$coords)) {
    prefix_norms_coords(if (is.null(o)) g$coords else
      g$coords[o, , drop = FALSE])
  } else {
    prefix_norms(if (is.null(o)) g$gram else g$gram[o, o], g$upper)
  }
  scan_statistic(ck, if (is.null(o)) g$to_center else g$to_center[o],
    ctx$min.size, ctx$statistic)
}

# The largest statistic of the stretch in each order. The energy scan of
# one order costs about 13 ms at 2,000 distributions, so large jobs are
# shared among forked processes, as many as the package's thread count
# (where forking is available); every process reads the same orders, so
# the maxima are the same however they are shared.
permuted_maxima <- function(ctx, g, orders) {
  one <- function(o) max(stretch_scan(ctx, g, o), na.rm = TRUE)
  m <- length(orders[[1]])
  workers <- min(native_thread_count(), length(orders), fork_limit())
  big <- is.null(g$coords) && as.numeric(m)^2 * length(orders) > 5e7
  if (workers < 2 || !big || .Platform$OS.type != "unix") {
    return(vapply(orders, one, numeric(1)))
  }
  chunks <- split(seq_along(orders), cut(seq_along(orders), workers))
  parts <- parallel::mclapply(chunks, function(i) {
    vapply(orders[i], one, numeric(1))
  }, mc.cores = workers, mc.preschedule = TRUE)
  failed <- !vapply(parts, is.numeric, logical(1))
  if (any(failed)) {
    # A process that could not run: its share again, here.
    parts[failed] <- lapply(chunks[failed], function(i) {
      vapply(orders[i], one, numeric(1))
    })
  }
  unlist(parts, use.names = FALSE)
}

# The powered distances W2^exponent within the stretch from..to, with
# their mean over pairs, which scales the energy statistic (it does not
# depend on the order, so permutations keep it).
stretch_powered <- function(ctx, from, to) {
  idx <- from:to
  a <- ctx$powered[idx, idx, drop = FALSE]
  m <- length(idx)
  sums <- .rowSums(a, m, m)
  list(
    powered = a, sums = sums, layout = band_layout(m),
    scale = sum(sums) / (m * (m - 1))
  )
}

# The energy statistic of every split of a stretch (Szekely and Rizzo;
# Matteson and James's e-divisive scan) from the matrix `a` of powered
# distances taken in the order `o`, with its row sums `sums` in that order:
# the within-part sums over pairs i < j come from the column sums above
# the diagonal (left part, cumulated forwards) and below it (right part,
# cumulated backwards), the sum between the parts from the cumulated row
# sums, so one pass over half the matrix gives every split. The statistic
# is n1 n2 / m times the unbiased energy distance, over the mean powered
# distance of the stretch.
energy_scan <- function(a, o, sums, layout, scale, min.size) {
  m <- length(o)
  k <- seq_len(m - 1)
  n1 <- k
  n2 <- m - k
  above <- above_diagonal_sums(a, o, layout)
  below <- sums - above
  within1 <- cumsum(above)[-m]
  within2 <- rev(cumsum(rev(below)))[-1]
  between <- cumsum(sums)[-m] - 2 * within1
  energy <- 2 * between / (n1 * n2) - within1 / (n1 * (n1 - 1) / 2) -
    within2 / (n2 * (n2 - 1) / 2)
  out <- if (scale > 0) n1 * n2 / m * energy / scale else rep(0, m - 1)
  out[n1 < min.size | n2 < min.size] <- NA_real_
  out
}

# The sum of each column of a[o, o] above its diagonal, a band of columns
# at a time: a band needs only the rows down to its last column, so half
# the matrix is read, and no copy of the whole is made (a copy of 2,000
# distributions' matrix costs more than the sums).
above_diagonal_sums <- function(a, o, layout) {
  out <- numeric(length(o))
  for (band in layout) {
    part <- a[o[band$rows], o[band$cols], drop = FALSE]
    part[band$zero] <- 0
    out[band$cols] <- .colSums(part, length(band$rows), length(band$cols))
  }
  out
}

# The bands of `above_diagonal_sums()` for m distributions: the columns of
# each, the rows it reads and where in it the diagonal and below lie.
band_layout <- function(m, width = 128L) {
  lapply(seq(1L, m, by = width), function(first) {
    cols <- first:min(m, first + width - 1L)
    rows <- seq_len(cols[length(cols)])
    list(cols = cols, rows = rows, zero = which(outer(rows, cols, `>=`)))
  })
}

# P(max over the tested splits u of B(u)^2 / (u (1 - u)) >= x) for a
# Brownian bridge B. In t = log(u / (1 - u)) / 2, Z = B / sqrt(u (1 - u))
# is a stationary Ornstein-Uhlenbeck process with correlation exp(-|dt|),
# Markov, so the chance that it stays within +/- sqrt(x) at the tested
# times is its density propagated from time to time on a grid of values
# and cut at the barrier (trapezoid rule). Beyond 200 tested splits a
# uniform grid of 200 times stands for them, with the barrier moved in by
# 0.5826 sd of a step (Broadie and Glasserman's correction), which gives
# the continuous supremum, a hair above the discrete one.
bridge_sup_tail <- function(x, u, points = 161L) {
  if (!is.finite(x) || x <= 0) {
    return(1)
  }
  t <- 0.5 * log(u / (1 - u))
  b <- sqrt(x)
  if (length(t) > 200) {
    t <- seq(min(t), max(t), length.out = 200)
    b <- b - 0.5826 * sqrt(2 * (t[2] - t[1]))
    if (b <= 0) return(1)
  }
  z <- seq(-b, b, length.out = points)
  h <- z[2] - z[1]
  w <- rep(h, points)
  w[c(1, points)] <- h / 2
  f <- stats::dnorm(z)
  dt <- diff(t)
  kernel <- NULL
  for (i in seq_along(dt)) {
    if (is.null(kernel) || dt[i] != dt[max(i - 1, 1)] || i == 1) {
      r <- exp(-dt[i])
      sd <- sqrt(1 - r^2)
      kernel <- stats::dnorm(outer(z, z * r, `-`), sd = sd)
    }
    f <- drop(kernel %*% (w * f))
  }
  min(1, max(0, 1 - sum(w * f)))
}

cpd_binary <- function(ctx, whole, alpha) {
  tests <- list()
  queue <- list(whole)
  changes <- integer()
  while (length(queue) > 0) {
    test <- queue[[1]]
    queue <- queue[-1]
    tests[[length(tests) + 1]] <- test
    if (is.na(test$statistic) || test$p.value >= alpha) next
    changes <- c(changes, test$change)
    for (part in list(c(test$from, test$change), c(test$change + 1L,
      test$to))) {
      if (part[2] - part[1] + 1L >= 2L * ctx$min.size) {
        queue[[length(queue) + 1]] <- cpd_test(ctx, part[1], part[2])
      }
    }
  }
  list(changes = sort(changes), tests = tests)
}

# Seeded intervals: for each length n (1/sqrt 2)^(k - 1) down to
# 2 min.size, about 2 n / length intervals overlapping by half.
seeded_intervals <- function(n, min.size) {
  out <- list(c(1L, n))
  len <- n
  repeat {
    len <- floor(len / sqrt(2))
    if (len < 2 * min.size) break
    count <- 2 * ceiling(n / len) - 1
    starts <- unique(round(seq(1, n - len + 1, length.out = count)))
    out <- c(out, lapply(starts, function(a) c(a, a + len - 1L)))
  }
  out
}

cpd_seeded <- function(ctx, alpha) {
  n <- length(ctx$set)
  intervals <- seeded_intervals(n, ctx$min.size)
  tests <- lapply(intervals, function(iv) cpd_test(ctx, iv[1], iv[2]))
  p <- vapply(tests, `[[`, numeric(1), "p.value")
  stat <- vapply(tests, `[[`, numeric(1), "statistic")
  alive <- !is.na(stat) & p < alpha
  changes <- integer()
  while (any(alive)) {
    # The least p-value, the largest statistic among ties.
    pick <- which(alive)[order(p[alive], -stat[alive])[1]]
    k <- tests[[pick]]$change
    changes <- c(changes, k)
    from <- vapply(tests, `[[`, integer(1), "from")
    to <- vapply(tests, `[[`, integer(1), "to")
    # An interval holding the new change on both sides of it is spent.
    alive <- alive & !(from <= k & to > k)
  }
  list(changes = sort(changes), tests = tests)
}

# The exact least-squares segmentation for mean changes. The cost of the
# segment a..b is the sum of the squared distances to its barycenter,
# sum_i K_ii - |sum_i V_i|^2 / (b - a + 1) with the series' centred Gram
# matrix K; |sum V|^2 comes from its two-way prefix sums.
cpd_optimal <- function(ctx, changes, penalty, alpha) {
  n <- length(ctx$set)
  g <- stretch_gram(ctx, 1L, n)
  cost <- segment_cost(g, n)
  ms <- ctx$min.size
  if (is.null(changes)) {
    if (is.null(penalty)) penalty <- default_penalty(ctx, g)
    penalty <- check_positive_number(penalty, "penalty", -1e-300)
    found <- penalised_changes(cost, n, ms, penalty)
  } else {
    changes <- if (identical(changes, 0) || identical(changes, 0L)) 0L else
      check_count(changes, "changes")
    if ((changes + 1) * ms > n) {
      stop_arg(
        "changes", "is too many for segments of at least `min.size` (", ms,
        ") in ", n, " distributions."
      )
    }
    found <- fixed_changes(cost, n, ms, changes)
  }
  # Each change tested within the stretch between its neighbours.
  ends <- c(0L, found, n)
  tests <- lapply(seq_along(found), function(i) {
    test <- cpd_test(ctx, ends[i] + 1L, ends[i + 2])
    test$change <- found[i]
    test
  })
  list(changes = found, tests = tests, penalty = penalty)
}

# The cost of segment a..b (vectorised over `a`): the sum of its squared
# distances to its mean, from prefix sums of the Gram matrix in `g`.
segment_cost <- function(g, n) {
  prefix <- matrix(0, n + 1, n + 1)
  prefix[-1, -1] <- apply(apply(g$gram, 2, cumsum), 1, cumsum)
  inside <- c(0, cumsum(g$to_center))
  function(a, b) {
    block <- prefix[b + 1, b + 1] - 2 * prefix[a, b + 1] + prefix[cbind(a, a)]
    inside[b + 1] - inside[a] - block / (b - a + 1)
  }
}

# The changes of least penalised cost (each segment costs `penalty` more),
# segments at least `ms` long.
penalised_changes <- function(cost, n, ms, penalty) {
  best <- c(-penalty, rep(Inf, n))
  last <- integer(n)
  for (b in seq_len(n)) {
    if (b < ms) next
    a <- 1:(b - ms + 1)
    a <- a[a == 1 | a - 1 >= ms]
    total <- best[a] + cost(a, b) + penalty
    k <- which.min(total)
    best[b + 1] <- total[k]
    last[b] <- a[k] - 1L
  }
  found <- integer()
  b <- n
  while (b > 0 && last[b] > 0) {
    found <- c(last[b], found)
    b <- last[b]
  }
  found
}

# The `changes` changes of least cost, segments at least `ms` long.
fixed_changes <- function(cost, n, ms, changes) {
  # best[j, b]: least cost of 1..b in j segments.
  best <- matrix(Inf, changes + 1, n)
  from <- matrix(0L, changes + 1, n)
  for (b in ms:n) best[1, b] <- cost(1, b)
  for (j in seq_len(changes) + 1) {
    for (b in (j * ms):n) {
      a <- ((j - 1) * ms + 1):(b - ms + 1)
      total <- best[j - 1, a - 1] + cost(a, b)
      k <- which.min(total)
      best[j, b] <- total[k]
      from[j, b] <- a[k] - 1L
    }
  }
  found <- integer()
  b <- n
  for (j in rev(seq_len(changes) + 1)) {
    found <- c(from[j, b], found)
    b <- from[j, b]
  }
  found
}

# The largest gain that a split of noise may make, bounded as for a
# weighted chi-square (Laurent and Massart): tr C + 2 sqrt(x ||C||^2) +
# 2 x lambda_max with x = 2 log n, for the covariance C of the series
# estimated from successive differences (which mean changes hardly touch).
default_penalty <- function(ctx, g) {
  n <- nrow(g$gram)
  k <- g$gram
  i <- seq_len(n - 1)
  dk <- k[i + 1, i + 1] - k[i + 1, i] - k[i, i + 1] + k[i, i]
  c_diff <- dk / (2 * (n - 1))
  x <- 2 * log(n)
  sum(diag(c_diff)) + 2 * sqrt(x * sum(c_diff^2)) +
    2 * x * largest_eigenvalue(c_diff)
}

# The largest eigenvalue of a positive semi-definite matrix, by power
# iteration from its diagonal (deterministic; a few dozen products).
largest_eigenvalue <- function(a, steps = 200, tol = 1e-9) {
  v <- pmax(diag(a), 0) + 1e-3
  v <- v / sqrt(sum(v^2))
  value <- 0
  for (i in seq_len(steps)) {
    w <- drop(a %*% v)
    norm <- sqrt(sum(w^2))
    if (norm == 0) return(0)
    v <- w / norm
    if (abs(norm - value) <= tol * norm) break
    value <- norm
  }
  norm
}

cpd_result <- function(series, ctx, found, whole, method, alpha) {
  n <- length(ctx$set)
  changes <- found$changes
  ends <- c(0L, changes, n)
  tested <- do.call(rbind, lapply(found$tests, function(t) {
    data.frame(from = t$from, to = t$to, change = t$change,
      statistic = t$statistic, p.value = t$p.value)
  }))
  spreads <- lapply(seq_len(length(ends) - 1), function(i) {
    barycenter_spread(ctx$set[(ends[i] + 1):ends[i + 1]])
  })
  opening <- vapply(changes, function(k) {
    hit <- tested[!is.na(tested$change) & tested$change == k, "p.value"]
    if (length(hit) == 0) NA_real_ else min(hit)
  }, numeric(1))
  segments <- data.frame(
    from = ends[-length(ends)] + 1L, to = ends[-1],
    start = series$time[ends[-length(ends)] + 1L], end = series$time[ends[-1]],
    size = diff(ends),
    variance = vapply(spreads, `[[`, numeric(1), "variance"),
    p.value = c(NA_real_, opening)
  )
  centers <- new_wd_set(lapply(spreads, `[[`, "center"))
  names(centers) <- paste0(format(segments$start), "..", format(segments$end))
  structure(
    list(
      changes = changes, change_times = series$time[changes + 1L],
      segments = segments, centers = centers, path = c(whole$path),
      tests = tested, series = series, method = method,
      statistic = ctx$statistic, p.value = ctx$p.value, alpha = alpha,
      min.size = ctx$min.size, penalty = found$penalty,
      exponent = ctx$exponent
    ),
    class = "wd_cpd"
  )
}

#' @export
print.wd_cpd <- function(x, digits = 4, ...) {
  n <- length(x$series$set)
  cat(sprintf(
    "Change points in a series of %s distributions (2-Wasserstein)\n",
    count_label(n)
  ))
  cat(sprintf(
    "%s statistic, %s segmentation, %s p-values, level %g, segments of at least %d\n",
    statistic_label(x$statistic, x$exponent), x$method, x$p.value, x$alpha,
    x$min.size
  ))
  k <- length(x$changes)
  cat(sprintf("%d change%s", k, if (k == 1) "" else "s"))
  if (k > 0) cat(":", paste(format(x$change_times), collapse = ", "))
  cat("\n\nSegments:\n")
  seg <- x$segments
  seg$start <- format(seg$start)
  seg$end <- format(seg$end)
  seg$variance <- signif(seg$variance, digits)
  seg$p.value <- ifelse(is.na(seg$p.value), "",
    format.pval(seg$p.value, digits = 3))
  print(seg, row.names = FALSE)
  invisible(x)
}

statistic_label <- function(statistic, exponent = NULL) {
  switch(statistic,
    energy = sprintf("energy distance of W2^%g", exponent),
    frechet = "Fr\u00e9chet mean and variance",
    mean = "Fr\u00e9chet mean",
    rank = "ranked distances (Fr\u00e9chet variance)"
  )
}
