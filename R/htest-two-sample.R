# Two samples of observations, one question: are they drawn from the same
# distribution? A permutation test on the squared 2-Wasserstein distance.

#' Two-sample permutation test under the 2-Wasserstein metric
#'
#' The statistic is the squared 2-Wasserstein distance between the empirical
#' distributions of `x` and `y` ([wd_sq()] of [wd_sample()]s), with its split
#' into location, spread and shape as [wd_decompose()] gives it. It is zero
#' only for equal distributions, so the test detects any difference between
#' them: of location, of spread or of shape. Its permutation p-value is
#' \eqn{(b + 1) / (B + 1)}, where \eqn{b} of the \eqn{B} statistics of
#' random relabellings of the pooled observations reach the observed one;
#' permutations are drawn with R's random number generator, so [set.seed()]
#' reproduces them. The test is exact (its rejection rate under the null is
#' at most the level) when the observations are exchangeable between the
#' samples under the null: `bench/two_sample_calibration.R` measures it.
#'
#' The pooled sample is sorted once; a relabelling draws which of the pooled
#' observations form the smaller sample and picks the two sorted
#' subsequences, whose quantile functions are compared in one pass. Memory
#' stays of the order of the samples however many permutations are drawn,
#' and only the statistics are kept. The statistics are computed on the
#' observations divided by a power of 2 that brings the largest to about 1,
#' which is exact, and multiplied back: the p-value holds for data of any
#' scale, even where \eqn{W_2^2} itself is below the smallest double and
#' shows as 0.
#'
#' # Weights
#' By default the weights are relative: an observation's mass in its sample
#' is its weight divided by the sample's total, so only the ratios of the
#' weights within a sample matter and multiplying a sample's weights by a
#' constant changes nothing, statistic or p-value. For the relabellings each
#' sample's weights are scaled to a mean of 1 (over its observations of
#' positive weight), and an observation takes its scaled weight with it into
#' the sample it is drawn into; this is exact when the pairs of observation
#' and weight are exchangeable between the samples under the null, as for
#' weights from one design applied to both.
#'
#' With `frequency = TRUE` the weights are whole numbers that count how many
#' units each observation stands for (a value and how often it was seen). A
#' relabelling then draws which of the pooled units, not which rows, form
#' the smaller sample, so the test is the test of the data with each row
#' repeated as often as it counts: it draws the same positions from the
#' generator, and with the same seed gives the same p-value up to ties
#' decided by rounding. The statistics are computed from the rows with the
#' counts a relabelling gives them, but each relabelling draws as many
#' positions as the smaller sample has units.
#'
#' Observations of weight zero carry no mass wherever they are drawn, and
#' are left out.
#'
#' A relabelled statistic within a relative \eqn{10^{-9}} of the observed one
#' counts as reaching it: on discrete data (answers on a scale, counts)
#' distinct relabellings often give the same distance, and the rounding of
#' its computation would otherwise decide each such tie one way or the
#' other.
#'
#' @param x,y The two samples: numeric vectors of finite observations, each
#'   with at least one.
#' @param nperm The number of permutations (0 for none, and no p-value).
#' @param weights_x,weights_y `NULL` for equal weights, or one non-negative
#'   weight per observation of the sample (not all zero); whole numbers with
#'   `frequency = TRUE`, where `NULL` counts each observation once.
#' @param frequency `FALSE` for relative weights, `TRUE` for weights that
#'   count units (see Weights).
#' @return An object of class `htest`: `statistic` (\eqn{W_2^2}), `p.value`,
#'   `estimate` (the location, spread and shape parts of the statistic),
#'   `null` (the permuted statistics), `nperm`, `samples` (the two samples
#'   as distributions), `method`, `data.name` and `alternative`; of class
#'   `c("wd_test", "htest")`, drawn by [plot.wd_test()].
#' @examples
#' set.seed(1)
#' x <- rnorm(200)
#' y <- rnorm(150, sd = 1.3)
#' t <- wd_test(x, y, nperm = 499)
#' t
#' t$estimate
#' mean(c(t$null, t$statistic) >= t$statistic)
#'
#' # Answers on a 1-5 scale, as counts of each answer: the same test as on
#' # the answers one by one.
#' before <- c(3, 10, 20, 12, 5)
#' after <- c(1, 6, 15, 20, 8)
#' set.seed(2)
#' wd_test(1:5, 1:5, weights_x = before, weights_y = after, frequency = TRUE)
#' set.seed(2)
#' wd_test(rep(1:5, before), rep(1:5, after))$p.value
#' @export
wd_test <- function(x, y, nperm = 999, weights_x = NULL, weights_y = NULL,
                    frequency = FALSE) {
  data_name <- paste(deparse(substitute(x)), "and", deparse(substitute(y)))
  x <- check_finite_numeric(x, "x")
  y <- check_finite_numeric(y, "y")
  samples <- list(x = x, y = y)
  nperm <- check_nperm(nperm)
  check_flag(frequency, "frequency")
  weights_x <- sample_weights(weights_x, length(x), "weights_x", frequency)
  weights_y <- sample_weights(weights_y, length(y), "weights_y", frequency)
  check_result_size(
    peak_factors[["permutations"]] * nperm, "nperm",
    sprintf("the %s permuted statistics", count_label(nperm)),
    "Use fewer permutations."
  )
  # Exactly rescaled, so that no square underflows or overflows on the way;
  # the statistics are multiplied back at the end.
  scale <- power_of_two_scale(c(x, y))
  x <- x / scale
  y <- y / scale
  pooled <- pooled_sample(x, y, weights_x, weights_y, frequency)
  # The parts first, so that their temporaries are gone before the
  # relabellings; the observations are checked already, so the
  # distributions are built from them directly.
  parts <- pair_parts(
    checked_sample(x, weights_x), checked_sample(y, weights_y)
  )
  relabel <- if (frequency) {
    unit_relabelling(pooled, nperm)
  } else {
    row_relabelling(pooled)
  }
  statistic <- relabel$observed()
  check_unscaled_statistic(statistic, scale, x, y)
  null <- relabelled_statistics(relabel, nperm)
  # Scaling by a power of 2 keeps every comparison of the statistics as it
  # was: the p-value is the same before and after.
  p_value <- if (nperm > 0) tied_permutation_p(null, statistic) else NA_real_
  new_wd_test(
    statistic, p_value, parts, null, nperm, scale,
    kept_samples(samples, list(weights_x, weights_y), frequency),
    frequency, data_name
  )
}

# The observed statistic must still be finite once multiplied back by the
# square of the `scale`; the sample with the larger values is named.
check_unscaled_statistic <- function(statistic, scale, x, y) {
  if (!is.finite(statistic * scale * scale)) {
    stop_arg(
      if (max(abs(x)) >= max(abs(y))) "x" else "y",
      "must have values whose squared distances double precision can hold; ",
      "the squared distance between the samples overflows. Rescale the ",
      "values.",
      class = "quorvel_error_value"
    )
  }
}

# The statistic after each of `nperm` relabellings, with a progress bar.
relabelled_statistics <- function(relabel, nperm) {
  null <- numeric(nperm)
  if (nperm > 0) {
    progress <- progressr::progressor(steps = nperm)
    for (k in seq_len(nperm)) {
      null[k] <- relabel$draw()
      progress()
    }
  }
  null
}

# The test's result as an "htest", its squared distances multiplied back
# by the square of the `scale` the samples were divided by.
new_wd_test <- function(statistic, p_value, parts, null, nperm, scale,
                        samples, frequency, data_name) {
  unscale <- function(v) v * scale * scale
  structure(
    list(
      statistic = c(`W2^2` = unscale(statistic)),
      p.value = p_value,
      estimate = c(
        location = unscale(parts$location), spread = unscale(parts$spread),
        shape = unscale(parts$shape)
      ),
      null = unscale(null), nperm = nperm,
      samples = samples,
      method = sprintf(
        "Two-sample 2-Wasserstein permutation test (%d permutations%s)",
        nperm, if (frequency) ", frequency weights" else ""
      ),
      data.name = data_name, alternative = "the distributions differ"
    ),
    class = c("wd_test", "htest")
  )
}

# The samples as distributions, for plot(which = "samples"). Relative
# weights give the shape alone: their total says nothing, so that weights
# scaled by any constant keep the same result.
kept_samples <- function(samples, weights, frequency) {
  Map(function(x, w) {
    d <- checked_sample(x, w)
    if (!frequency) d$weight <- NA_real_
    d
  }, samples, weights)
}

# (b + 1) / (B + 1), where a relabelled statistic within a relative 1e-9 of
# the observed one reaches it. On discrete data distinct relabellings often
# give the same distance, and rounding would otherwise decide each such tie
# one way or the other: the error of a sum over n pieces is about n times
# the double precision (2.2e-16) of the sum, well within 1e-9.
tied_permutation_p <- function(null, observed) {
  (sum(null >= observed * (1 - tie_tolerance)) + 1) / (length(null) + 1)
}

tie_tolerance <- 1e-9

# The weights of one sample, checked: non-negative, not all zero, and whole
# numbers when they count units.
sample_weights <- function(weights, n, arg, frequency = FALSE) {
  if (is.null(weights)) {
    return(NULL)
  }
  weights <- check_positive_weights(weights, n, arg = arg, what = "observation")
  if (frequency) {
    fractional <- which(weights != round(weights))
    if (length(fractional) > 0) {
      stop_arg(
        arg, "must hold whole numbers with `frequency = TRUE`; it is ",
        describe_value(weights[fractional[1]]), " at position ",
        fractional[1], "."
      )
    }
    if (sum(weights) > 2^52) {
      stop_arg(
        arg, "must count at most 2^52 units in all, not ",
        describe_value(sum(weights)), "."
      )
    }
  }
  weights
}

# The power of 2 nearest below the largest magnitude (1 for all zeros):
# dividing by it is exact and brings the values to [-2, 2].
power_of_two_scale <- function(values) {
  largest <- max(abs(values))
  if (!(largest > 0)) 1 else 2^floor(log2(largest))
}

# The pooled sample sorted, with the sample of each value and its weight:
# relative weights scaled to a mean of 1 within their sample, or counts.
# Observations of no weight carry no mass and are left out.
pooled_sample <- function(x, y, weights_x, weights_y, frequency) {
  values <- c(x, y)
  order <- order(values)
  values <- values[order]
  in_x <- order <= length(x)
  weighted <- !is.null(weights_x) || !is.null(weights_y)
  if (!weighted) {
    return(list(values = values, in_x = in_x, weights = NULL))
  }
  scaled <- if (frequency) function(w, arg) w else unit_mean_weights
  weights <- c(
    if (is.null(weights_x)) rep(1, length(x)) else scaled(weights_x, "weights_x"),
    if (is.null(weights_y)) rep(1, length(y)) else scaled(weights_y, "weights_y")
  )[order]
  keep <- weights > 0
  list(values = values[keep], in_x = in_x[keep], weights = weights[keep])
}

# Relative weights scaled to a mean of 1 over the positive ones: scaled by
# the largest first, so that the sum cannot overflow.
unit_mean_weights <- function(weights, arg) {
  positive <- weights > 0
  weights <- weights / max(weights)
  # A weight that vanishes beside the largest one of its sample would give
  # an observation mass in one sample and none in the other.
  if (any(positive & weights == 0)) {
    stop_arg(
      arg, "must not hold positive weights more than 1e308 times smaller ",
      "than its largest weight.",
      class = "quorvel_error_value"
    )
  }
  weights / mean(weights[positive])
}

# Relabellings of the rows: each draw picks which rows form the smaller
# sample, and a row takes its weight with it.
row_relabelling <- function(pooled) {
  values <- pooled$values
  weights <- pooled$weights
  in_x <- pooled$in_x
  total <- length(values)
  n_x <- sum(in_x)
  # A relabelling draws the positions of the smaller sample: as many draws
  # from the generator as it has observations. The statistic is symmetric
  # in the two samples.
  size <- min(n_x, total - n_x)
  # Unweighted, the cumulative probabilities depend only on the sizes: one
  # vector per size (one for equal sizes) serves the observed labelling and
  # every relabelling alike.
  cdfs <- if (is.null(weights)) {
    small <- seq_len(size) / size
    list(small, if (2 * size == total) small else
      seq_len(total - size) / (total - size))
  }
  list(
    observed = function() {
      labelled_sq(values, weights, in_x, if (n_x == size) cdfs else rev(cdfs))
    },
    # The drawn positions become a mask at once (their counts are 0 or 1),
    # so that only the mask, never the draws beside it, is held while the
    # two relabelled samples are picked.
    draw = function() {
      labels <- tabulate(sample.int(total, size), total) == 1L
      labelled_sq(values, weights, labels, cdfs)
    }
  )
}

# Relabellings of the units that the counts count: each draw picks which of
# the pooled units form the smaller sample, at positions of the sorted
# pooled units (row after row), exactly as for the rows repeated; a row's
# count splits between the two samples as the draw falls.
unit_relabelling <- function(pooled, nperm) {
  values <- pooled$values
  counts <- pooled$weights
  ends <- cumsum(counts)
  total <- ends[length(ends)]
  n_x <- sum(counts[pooled$in_x])
  size <- min(n_x, total - n_x)
  if (nperm > 0) {
    check_result_size(
      peak_factors[["unit_draw"]] * size, if (n_x == size) "weights_x" else
        "weights_y",
      sprintf("the draws of %s units a relabelling", count_label(size)),
      "Give fewer units, or relative weights (`frequency = FALSE`)."
    )
  }
  rows <- length(values)
  list(
    observed = function() {
      counted_sq(values, counts * pooled$in_x, counts * !pooled$in_x)
    },
    draw = function() {
      drawn <- tabulate(
        findInterval(sample.int(total, size), ends, left.open = TRUE) + 1L,
        rows
      )
      counted_sq(values, drawn, counts - drawn)
    }
  )
}

# The squared distance between the sorted values weighted by counts `a` and
# by counts `b`, rows of no count left out of each.
counted_sq <- function(values, a, b) {
  in_a <- a > 0
  in_b <- b > 0
  native_sq(
    list(x = values[in_a], cdf = count_cdf(a[in_a])),
    list(x = values[in_b], cdf = count_cdf(b[in_b]))
  )
}

# Cumulative counts are whole numbers, exact in a double: the cumulative
# probabilities are the same doubles as those of the units one by one.
count_cdf <- function(counts) {
  ends <- cumsum(counts)
  ends / ends[length(ends)]
}

# The squared distance between the empirical distributions of the sorted
# values labelled TRUE and those labelled FALSE. Equal values may repeat: a
# quantile function with repeated support values is the same function.
# Unweighted, the cumulative probabilities depend only on the two sizes, and
# `cdfs` may hold them.
labelled_sq <- function(values, weights, labels, cdfs = NULL) {
  others <- !labels
  a <- values[labels]
  b <- values[others]
  if (is.null(cdfs)) {
    cdfs <- list(sample_cdf(weights, labels), sample_cdf(weights, others))
  }
  rm(others)
  native_sq(list(x = a, cdf = cdfs[[1]]), list(x = b, cdf = cdfs[[2]]))
}

sample_cdf <- function(weights, keep) {
  if (is.null(weights)) {
    n <- sum(keep)
    return(seq_len(n) / n)
  }
  w <- cumsum(weights[keep])
  w / w[length(w)]
}
