# The spread of a set of distributions around its barycenter, which the
# statistics, the weights and the principal components all start from.

# The barycenter of a validated set (weights summing to 1, or NULL for
# equal ones), the squared distances of its distributions to it, and their
# weighted mean, the Frechet variance. Equal quantile functions (whatever
# the sample sizes behind them) have no spread, though their barycenter, a
# weighted mean, may be off by rounding; so has any set whose variance is
# within that rounding of its values' scale, and its distances are then 0.
barycenter_spread <- function(s, weights = NULL) {
  if (is.null(weights)) weights <- rep(1 / length(s), length(s))
  center <- native_barycenter(s, weights)
  center <- new_wd_distribution(center$x, center$cdf)
  sq <- native_dist_to_protos(list(s), list(new_wd_set(list(center))), 1)[, 1]
  variance <- sum(weights * sq)
  if (within_rounding(s, variance)) {
    variance <- 0
    sq[] <- 0
  }
  list(center = center, distances = sq, variance = variance)
}

frechet_variance <- function(s, weights) {
  barycenter_spread(s, weights)$variance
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
