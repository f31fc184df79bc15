# Piecewise-linear quantile functions held as step functions.
#
# A histogram read with its mass spread uniformly over each bin, and a
# quantile table read by linear interpolation, both have a quantile function
# that is linear on each bin: from the bin's lower end to its upper end while
# the cumulative probability crosses the bin's mass. The native core holds
# step functions, so each bin is cut into m sub-steps of equal mass, each
# valued at the mean of the linear function over it (its L2 projection). On a
# sub-step of mass p / m over which the function rises by w / m, the squared
# L2 error is (p / m) (w / m)^2 / 12, so the exact squared 2-Wasserstein
# distance from the stored steps to the linear reading is
# sum(p * w^2) / (12 m^2): the `bound` field of the distribution.

# The default m makes the bound at most a millionth of the variance of the
# linear reading, so that the stored steps are within a thousandth of its
# standard deviation of it in W2 distance. The within-bin part of the
# variance, sum(p * w^2) / 12, never exceeds the whole, so m never exceeds
# 1000 and the default costs at most 1000 steps a bin, whatever the counts.
reading_tolerance <- 1e-6
max_default_steps <- 1000

# The linear reading of bins (lower[k], upper[k]] of masses mass[k], in
# increasing order and not overlapping (gaps carry no mass), as a
# distribution of m sub-steps a bin with its bound. A bin of zero width is an
# atom and takes one step; bins of zero mass take none.
linear_reading <- function(lower, upper, mass, steps = NULL, nobs = NA_real_) {
  keep <- mass > 0
  lower <- lower[keep]
  upper <- upper[keep]
  p <- normalise_weights(mass[keep])
  width <- upper - lower
  if (is.null(steps)) steps <- default_steps(p, lower, width)
  m <- ifelse(width > 0, steps, 1)
  check_result_size(
    peak_factors[["histogram_steps"]] * sum(m), "steps",
    sprintf("the %s sub-steps of %s bins", count_label(sum(m)),
      count_label(length(m))),
    "Use fewer `steps`, or NULL for the default."
  )
  ends <- cumsum(p)
  ends[length(ends)] <- 1
  starts <- c(0, ends[-length(ends)])
  bin <- rep.int(seq_along(p), m)
  j <- sequence(m)
  share <- j / m[bin]
  x <- lower[bin] + width[bin] * ((j - 0.5) / m[bin])
  # Rounding must not carry a sub-step out of its bin, which would break the
  # order of the support across bins.
  x <- pmin(pmax(x, lower[bin]), upper[bin])
  cdf <- starts[bin] + p[bin] * share
  cdf[share == 1] <- ends[bin[share == 1]]
  d <- new_wd_distribution(x, pmin(cdf, 1), nobs = nobs)
  d$bound <- sum(p * (width / m)^2) / 12
  d
}

# The smallest m whose bound is at most `reading_tolerance` times the
# variance of the linear reading.
default_steps <- function(p, lower, width) {
  # The ratio does not depend on the scale, and on a unit scale the squares
  # cannot overflow.
  scale <- max(abs(lower), abs(lower + width))
  if (scale > 0) {
    lower <- lower / scale
    width <- width / scale
  }
  centre <- lower + width / 2
  mean <- sum(p * centre)
  within <- sum(p * width^2) / 12
  variance <- sum(p * (centre - mean)^2) + within
  if (!(within > 0)) {
    return(1)
  }
  m <- ceiling(sqrt(within / (reading_tolerance * variance)))
  min(max(m, 1), max_default_steps)
}

# The number of sub-steps asked for: NULL for the default, else a count.
check_steps <- function(steps, arg = "steps") {
  if (is.null(steps)) {
    return(NULL)
  }
  if (!is.numeric(steps) || length(steps) != 1 || is.na(steps) ||
    steps < 1 || steps != round(steps) || steps > .Machine$integer.max) {
    stop_arg(
      arg, "must be NULL or a single positive whole number, not ",
      if (is.numeric(steps) && length(steps) == 1) steps else
        describe_value(steps), ".",
      class = scalar_class(steps, is.numeric)
    )
  }
  as.double(steps)
}

#' How far stored steps are from the distribution they read
#'
#' Histograms read with uniform mass within each bin ([wd_histogram()]),
#' quantile tables read by linear interpolation ([wd_quantile_table()] with
#' `reading = "linear"`), parametric distributions converted by
#' [as_wd_set()] and data sets read from a database at a `resolution` are
#' held as step quantile functions close to the distribution they read. Each
#' such distribution records its `bound`: the exact squared 2-Wasserstein
#' distance from the stored steps to the distribution read. Distributions
#' held exactly have a bound of 0.
#'
#' The 2-Wasserstein distance between two stored distributions is within
#' `sqrt(b1) + sqrt(b2)` of the distance between the distributions they read
#' (the triangle inequality), and a squared distance `D2` within
#' `(sqrt(D2) +- (sqrt(b1) + sqrt(b2)))^2`.
#'
#' @param x A [wd_distribution], a [wd_set] or a data set of them (see
#'   [wd_data()]).
#' @return For a distribution, one number; for a set, one per distribution,
#'   named like the set; for a data set, a matrix with one row per object and
#'   one column per distribution-valued variable.
#' @examples
#' h <- wd_histogram(breaks = c(0, 1, 3, 6), counts = c(10, 30, 5))
#' wd_bound(h)
#' wd_bound(wd_sample(c(1, 2, 3)))
#' @export
wd_bound <- function(x) {
  if (is_wd_distribution(x)) {
    return(bound_field(check_distribution(x, "x")))
  }
  if (is_wd_set(x)) {
    return(vapply(unclass(check_set(x, "x")), bound_field, numeric(1)))
  }
  columns <- distribution_columns(x, "x")
  out <- vapply(
    columns$variables, function(s) vapply(unclass(s), bound_field, numeric(1)),
    numeric(length(columns$labels))
  )
  matrix(
    out,
    ncol = length(columns$variables),
    dimnames = list(columns$labels, names(columns$variables))
  )
}

# The recorded bound, 0 for a distribution held exactly.
bound_field <- function(d) {
  value <- .subset2(d, "bound")
  if (is.numeric(value) && length(value) == 1 && !is.na(value) && value >= 0) {
    as.double(value)
  } else {
    0
  }
}
