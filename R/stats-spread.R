# The spread of a set of distributions around its barycenter, which the
# statistics, the weights and the principal components all start from.

# The barycenter of a validated set (weights summing to 1, or NULL for
# equal ones), the squared distances of its distributions to it, and their
# weighted mean, the Frechet variance. Equal quantile functions (whatever
# the sample sizes behind them) have no spread, though their barycenter, a
# weighted mean, may be off by rounding; so has any set whose variance is
# within that rounding of its values' scale (`flat`), and its distances are
# then 0. Values whose squares would leave double precision are rescaled by
# a power of two for the computation; the variance and distances are scaled
# back (to Inf or 0 when they lie beyond double precision).
barycenter_spread <- function(s, weights = NULL) {
  if (is.null(weights)) weights <- rep(1 / length(s), length(s))
  e <- scale_exponent(s)
  scaled <- scale_set(s, e)
  center <- native_barycenter(scaled, weights)
  center <- new_wd_distribution(center$x, center$cdf)
  sq <- native_dist_to_protos(
    list(scaled), list(new_wd_set(list(center))), 1
  )[, 1]
  variance <- sum(weights * sq)
  flat <- within_rounding(scaled, variance)
  if (flat) {
    variance <- 0
    sq[] <- 0
  }
  list(
    center = new_wd_distribution(times_power_of_two(center$x, e), center$cdf),
    scaled_center = center, scaled_variance = variance, exponent = e,
    flat = flat,
    distances = times_power_of_two(sq, 2 * e),
    variance = times_power_of_two(variance, 2 * e)
  )
}

# Whether a variance is what rounding alone makes of a set without spread:
# its quantile functions are all the same, or its standard deviation is
# below the error of a barycenter of its values (a few units in the last
# place of the largest, growing as the root of the number summed).
within_rounding <- function(s, variance) {
  s <- unclass(s)
  first <- s[[1]]
  same <- vapply(s, function(d) {
    identical(d$x, first$x) && identical(d$cdf, first$cdf)
  }, logical(1))
  if (all(same)) {
    return(TRUE)
  }
  scale <- max(vapply(s, function(d) max(abs(d$x)), numeric(1)))
  rounding <- 4 * sqrt(length(s)) * .Machine$double.eps * scale
  sqrt(variance) <= rounding
}
