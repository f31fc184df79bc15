# Descriptive statistics of distribution-valued data. In one dimension the
# 2-Wasserstein space is, through quantile functions, a convex cone of
# L2(0, 1), so variances, covariances and the decomposition of distances are
# exact finite sums over merged step functions.

#' Fréchet variance and total inertia
#'
#' The Fréchet variance of a set of distributions is the mean squared
#' 2-Wasserstein distance from its distributions to their barycenter
#' ([wd_barycenter()]), the point that minimises that mean. For a data set,
#' the total inertia is the mean over the objects of the weighted squared
#' distance ([wd_distmat()]) to the barycenter of all objects; it is the sum
#' of the variables' Fréchet variances times their weights.
#'
#' Each squared distance is integrated in one pass over the merged step
#' functions, so nothing cancels. With equal object weights, `n` times the
#' inertia is the total sum of squares of [wd_kmeans()] (`totss`). A
#' variable whose distributions are all the same, or whose variance is
#' within the rounding of its values, has a variance of exactly 0. Values
#' whose squares would leave double precision (beyond about 1e154, below
#' about 1e-154) are computed rescaled by a power of two, which is exact; a
#' variance that itself lies beyond double precision is an error.
#'
#' @param x A [wd_set], or a data set of distribution-valued columns (see
#'   [wd_data()]).
#' @inheritParams wd_weights
#' @param object_weights The weights of the objects: `NULL` for equal
#'   weights, or one non-negative finite weight per object (not all zero), in
#'   the order of the rows of `x`, such as its number of observations
#'   (`nobs(x$depth)`). Only their ratios matter. The variance is then the
#'   weighted mean of the squared distances to the weighted barycenter.
#' @return For a set, a single number. For a data set, the total inertia,
#'   with the attribute `parts`: each variable's weighted Fréchet variance,
#'   named after the variables, summing to the total.
#' @references Irpino, A. and Verde, R. (2015). Basic statistics for
#'   distributional symbolic variables: a new metric-based approach.
#'   *Advances in Data Analysis and Classification*, 9(2), 143--175.
#'
#'   Panaretos, V. M. and Zemel, Y. (2020). *An Invitation to Statistics in
#'   Wasserstein Space*. SpringerBriefs in Probability and Mathematical
#'   Statistics. Springer, Cham.
#' @seealso [wd_decompose()], [wd_cov()], [wd_pca()].
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' wd_var(regions$depth)
#' wd_var(regions)
#' wd_var(regions, weights = "standardize")
#' @export
wd_var <- function(x, weights = NULL, object_weights = NULL) {
  cols <- columns_with_objects(x)
  variables <- cols$variables
  n <- length(variables[[1]])
  weights <- variable_weights(weights, variables)
  object_weights <- check_object_weights(object_weights, n)
  spreads <- lapply(variables, barycenter_spread, weights = object_weights)
  parts <- weights * vapply(spreads, `[[`, numeric(1), "variance")
  flat <- vapply(spreads, `[[`, logical(1), "flat")
  if (!all(is.finite(parts) & (flat | weights == 0 |
    parts >= .Machine$double.xmin))) {
    stop_arg(
      "x", "has a Fr\u00e9chet variance beyond double precision; rescale its ",
      "values or weights."
    )
  }
  if (!is.data.frame(x)) {
    return(parts[[1]])
  }
  structure(sum(parts), parts = stats::setNames(parts, names(variables)))
}

# Object weights scaled to sum to 1, without overflow however large they
# are; NULL gives equal weights.
check_object_weights <- function(weights, n, arg = "object_weights") {
  if (is.null(weights)) {
    return(rep(1 / n, n))
  }
  normalise_weights(check_positive_weights(weights, n, arg = arg, what = "object"))
}

# Every distribution of a validated set moved by `by` (one shift, or one per
# distribution): exact for step functions, whose cdf does not change.
shift_set <- function(s, by) {
  by <- rep_len(by, length(s))
  new_wd_set(stats::setNames(Map(function(d, b) {
    new_wd_distribution(d$x - b, d$cdf)
  }, unclass(s), by), names(s)))
}

#' Location, spread and shape of squared distances
#'
#' The squared 2-Wasserstein distance between two distributions with means
#' \eqn{\mu_a, \mu_b}, standard deviations \eqn{\sigma_a, \sigma_b} and
#' quantile functions \eqn{Q_a, Q_b} splits into three non-negative parts,
#' \deqn{W^2 = (\mu_a - \mu_b)^2 + (\sigma_a - \sigma_b)^2 +
#'   2 \sigma_a \sigma_b (1 - \rho_{ab}),}
#' named `location`, `spread` and `shape`, where \eqn{\rho_{ab}} is the
#' correlation of the two quantile functions (Irpino and Verde, 2015). The
#' shape part is 0 exactly when the two distributions are the same up to
#' location and scale.
#'
#' The standard deviations come from the centred distributions (each moved by
#' its mean, which is exact for a step function), as
#' \eqn{\sigma^2 = \langle Q - \mu, Q - \mu \rangle}, not as
#' \eqn{\langle Q, Q \rangle - \mu^2}, so nothing cancels; the shape part is
#' the squared distance of the centred distributions less the spread part,
#' and rounding below 0 is set to 0. When a standard deviation is 0 (a point
#' mass) the correlation is undefined and the shape part is 0: the whole
#' difference is location plus spread.
#'
#' @param x A [wd_distribution] (with `y`), or a [wd_set] or a data set of
#'   distribution-valued columns (see [wd_data()]).
#' @param y A second [wd_distribution] when `x` is one; otherwise `NULL`.
#' @inheritParams wd_weights
#' @return For two distributions, a named vector of the three parts, whose
#'   sum is [wd_sq()] to rounding. For a set or a data set, an object of
#'   class `wd_decomposition`: a list of three [stats::dist] objects,
#'   `location`, `spread` and `shape`, weighted over the variables like
#'   [wd_distmat()], whose sum is `wd_distmat(x, weights, squared = TRUE)` to
#'   rounding.
#' @references Irpino, A. and Verde, R. (2015). Basic statistics for
#'   distributional symbolic variables: a new metric-based approach. *Advances in Data
#'   Analysis and Classification*, 9(2), 143--175.
#' @examples
#' a <- wd_sample(c(1, 2, 3, 10))
#' b <- wd_sample(c(4, 5, 6))
#' parts <- wd_decompose(a, b)
#' parts
#' sum(parts) - wd_sq(a, b)
#'
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' dec <- wd_decompose(regions, weights = "standardize")
#' dec
#' round(as.matrix(dec$shape)[1:3, 1:3], 3)
#' @export
wd_decompose <- function(x, y = NULL, weights = NULL) {
  if (is_wd_distribution(x) && !is.null(y)) {
    a <- check_distribution(x, "x")
    b <- check_distribution(y, "y")
    if (!is.null(weights)) {
      stop_arg(
        "weights", "weighs the variables of a set or data set; leave it ",
        "NULL for two distributions."
      )
    }
    parts <- pair_parts(a, b)
    return(c(location = parts$location, spread = parts$spread,
      shape = parts$shape))
  }
  if (!is.null(y)) {
    stop_arg(
      "y", "must be NULL unless `x` is a single distribution; it is ",
      describe_value(y), "."
    )
  }
  cols <- columns_with_objects(x)
  variables <- cols$variables
  n <- length(variables[[1]])
  weights <- variable_weights(weights, variables)
  check_result_size(
    peak_doubles("decompose", n), "x",
    what = sprintf(
      "the three parts of the distances between its %s objects",
      count_label(n)
    ),
    instead = "Use fewer objects, or decompose pairs of them."
  )
  total <- list(
    location = matrix(0, n, n), spread = matrix(0, n, n),
    shape = matrix(0, n, n)
  )
  for (v in seq_along(variables)) {
    parts <- set_parts(variables[[v]])
    for (p in names(total)) total[[p]] <- total[[p]] + weights[v] * parts[[p]]
  }
  out <- lapply(total, function(m) {
    d <- stats::as.dist(m)
    attr(d, "Labels") <- cols$labels
    d
  })
  for (p in names(out)) attr(out[[p]], "method") <- paste(p, "part")
  structure(out, class = "wd_decomposition")
}

# Means, standard deviations and centred distributions of a validated set.
# The means are taken after moving everything by a common reference, so that
# their differences keep the digits that large locations would round away.
# The moved supports x - reference are made once for the means and once
# more for the centred distributions, the same subtraction each time, so
# that no set of moved distributions is held beside the centred one.
centred_moments <- function(s) {
  ds <- unclass(s)
  reference <- mean(set_means(s))
  mu <- vapply(ds, function(d) {
    sum(point_masses(d) * (.subset2(d, "x") - reference))
  }, numeric(1))
  centred <- new_wd_set(stats::setNames(Map(function(d, m) {
    new_wd_distribution((.subset2(d, "x") - reference) - m, d$cdf)
  }, ds, mu), names(s)))
  sigma <- sqrt(vapply(
    unclass(centred), function(d) native_dot(d, d), numeric(1)
  ))
  list(mu = mu, sigma = sigma, centred = centred)
}

pair_parts <- function(a, b) {
  m <- centred_moments(new_wd_set(list(a, b)))
  centred <- unclass(m$centred)
  parts_from(
    m$mu, m$sigma, matrix(native_sq(centred[[1]], centred[[2]]), 1, 1),
    1, 2
  )
}

set_parts <- function(s) {
  m <- centred_moments(s)
  sq <- native_distmat(list(m$centred), 1)
  i <- seq_along(s)
  parts_from(m$mu, m$sigma, sq, i, i)
}

# The three parts for the pairs (i, j); `sq` holds the squared distances of
# the centred distributions, rows i and columns j.
parts_from <- function(mu, sigma, sq, i, j) {
  spread <- outer(sigma[i], sigma[j], "-")^2
  shape <- pmax(sq - spread, 0)
  shape[outer(sigma[i] == 0, sigma[j] == 0, "|")] <- 0
  list(
    location = outer(mu[i], mu[j], "-")^2, spread = spread, shape = shape
  )
}

#' @export
print.wd_decomposition <- function(x, ...) {
  sums <- vapply(x, sum, numeric(1))
  n <- attr(x$location, "Size")
  cat(
    "Squared distances between ", n, " objects, in three parts ",
    "(each a 'dist' object):\n",
    sep = ""
  )
  share <- if (sum(sums) > 0) 100 * sums / sum(sums) else rep(0, 3)
  print(data.frame(
    sum = sums, percent = round(share, 1), row.names = names(x)
  ))
  invisible(x)
}

#' Covariance and correlation of distributional variables
#'
#' The Wasserstein covariance of two distribution-valued variables measured
#' on the same objects is the mean, over the objects, of the inner product of
#' their centred quantile functions, each centred at its own variable's
#' barycenter \eqn{\bar Q}:
#' \deqn{C_{uv} = \frac{1}{n} \sum_{i=1}^n \int_0^1
#'   (Q_{iu}(t) - \bar Q_u(t)) (Q_{iv}(t) - \bar Q_v(t)) \, dt}
#' (Irpino and Verde, 2015). The diagonal holds the Fréchet variances
#' ([wd_var()]); the correlation \eqn{C_{uv} / \sqrt{C_{uu} C_{vv}}} lies in
#' \[-1, 1\] by the Cauchy-Schwarz inequality.
#'
#' Each centred function \eqn{Q_{iu} - \bar Q_u} is formed explicitly, a
#' difference of two exact values on every step of the merged grid, and the
#' inner products are taken of these: never as differences of the large
#' inner products of the quantile functions themselves, which cancel when
#' the distributions are wide relative to how much they differ. The
#' diagonal is computed from distances to the barycenter. A variable whose
#' Fréchet variance is zero up to the rounding of its values (for instance
#' one that takes the same value everywhere) has a variance and covariances
#' of 0.
#'
#' @param x A data set of distribution-valued columns (see [wd_data()]), or a
#'   lone [wd_set].
#' @inheritParams wd_var
#' @return A symmetric matrix with a row and a column per
#'   distribution-valued variable. For `wd_cor()`, a variable whose
#'   distributions are all the same has `NA` correlations (1 with itself).
#' @references Irpino, A. and Verde, R. (2015). Basic statistics for
#'   distributional symbolic variables: a new metric-based approach.
#'   *Advances in Data Analysis and Classification*, 9(2), 143--175.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag", "stations"))
#' wd_cov(regions)
#' wd_cor(regions)
#' @export
wd_cov <- function(x, object_weights = NULL) {
  parts <- covariance_parts(x, object_weights)
  e <- parts$exponents
  out <- parts$scaled
  if (any(e != 0)) {
    for (u in seq_along(e)) {
      for (v in seq_along(e)) {
        out[u, v] <- times_power_of_two(out[u, v], e[u] + e[v])
      }
    }
  }
  lost <- diag(parts$scaled) > 0 & !(diag(out) >= .Machine$double.xmin)
  if (!all(is.finite(out)) || any(lost)) {
    stop_arg(
      "x", "has covariances beyond double precision; rescale its values."
    )
  }
  out
}

# The distribution-valued columns of `x`, which must hold at least one
# object for a variance, a decomposition or a covariance to mean anything.
columns_with_objects <- function(x) {
  cols <- distribution_columns(x, "x")
  if (length(cols$variables[[1]]) == 0) {
    stop_arg("x", "must hold at least one object.",
      class = "quorvel_error_size")
  }
  cols
}

# The covariance matrix of the variables with each variable's values divided
# by 2^exponent (0 unless its squares would leave double precision).
covariance_parts <- function(x, object_weights) {
  cols <- columns_with_objects(x)
  variables <- cols$variables
  n <- length(variables[[1]])
  object_weights <- check_object_weights(object_weights, n)
  k <- length(variables)
  spreads <- lapply(variables, barycenter_spread, weights = object_weights)
  exponents <- vapply(spreads, `[[`, numeric(1), "exponent")
  out <- diag(vapply(spreads, `[[`, numeric(1), "scaled_variance"), k, k)
  dimnames(out) <- list(names(variables), names(variables))
  varying <- which(diag(out) > 0)
  if (length(varying) >= 2) {
    sets <- Map(function(s, e) unclass(scale_set(s, e)),
      variables[varying], exponents[varying])
    centers <- lapply(spreads[varying], `[[`, "scaled_center")
    pairs <- utils::combn(length(varying), 2)
    cross <- matrix(0, n, ncol(pairs))
    for (i in which(object_weights > 0)) {
      # Q_i - B of every variable, formed exactly as the barycenter with
      # weights 1 and -1: their inner products are of centred functions, and
      # nothing cancels however wide the distributions are.
      centred <- Map(function(s, b) {
        native_barycenter(new_wd_set(list(s[[i]], b)), c(1, -1))
      }, sets, centers)
      for (p in seq_len(ncol(pairs))) {
        cross[i, p] <- native_dot(
          centred[[pairs[1, p]]], centred[[pairs[2, p]]]
        )
      }
    }
    sums <- colSums(object_weights * cross)
    out[cbind(varying[pairs[1, ]], varying[pairs[2, ]])] <- sums
    out[cbind(varying[pairs[2, ]], varying[pairs[1, ]])] <- sums
  }
  list(scaled = out, exponents = stats::setNames(exponents, names(variables)))
}

#' @rdname wd_cov
#' @export
wd_cor <- function(x, object_weights = NULL) {
  # Correlations do not change with the scale of each variable.
  cov <- covariance_parts(x, object_weights)$scaled
  scale <- sqrt(diag(cov))
  scale[!(scale > 0)] <- NA
  out <- pmin(pmax(cov / outer(scale, scale), -1), 1)
  diag(out) <- 1
  out
}
