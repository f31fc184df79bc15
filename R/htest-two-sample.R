# Two samples of observations, one question: are they drawn from the same
# distribution? A permutation test on the squared 2-Wasserstein distance.

#' Two-sample permutation test under the 2-Wasserstein metric
#'
#' The statistic is the squared 2-Wasserstein distance between the empirical
#' distributions of `x` and `y` ([wd_sq()] of [wd_sample()]s), with its split
#' into location, spread and shape as [wd_decompose()] gives it. Its
#' permutation p-value is \eqn{(b + 1) / (B + 1)}, where \eqn{b} of the
#' \eqn{B} statistics of random relabellings of the pooled observations reach
#' the observed one; permutations are drawn with R's random number
#' generator, so [set.seed()] reproduces them.
#'
#' The pooled sample is sorted once; a relabelling draws which of the pooled
#' observations form the smaller sample and picks the two sorted
#' subsequences, whose quantile functions are compared in one pass. Memory
#' stays of the order of the samples however many permutations are drawn,
#' and only the statistics are kept. Weights travel with their observations.
#'
#' @param x,y The two samples: numeric vectors of finite observations, each
#'   with at least one.
#' @param nperm The number of permutations (0 for none, and no p-value).
#' @param weights_x,weights_y `NULL` for equal weights, or one non-negative
#'   weight per observation of the sample (not all zero).
#' @return An object of class `htest`: `statistic` (\eqn{W_2^2}), `p.value`,
#'   `estimate` (the location, spread and shape parts of the statistic),
#'   `null` (the permuted statistics), `nperm`, `method`, `data.name` and
#'   `alternative`.
#' @examples
#' set.seed(1)
#' x <- rnorm(200)
#' y <- rnorm(150, sd = 1.3)
#' t <- wd_test(x, y, nperm = 499)
#' t
#' t$estimate
#' mean(c(t$null, t$statistic) >= t$statistic)
#' @export
wd_test <- function(x, y, nperm = 999, weights_x = NULL, weights_y = NULL) {
  data_name <- paste(deparse(substitute(x)), "and", deparse(substitute(y)))
  x <- check_finite_numeric(x, "x")
  y <- check_finite_numeric(y, "y")
  nperm <- check_nperm(nperm)
  weights_x <- sample_weights(weights_x, length(x), "weights_x")
  weights_y <- sample_weights(weights_y, length(y), "weights_y")
  # The parts first, so that their temporaries are gone before the pooled
  # sample is laid out; the observations are checked already, so the
  # distributions are built from them directly.
  parts <- pair_parts(
    checked_sample(x, weights_x), checked_sample(y, weights_y)
  )
  values <- c(x, y)
  order <- order(values)
  values <- values[order]
  in_x <- order <= length(x)
  weights <- if (is.null(weights_x) && is.null(weights_y)) {
    NULL
  } else {
    c(
      if (is.null(weights_x)) rep(1, length(x)) else weights_x,
      if (is.null(weights_y)) rep(1, length(y)) else weights_y
    )[order]
  }
  if (!is.null(weights)) {
    # Observations of no weight carry no mass; relative to the largest
    # weight, cumulative sums cannot overflow.
    keep <- weights > 0
    values <- values[keep]
    in_x <- in_x[keep]
    weights <- weights[keep] / max(weights)
    # A weight that vanishes beside the largest one would leave a relabelled
    # sample with no mass at all.
    if (any(weights == 0)) {
      stop_arg(
        if (any(weights[in_x] == 0)) "weights_x" else "weights_y",
        "must not hold positive weights more than 1e308 times smaller than ",
        "the largest weight of the two samples.",
        class = "quorvel_error_value"
      )
    }
  }
  rm(order)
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
  statistic <- labelled_sq(
    values, weights, in_x, if (n_x == size) cdfs else rev(cdfs)
  )
  rm(in_x)
  if (!is.finite(statistic)) {
    stop_arg(
      if (max(abs(x)) >= max(abs(y))) "x" else "y",
      "must have values whose squared distances double precision can hold; ",
      "the squared distance between the samples overflows. Rescale the ",
      "values.",
      class = "quorvel_error_value"
    )
  }
  null <- numeric(nperm)
  if (nperm > 0) {
    progress <- progressr::progressor(steps = nperm)
    # The drawn positions become a mask at once (their counts are 0 or 1),
    # so that only the mask, never the draws beside it, is held while the
    # two relabelled samples are picked.
    for (k in seq_len(nperm)) {
      labels <- tabulate(sample.int(total, size), total) == 1L
      null[k] <- labelled_sq(values, weights, labels, cdfs)
      progress()
    }
  }
  structure(
    list(
      statistic = c(`W2^2` = statistic),
      p.value = if (nperm > 0) permutation_p(null, statistic) else NA_real_,
      estimate = c(
        location = parts$location, spread = parts$spread, shape = parts$shape
      ),
      null = null, nperm = nperm,
      method = sprintf(
        "Two-sample 2-Wasserstein permutation test (%d permutations)", nperm
      ),
      data.name = data_name, alternative = "the distributions differ"
    ),
    class = "htest"
  )
}

sample_weights <- function(weights, n, arg) {
  if (is.null(weights)) {
    return(NULL)
  }
  weights <- check_weights(weights, n, arg = arg, what = "observation")
  if (!(max(weights) > 0)) stop_arg(arg, "must not be all zero.")
  weights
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
