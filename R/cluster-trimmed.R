# Trimmed barycenters and trimmed k-means: the fits that leave out the share
# `trim` of the objects lying farthest from them, found by concentration
# steps (Rousseeuw and Van Driessen's C-steps): fit to the objects kept,
# keep the objects nearest the fit, and repeat until the kept objects stay
# the same. Each step lowers the trimmed sum of squared distances, which is
# exact (integrals over merged step functions), so the steps end after
# finitely many.

#' Trimmed barycenter of a set of distributions
#'
#' The barycenter of the objects left after trimming the share `trim` of
#' them farthest from it: the fit minimises the sum of the weighted squared
#' 2-Wasserstein distances of the \eqn{n - \lfloor n \cdot trim \rfloor}
#' objects kept, over both the barycenter and which objects are kept. It is
#' found by concentration steps from two starts, the barycenter of all
#' objects and their geometric median ([wd_median()]); the better end is
#' returned. Each step is exact, and the steps stop when the objects kept no
#' longer change, so the result is a local minimum of the trimmed objective
#' (the global one over all subsets is a combinatorial search).
#'
#' @param x A [wd_set].
#' @param trim The share of objects to trim, in `[0, 0.5)`.
#' @param object_weights `NULL` for equal weights, or one non-negative finite weight
#'   per distribution, not all zero among the objects kept.
#' @param iter.max The largest number of concentration steps per start.
#' @return A [wd_distribution] with the attributes `trimmed` (a logical
#'   vector, named like `x`, `TRUE` for the objects left out), `objective`
#'   (the weighted sum of squared distances of the objects kept, weights
#'   scaled to sum to 1 over them), `iterations` and `converged`.
#' @references Cuesta-Albertos, J. A., Gordaliza, A. and Matrán, C. (1997).
#'   Trimmed k-means: an attempt to robustify quantizers. *The Annals of
#'   Statistics*, 25(2), 553--576.
#'
#'   Rousseeuw, P. J. and Van Driessen, K. (1999). A fast algorithm for the
#'   minimum covariance determinant estimator. *Technometrics*, 41(3),
#'   212--223.
#' @seealso [wd_trimmed_kmeans()], [wd_median()].
#' @examples
#' s <- wd_set(
#'   a = wd_sample(c(1, 2, 3)), b = wd_sample(c(2, 3, 5)),
#'   c = wd_sample(c(1, 4, 4)), far = wd_sample(c(100, 120))
#' )
#' tb <- wd_trimmed_barycenter(s, trim = 0.25)
#' tb
#' attr(tb, "trimmed")
#' @export
wd_trimmed_barycenter <- function(x, trim = 0.1, object_weights = NULL,
                                  iter.max = 100) {
  weights <- object_weights
  max_iter <- iter.max
  x <- check_set(x, "x")
  n <- length(x)
  if (n == 0) stop_arg("x", "must hold at least one distribution.",
    class = "quorvel_error_size")
  trim <- check_trim(trim)
  weights <- object_weights_or_ones(weights, n, what = "distribution")
  max_iter <- check_count(max_iter, "iter.max")
  keep <- n - floor(n * trim)
  lists <- set_lists(x)
  all <- native_barycenter(NULL, normalise_weights(weights), lists)
  starts <- list(
    grid_steps(all$x, all$cdf),
    suppressWarnings(wd_median(x, object_weights = weights))
  )
  fits <- lapply(starts, function(start) {
    trimmed_steps(x, lists, weights, keep, start, max_iter)
  })
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "objective"))]]
  out <- best$center
  attr(out, "trimmed") <- stats::setNames(!best$kept, names(x))
  attr(out, "objective") <- best$objective
  attr(out, "iterations") <- best$iterations
  attr(out, "converged") <- best$converged
  out
}

check_trim <- function(trim) {
  ok <- is.numeric(trim) && length(trim) == 1 && is.finite(trim) &&
    trim >= 0 && trim < 0.5
  if (!ok) {
    stop_arg(
      "trim", "must be a single number in [0, 0.5), not ",
      describe_value(trim), ".",
      class = scalar_class(trim, is.numeric)
    )
  }
  as.double(trim)
}

# The objects nearest the fit, `keep` of them; ties go to the first, so
# that the kept set is a function of the distances alone.
nearest_kept <- function(d, keep) {
  kept <- logical(length(d))
  kept[order(d, seq_along(d))[seq_len(keep)]] <- TRUE
  kept
}

trimmed_steps <- function(x, lists, weights, keep, center, max_iter) {
  kept <- NULL
  converged <- FALSE
  for (iter in seq_len(max_iter)) {
    d <- pmax(sq_to_one(x, center), 0)
    now <- nearest_kept(d, keep)
    if (!is.null(kept) && identical(now, kept)) {
      converged <- TRUE
      break
    }
    kept <- now
    w <- ifelse(kept, weights, 0)
    if (!(max(w) > 0)) {
      stop_arg("object_weights", "must not be all zero among the objects kept.")
    }
    center <- native_barycenter(NULL, normalise_weights(w), lists)
    center <- grid_steps(center$x, center$cdf)
  }
  d <- pmax(sq_to_one(x, center), 0)
  w <- normalise_weights(ifelse(kept, weights, 0))
  list(
    center = center, kept = kept, objective = sum(w * d),
    iterations = iter, converged = converged
  )
}

#' Trimmed k-means of distribution-valued data
#'
#' Trimmed k-means (Cuesta-Albertos, Gordaliza and Matrán, 1997) leaves out
#' the share `trim` of the objects farthest from their nearest prototype, and
#' fits k-means to the rest: it minimises the sum of the weighted squared
#' distances ([wd_distmat()]) of the objects kept to their nearest prototype,
#' over the prototypes and over which \eqn{n - \lfloor n \cdot trim \rfloor}
#' objects are kept. Each start runs concentration steps: assign every object
#' to its nearest prototype, keep the nearest objects, replace each
#' prototype by the exact barycenter of its kept objects; they stop when the
#' objects kept and their clusters no longer change. The best of `nstart`
#' starts (random draws of `centers` distinct objects, reproducible with
#' [set.seed()]) is returned.
#'
#' @param data A data set of distribution-valued columns (see [wd_data()]) or
#'   a [wd_set].
#' @param centers The number of clusters, or a data set of first prototypes
#'   with the distribution-valued columns of `data`.
#' @inheritParams wd_weights
#' @param trim The share of objects to trim, in `[0, 0.5)`.
#' @param iter.max The largest number of concentration steps per start.
#' @param nstart The number of random starts, when `centers` is a number.
#' @return An object of class `wd_trimmed_kmeans`, a list
#'   like [stats::kmeans()]'s: `cluster` (named by object; 0 for the objects
#'   trimmed), `centers` (a data set, or a set for a set), `withinss` (per
#'   cluster, of the objects kept), `tot.withinss`, `size` (objects kept per
#'   cluster), `iter`, `ifault` (0, or 2 when the steps did not settle),
#'   `trimmed` (logical, named by object), `trim` and `weights`.
#' @references Cuesta-Albertos, J. A., Gordaliza, A. and Matrán, C. (1997).
#'   Trimmed k-means: an attempt to robustify quantizers. *The Annals of
#'   Statistics*, 25(2), 553--576.
#' @seealso [wd_kmeans()], [wd_trimmed_barycenter()].
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_trimmed_kmeans(regions, 2, trim = 0.1, nstart = 5)
#' fit$cluster
#' names(which(fit$trimmed))
#' @export
wd_trimmed_kmeans <- function(data, centers, trim = 0.1, weights = NULL,
                              iter.max = 50, nstart = 10) {
  cols <- distribution_columns(data, "data")
  variables <- cols$variables
  n <- length(variables[[1]])
  if (n == 0) stop_arg("data", "must hold at least one object.",
    class = "quorvel_error_size")
  weights <- variable_weights(weights, variables)
  trim <- check_trim(trim)
  iter.max <- check_count(iter.max, "iter.max")
  nstart <- check_count(nstart, "nstart")
  keep <- n - floor(n * trim)
  starts <- if (is.numeric(centers) && length(centers) == 1) {
    k <- check_count(centers, "centers")
    distinct <- which(!duplicated(object_keys(variables)))
    if (k > keep || k > length(distinct)) {
      stop_arg(
        "centers", "must be at most the number of distinct objects kept (",
        min(keep, length(distinct)), "); it is ", describe_value(k), "."
      )
    }
    replicate(nstart, {
      pick <- distinct[sample.int(length(distinct), k)]
      lapply(variables, function(s) unclass(s)[pick])
    }, simplify = FALSE)
  } else {
    list(lapply(
      match_columns(centers, cols, "centers", "`data`")$variables, unclass
    ))
  }
  fits <- lapply(starts, function(protos) {
    trimmed_kmeans_steps(variables, weights, protos, keep, iter.max)
  })
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "objective"))]]
  k <- length(best$protos[[1]])
  cluster <- ifelse(best$kept, best$cluster, 0L)
  withinss <- vapply(seq_len(k), function(j) {
    sum(best$d[best$kept & best$cluster == j])
  }, numeric(1))
  protos <- lapply(best$protos, function(p) new_wd_set(p))
  structure(list(
    cluster = stats::setNames(cluster, cols$labels),
    centers = prototype_rows(protos, is.data.frame(data)),
    withinss = withinss, tot.withinss = sum(withinss),
    size = tabulate(cluster[cluster > 0], k), iter = best$iter,
    ifault = if (best$converged) 0L else 2L,
    trimmed = stats::setNames(!best$kept, cols$labels), trim = trim,
    weights = stats::setNames(weights, names(variables))
  ), class = "wd_trimmed_kmeans")
}

# A key per object that is equal for equal objects, to draw distinct starts.
object_keys <- function(variables) {
  keys <- lapply(variables, function(s) {
    vapply(unclass(s), function(d) {
      paste(format(c(d$x, d$cdf), digits = 17), collapse = ",")
    }, "")
  })
  do.call(paste, c(keys, sep = "|"))
}

trimmed_kmeans_steps <- function(variables, weights, protos, keep, iter.max) {
  n <- length(variables[[1]])
  kept <- cluster <- NULL
  converged <- FALSE
  for (iter in seq_len(iter.max)) {
    d_all <- native_dist_to_protos(variables, protos, weights)
    now_cluster <- max.col(-d_all, ties.method = "first")
    d <- d_all[cbind(seq_len(n), now_cluster)]
    now_kept <- nearest_kept(d, keep)
    if (!is.null(kept) && identical(now_kept, kept) &&
      identical(now_cluster[kept], cluster[kept])) {
      converged <- TRUE
      break
    }
    kept <- now_kept
    cluster <- now_cluster
    for (j in seq_along(protos[[1]])) {
      members <- kept & cluster == j
      if (!any(members)) next
      for (v in seq_along(variables)) {
        b <- native_barycenter(
          unclass(variables[[v]])[members],
          normalise_weights(rep(1, sum(members)))
        )
        protos[[v]][[j]] <- grid_steps(b$x, b$cdf)
      }
    }
  }
  d_all <- native_dist_to_protos(variables, protos, weights)
  cluster <- max.col(-d_all, ties.method = "first")
  d <- d_all[cbind(seq_len(n), cluster)]
  if (!converged) kept <- nearest_kept(d, keep)
  list(
    protos = protos, kept = kept, cluster = cluster, d = d,
    objective = sum(d[kept]), iter = iter, converged = converged
  )
}

#' @export
print.wd_trimmed_kmeans <- function(x, ...) {
  k <- length(x$size)
  cat(sprintf(
    "Trimmed k-means, %d clusters of sizes %s; %d of %d objects trimmed (%s)\n",
    k, paste(x$size, collapse = ", "), sum(x$trimmed), length(x$trimmed),
    format(x$trim)
  ))
  cat(sprintf("Within-cluster sum of squares of the objects kept: %s\n",
    format(signif(x$tot.withinss, 6))))
  if (any(x$trimmed)) {
    cat("Trimmed:", quote_few(names(which(x$trimmed)), 10), "\n")
  }
  invisible(x)
}
