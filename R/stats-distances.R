# The computations. Each validates its arguments completely, then makes one
# call to the matching native routine, which trusts its input.

#' Distances and inner products of two distributions
#'
#' `wd_sq()` is the squared 2-Wasserstein distance
#' \eqn{\int_0^1 (Q_a(t) - Q_b(t))^2 dt} between two distributions,
#' `wd_distance()` its square root, and `wd_dot()` the inner product
#' \eqn{\int_0^1 Q_a(t) Q_b(t) dt} of their quantile functions. The integrals
#' are exact for step quantile functions.
#'
#' @param a,b Two [wd_distribution] objects.
#' @return A single number.
#' @examples
#' a <- wd_sample(c(0, 1))
#' b <- wd_sample(c(1, 2))
#' wd_sq(a, b)
#' wd_distance(a, b)
#' wd_dot(a, a)
#' @export
wd_sq <- function(a, b) {
  a <- check_distribution(a, "a")
  b <- check_distribution(b, "b")
  native_sq(a, b)
}

#' @rdname wd_sq
#' @export
wd_distance <- function(a, b) sqrt(wd_sq(a, b))

#' @rdname wd_sq
#' @export
wd_dot <- function(a, b) {
  a <- check_distribution(a, "a")
  b <- check_distribution(b, "b")
  native_dot(a, b)
}

#' Quantiles of a distribution
#'
#' Evaluates the (left-continuous) quantile function: at a probability that
#' lies on a cumulative probability `cdf[k]`, the value is `x[k]`.
#'
#' @param d,x A [wd_distribution], or for `wd_quantile()` also a [wd_set].
#' @param probs Probabilities in \[0, 1\], in any order.
#' @param names If `TRUE`, the result is named by the probabilities, as
#'   [stats::quantile()] names it.
#' @param ... Unused.
#' @return The quantile values in the order of `probs`; for a set, a matrix
#'   with one row per distribution and one column per probability.
#' @examples
#' d <- wd_distribution(c(10, 20, 30), c(0.2, 0.5, 1))
#' wd_quantile(d, c(0.5, 0.1, 0.9))
#' quantile(d, c(0.25, 0.75))
#' @export
wd_quantile <- function(d, probs) quantile_values(d, probs, "d")

quantile_values <- function(d, probs, arg) {
  probs <- check_probs(probs)
  if (is_wd_set(d)) {
    s <- check_set(d, arg)
    out <- matrix(0, length(s), length(probs), dimnames = list(names(s), NULL))
    # The list is taken out of its class once: unclass() in the loop would
    # copy the whole set for every distribution.
    items <- unclass(s)
    for (i in seq_along(items)) {
      out[i, ] <- native_quantile(items[[i]], probs)
    }
    return(out)
  }
  native_quantile(check_distribution(d, arg), probs)
}

#' @rdname wd_quantile
#' @importFrom stats quantile
#' @export
quantile.wd_distribution <- function(
  x, probs = seq(0, 1, 0.25), names = TRUE, ...
) {
  out <- quantile_values(x, probs, "x")
  if (isTRUE(names) && length(out) > 0) {
    names(out) <- paste0(format(100 * probs, trim = TRUE), "%")
  }
  out
}

#' @rdname wd_quantile
#' @export
quantile.wd_set <- function(x, probs = seq(0, 1, 0.25), names = TRUE, ...) {
  out <- quantile_values(x, probs, "x")
  if (isTRUE(names) && length(probs) > 0) {
    colnames(out) <- paste0(format(100 * probs, trim = TRUE), "%")
  }
  out
}

#' Gram matrix of two sets of distributions
#'
#' Entry `(i, j)` is the inner product of the quantile functions of
#' distribution `i` of `s1` and distribution `j` of `s2`.
#'
#' @param s1,s2 Sets of distributions ([wd_set]); a single distribution
#'   counts as a set of one.
#' @return A numeric matrix with a row per distribution of `s1`, a column per
#'   distribution of `s2`, named after the sets.
#' @examples
#' s <- wd_set(a = wd_sample(1:3), b = wd_sample(c(0, 4)))
#' wd_gram(s)
#' @export
wd_gram <- function(s1, s2 = s1) {
  s1 <- check_set(s1, "s1")
  s2 <- check_set(s2, "s2")
  check_result_size(
    peak_doubles("gram", length(s1), length(s2)), "s1",
    what = sprintf(
      "the inner products of its %s distributions with %s",
      count_label(length(s1)), count_label(length(s2))
    ),
    instead = "Use fewer distributions, or blocks of them."
  )
  out <- native_gram(s1, s2)
  # Giving a native result attributes copies it (Rcpp's protection leaves it
  # marked as shared), so unnamed sets skip that and keep one matrix.
  if (!is.null(names(s1)) || !is.null(names(s2))) {
    dimnames(out) <- list(names(s1), names(s2))
  }
  out
}

#' Distances between the objects of a data set
#'
#' The squared distance between two objects sums, over the
#' distribution-valued variables, each variable's weight times the squared
#' 2-Wasserstein distance between the objects' distributions of that
#' variable. `wd_distmat()` returns its square root, as [stats::dist()] does,
#' unless `squared = TRUE`.
#'
#' @section Distances or squared distances: Methods that take a
#'   dissimilarity as a distance want the default: [stats::cmdscale()] (the
#'   2-Wasserstein distance of one-dimensional distributions is Euclidean, so
#'   classical scaling of it has no negative eigenvalues beyond rounding),
#'   `cluster::pam()`, `cluster::silhouette()`, and [stats::hclust()] with
#'   `method = "ward.D2"`, `"single"`, `"complete"` or `"average"`.
#'   `hclust(method = "ward.D")` wants squared distances (`squared = TRUE`), as
#'   do sums of squares in the manner of k-means.
#'
#' @section Memory: A `dist` of n objects holds n (n - 1) / 2 doubles, 4 n^2
#'   bytes. It is built from blocks of columns of the distance matrix, never
#'   the whole n x n matrix; with the blocks and what R has freed but not yet
#'   collected, the call holds about 8.3 n^2 bytes at its peak (measured at
#'   16,000 objects; 8.4 n^2 are counted): about 19.6 GiB for 50,000 objects
#'   (in tiles, the tiles and the `dist`, about 19 GiB). Before allocating,
#'   the call compares this with the memory available (the system's, or the
#'   limit of the process's control group or of a group above it, when that
#'   is lower, read again after a second before refusing: see
#'   [quorvel-memory]) and fails with a
#'   message if it will not fit. Then compare the objects with a few
#'   prototypes ([wd_dist_to_protos()]), or compute the matrix tile by tile,
#'   `wd_dist_to_protos(data[rows, ], data[cols, ])` on blocks of rows,
#'   keeping only what is needed of each. The option
#'   `QUORVEL.available_memory` (a number of bytes) stands in for the
#'   measurement.
#'
#' @section Beyond one machine: With \pkg{future.apply} installed and a
#'   [future::plan()] other than sequential, the work is split into tiles of
#'   objects (blocks of rows by blocks of columns, about four tiles per
#'   worker, each of at most 2^20 distances); each worker receives the data
#'   set once and computes its tiles with the same native routine, and the
#'   result is bit for bit the one computed serially. The same call then runs
#'   on other cores (`future::plan(future::multisession, workers = 4)`), on
#'   several machines (`future::plan(future::cluster, workers = c("n1",
#'   "n2"))`, with QUORVEL installed on each), or as jobs on a scheduler
#'   (`future::plan(future.batchtools::batchtools_slurm)`). Tiles pay off
#'   for calls that compute for seconds or more, as each call costs the
#'   futures a fraction of a second; a data set larger than
#'   `getOption("future.globals.maxSize")` needs that option raised. The
#'   whole result is still assembled in this session, so it must fit here.
#'
#' @param data A data set: a data frame whose distribution-valued columns are
#'   [wd_set]s, as [wd_data()] makes; a single `wd_set` counts as a data set
#'   of one variable.
#' @inheritParams wd_weights
#' @param squared If `FALSE` (the default), distances; if `TRUE`, squared
#'   distances.
#' @return A [stats::dist] object labelled with the object ids (from the
#'   data set's id columns), ready for [stats::hclust()], [stats::cmdscale()] and
#'   `cluster::pam()`.
#' @examples
#' sites <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' d <- wd_distmat(sites, weights = c(1 / 10000, 1))
#' plot(hclust(d, method = "ward.D2"))
#' cmdscale(d, k = 2)
#' # Squared distances, for Ward's criterion on squared dissimilarities.
#' hclust(wd_distmat(sites, weights = c(1 / 10000, 1), squared = TRUE),
#'   method = "ward.D"
#' )
#' @export
wd_distmat <- function(data, weights = NULL, squared = FALSE) {
  check_flag(squared, "squared")
  cols <- distribution_columns(data, "data")
  weights <- variable_weights(weights, cols$variables)
  n <- length(cols$variables[[1]])
  check_result_size(
    distance_values_size(n), "data",
    what = sprintf(
      "the distance matrix of its %s objects and its `dist`", count_label(n)
    ),
    instead = paste(
      "Use fewer objects, distances to a few prototypes with",
      "wd_dist_to_protos(), or tiles of objects:",
      "wd_dist_to_protos(data[rows, ], data[cols, ]) on blocks of rows."
    )
  )
  # Values or weights whose squares leave double precision are computed
  # rescaled by a power of two, and the distances scaled back.
  rescaled <- rescaled_variables(cols$variables, weights)
  out <- distance_values(rescaled$variables, rescaled$weights, squared)
  out <- scaled_back(out, rescaled$exponent, squared)
  attr(out, "Size") <- n
  attr(out, "Labels") <- cols$labels
  attr(out, "Diag") <- FALSE
  attr(out, "Upper") <- FALSE
  attr(out, "method") <- paste0(if (squared) "squared ", "2-Wasserstein")
  attr(out, "call") <- match.call()
  class(out) <- "dist"
  out
}

#' Distances from objects to prototypes
#'
#' For every object of `data` and every prototype of `protos`, the distance
#' of [wd_distmat()]: the square root of the weighted sum over the variables
#' of squared 2-Wasserstein distances, or that sum itself with
#' `squared = TRUE`. Prototypes (cluster centres, reference profiles) are a
#' data set with the same distribution-valued columns as `data`.
#'
#' Under a parallel [future::plan()], the rows are computed in tiles on the
#' plan's workers, bit for bit as serially; see "Beyond one machine" in
#' [wd_distmat()].
#'
#' @inheritParams wd_distmat
#' @param protos A data set with the same distribution-valued columns as
#'   `data`, matched by name (or, for a lone [wd_set], a set).
#' @return A matrix with a row per object and a column per prototype, named
#'   by their ids.
#' @examples
#' sites <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' wd_dist_to_protos(sites, sites[1:2, ], weights = c(1 / 10000, 1))
#' @export
wd_dist_to_protos <- function(data, protos, weights = NULL, squared = FALSE) {
  check_flag(squared, "squared")
  cols <- distribution_columns(data, "data")
  proto_cols <- match_columns(protos, cols, "protos", "`data`")
  weights <- variable_weights(weights, cols$variables)
  n <- length(cols$variables[[1]])
  k <- length(proto_cols$variables[[1]])
  check_result_size(
    distances_to_protos_size(n, k), "data",
    what = sprintf(
      "the distances of its %s objects to %s prototypes", count_label(n),
      count_label(k)
    ),
    instead = "Use fewer objects or prototypes, or blocks of rows of `data`."
  )
  # Values whose squares leave double precision are measured on a common
  # power of two and scaled back, as in wd_distmat(). The native matrix is
  # referenced nowhere else, so sqrt() takes its roots in place: no second
  # n x K matrix, and no column copies left as garbage.
  rescaled <- rescaled_variables(
    cols$variables, weights, proto_cols$variables
  )
  out <- distances_to_protos(
    rescaled$variables, rescaled$others, rescaled$weights
  )
  if (!squared) out <- sqrt(out)
  out <- scaled_back(out, rescaled$exponent, squared)
  if (!is.null(cols$labels) || !is.null(proto_cols$labels)) {
    dimnames(out) <- list(cols$labels, proto_cols$labels)
  }
  out
}

#' Weighted barycenter of a set of distributions
#'
#' The 2-Wasserstein barycenter of one-dimensional distributions: its
#' quantile function is the weighted mean of theirs, evaluated exactly on the
#' union of their cumulative probabilities. `mean()` on a set is the same.
#'
#' @param s,x A [wd_set] with at least one distribution.
#' @param object_weights `NULL` for equal weights, or one non-negative finite
#'   weight per distribution, not all zero; they are scaled to sum to 1
#'   (without overflow, however large they are). `object_weights = nobs(s)`
#'   weights each distribution by its number of observations ([nobs()]),
#'   which pools the samples.
#' @param weights The old name of `object_weights`: it still works, and
#'   says it is deprecated.
#' @param ... Unused.
#' @return A [wd_distribution].
#' @examples
#' s <- wd_set(
#'   wd_distribution(c(1, 3), c(0.5, 1)),
#'   wd_distribution(c(2, 4, 6), c(0.25, 0.75, 1))
#' )
#' wd_barycenter(s)
#' mean(s)
#' wd_barycenter(s, object_weights = c(3, 1))
#'
#' # Pooled by sample size.
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' wd_barycenter(regions$depth, object_weights = nobs(regions$depth))
#' @export
wd_barycenter <- function(s, object_weights = NULL, weights) {
  if (!missing(weights)) {
    warn_deprecated("wd_barycenter(weights = )", "wd_barycenter(object_weights = )")
    object_weights <- weights
  }
  barycenter(s, object_weights, "s")
}

barycenter <- function(s, weights, arg) {
  s <- check_set(s, arg)
  if (length(s) == 0) {
    stop_arg(arg, "must hold at least one distribution.",
      class = "quorvel_error_size")
  }
  weights <- object_weights_or_ones(weights, length(s), what = "distribution")
  out <- native_barycenter(s, normalise_weights(weights))
  new_wd_distribution(out$x, out$cdf)
}

#' @rdname wd_barycenter
#' @export
mean.wd_set <- function(x, object_weights = NULL, ..., weights) {
  if (!missing(weights)) {
    warn_deprecated("mean(weights = )", "mean(object_weights = )")
    object_weights <- weights
  }
  barycenter(x, object_weights, "x")
}
