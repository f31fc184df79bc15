#' k-means clustering of distribution-valued data
#'
#' Lloyd's algorithm in the 2-Wasserstein geometry: every object goes to the
#' prototype nearest in the weighted distance of [wd_distmat()], and every
#' prototype becomes the barycenter ([wd_barycenter()]) of its objects,
#' variable by variable, until no object changes cluster. A cluster that
#' loses all its objects keeps its prototype.
#'
#' With `adaptive = "global"` or `"cluster"`, the weights of the variables
#' are estimated too (dynamic clustering with adaptive squared Wasserstein
#' distances): after every update of the prototypes, each variable gets a
#' weight inversely proportional to its within-cluster dispersion \eqn{D_v},
#' \eqn{\lambda_v = (\prod_h D_h)^{1/V} / D_v}, so that the weights multiply
#' to one. `"global"` estimates one weight per variable from all clusters,
#' `"cluster"` one per variable and cluster from that cluster's objects. A
#' variable without dispersion (in a cluster of one object, say) carries no
#' information about the scale: it keeps a weight of 1 and the others share
#' the product.
#'
#' @inheritParams wd_distmat
#' @section Computation: Two computations give exact iterations, and the
#'   one expected to cost less is taken (`print()` names it, and the fit
#'   records it in `path`).
#'
#'   *The matrix* (`"matrix"`, `"grid_matrix"`). Every quantity the
#'   iterations need is a combination of the objects' exact squared
#'   distances: for weights \eqn{w_j} summing to one, \eqn{\|Q_i - \sum_j w_j
#'   Q_j\|^2 = \sum_j w_j d^2_{ij} - \frac12 \sum_j \sum_k w_j w_k d^2_{jk}}. So
#'   the n x n matrix of squared distances (one per variable with adaptive
#'   weights, 8 n^2 bytes each) is computed once by the native routine, an
#'   iteration is a sum of its rows by cluster (updated by the rows of the
#'   objects that moved), and the prototypes, barycenters of thousands of
#'   objects with tens of thousands of support points, are built once, at
#'   the end. The subtraction cancels only relative to a cluster's own
#'   spread, and the sums of squares are sums of non-negative terms: they
#'   agree with those of explicit prototypes to about 1e-13 relative, and
#'   the clusters are the same wherever no object lies that close to a tie
#'   between two prototypes. Its cost is n^2: it suits many starts on up to
#'   a few thousand objects, and it needs the room for the matrix.
#'
#'   *Explicit prototypes* (`"grid"`, `"prototypes"`), for adaptive
#'   weights, whose metric changes at every step. Every iteration
#'   builds the prototypes of the clusters that changed and measures the
#'   objects against them; objects that cannot change cluster, by the
#'   triangle inequality (Elkan, 2003), keep it without their distances
#'   being computed again. Its cost grows with n times the support of the
#'   prototypes: it suits one start or a few on many objects.
#'
#'   *The union grid* (`"grid_union"`, `"union"`). With fixed weights,
#'   every object of a variable is laid once on the union of all objects'
#'   cumulative probabilities, on which a barycenter is one value per cell
#'   and a sum of the objects' jumps: all prototypes take one sparse product
#'   ([Matrix::sparseMatrix()]), and all n x k squared distances another,
#'   each object costing its own support points rather than a merge with
#'   every prototype's. Lloyd's iterations run there (from the clusters of
#'   the grid of quantiles below with equal object weights, `"grid_union"`;
#'   from the first prototypes otherwise, `"union"`) until no object is
#'   nearer another prototype. Those distances are differences of
#'   integrals, centred on each object's and each prototype's mean, so they
#'   only steer: then the prototypes are built as exact barycenters, every
#'   object's distance to its own is measured exactly, and every other
#'   prototype whose distance on the cells lies within a bound of its
#'   rounding (about 1e-10 relative on most data) of the object's own is
#'   measured exactly too. Where an object is nearer another prototype, the
#'   objects move as an exact Lloyd step moves them and the check is
#'   repeated, so the result is a fixed point of the exact iterations, with
#'   exact prototypes and sums; `iter` counts the steps on the cells and the
#'   exact ones. Its cost is about the objects' support points times k per
#'   step plus one exact measurement: it suits one start or a few on many
#'   objects, and is taken in place of the explicit prototypes below
#'   wherever the weights are fixed.
#'
#'   *A shared grid* (`"shared_grid"`). Where every object of every
#'   variable steps at the same cumulative probabilities (samples of one
#'   size without weights, quantile tables of the same levels), the objects
#'   are vectors of values on the same cells, on which squared Euclidean
#'   distances (the values scaled by the square root of each cell's width
#'   and the variable's weight) are the weighted squared distances exactly.
#'   With fixed weights, equal object weights and first prototypes drawn
#'   among the objects, Hartigan and Wong's algorithm ([stats::kmeans()])
#'   runs on those coordinates, centred on the overall barycenter, followed
#'   by Lloyd's iterations until no object is nearer another prototype than
#'   its own; `iter` counts both. The prototypes are the means on the cells,
#'   and the sums are sums of squared differences on them. This path is
#'   taken whenever it applies, unless the option below fixes another.
#'
#'   *Starts on a grid* (`"grid_matrix"`, `"grid"`). With fixed weights
#'   and equal object weights, each start is first run by Hartigan and
#'   Wong's algorithm ([stats::kmeans()]) on 100 quantiles per variable (at
#'   the midpoints \eqn{(i - 0.5) / 100}, scaled so that Euclidean distances
#'   approximate the weighted ones), and the exact iterations start from the
#'   barycenters of its clusters: they correct what the grid misjudged in a
#'   few iterations where a random start takes tens, and the exact sum of
#'   squares they end at is at most that of the grid's clusters. Where the
#'   grid cannot run (first objects that coincide on it), the exact
#'   iterations start from the start itself. Either way the result is a
#'   fixed point of the exact iterations: no object is nearer another
#'   prototype than its own.
#'
#'   Before this version every start ran from its first prototypes, on the
#'   matrix whenever it fitted and with explicit prototypes otherwise, with
#'   `iter.max = 20`. `options(QUORVEL.cluster_path = "matrix")` makes that
#'   choice again, and gives the earlier results bit for bit with the same
#'   arguments; `"prototypes"`, `"grid"`, `"grid_matrix"`, `"union"`,
#'   `"grid_union"` and `"shared_grid"` fix the other paths (the grid ones
#'   where the weights allow, the union grid with fixed weights, the shared
#'   grid where the objects share one).
#'
#'   Long runs report their progress through \pkg{progressr} when asked
#'   (`progressr::with_progress(wd_kmeans(...))`, or
#'   `progressr::handlers(global = TRUE)` once per session).
#'
#' @param centers The number of clusters k, whose first prototypes are k
#'   distinct objects drawn at random (among the distinct objects: objects
#'   with the same distributions in every variable count once, and asking
#'   for more clusters than there are distinct objects is an error), or a
#'   data set of first prototypes with the distribution-valued columns of
#'   `data`.
#' @param weights The weights of the distribution-valued variables, as
#'   [wd_weights()] takes them: `NULL` for a weight of 1 each;
#'   `"standardize"` (or `"standardise"`) for the inverse of each variable's
#'   Fréchet variance, so that every variable counts alike; or non-negative
#'   finite numbers, one per distribution-valued column, matched by name when
#'   named and taken in column order otherwise.
#' @param iter.max The most exact iterations allowed. The default was 20
#'   before this version, which on data of a few thousand objects could stop
#'   several per cent above the converged sum of squares.
#' @param nstart With a number for `centers`, how many random starts to try;
#'   the one with the smallest total within-cluster sum is kept.
#' @param adaptive `"none"` to keep `weights` fixed, `"global"` for one
#'   adaptive weight per variable, `"cluster"` for one per variable and
#'   cluster. Adaptive weights start from `weights` at the first assignment.
#' @param object_weights The weights of the objects: `NULL` for equal
#'   weights, or one non-negative finite weight per object (not all zero), in
#'   the order of the rows of `data`, such as its number of observations
#'   (`nobs(data$depth)`). Only their ratios matter. Prototypes are then
#'   weighted barycenters, and every sum of squares weighs each object by it.
#'   Weights whose sum is beyond the range of doubles are scaled to sum to
#'   1 (the fit's `object_weights` are the scaled ones).
#' @return An object of class `wd_kmeans`, shaped like [stats::kmeans()]'s
#'   result: `cluster` (named by object), `centers` (a data set of the
#'   prototypes, one row per cluster), `totss`, `withinss`, `tot.withinss`,
#'   `betweenss`, `size`, `iter` (exact iterations, those on the grid
#'   not counted) and `ifault` (0, or 2 when the iterations ran out, with a
#'   warning), `path` (the computation taken, see "Computation"),
#'   `weights`: the weights of the variables the sums use, a vector, or
#'   with `adaptive = "cluster"` a matrix with a row per cluster, and
#'   `object_weights`. Sums are of weighted squared
#'   distances, and `totss` is the sum of `tot.withinss` and `betweenss`, the
#'   weighted squared distances of the prototypes to the overall barycenter
#'   times their clusters' sizes (or weights).
#'
#' @references
#' Elkan, C. (2003). Using the triangle inequality to accelerate k-means.
#' *Proceedings of the Twentieth International Conference on Machine
#' Learning (ICML 2003)*, 147--153.
#'
#' de Carvalho, F. A. T. and Lechevallier, Y. (2009). Partitional clustering
#' algorithms for symbolic interval data based on single adaptive distances.
#' *Pattern Recognition*, 42(7), 1223--1236.
#'
#' Irpino, A., Verde, R. and de Carvalho, F. A. T. (2014). Dynamic clustering
#' of histogram data based on adaptive squared Wasserstein distances.
#' *Expert Systems with Applications*, 41(7), 3351--3366.
#' @seealso [predict.wd_kmeans()], [wd_cmeans()], [wd_choose_k()].
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_kmeans(regions, centers = 3, weights = c(1 / 10000, 1), nstart = 5)
#' fit
#' fit$centers
#' set.seed(1)
#' wd_kmeans(regions, centers = 3, adaptive = "global")$weights
#' @export
wd_kmeans <- function(
  data, centers, weights = NULL, iter.max = 100, nstart = 1,
  adaptive = c("none", "global", "cluster"), object_weights = NULL
) {
  input <- cluster_input(data, object_weights)
  weights <- variable_weights(weights, input$variables)
  iter.max <- check_count(iter.max, "iter.max")
  nstart <- check_count(nstart, "nstart")
  adaptive <- check_choice(adaptive, c("none", "global", "cluster"), "adaptive")
  starts <- first_prototypes(centers, input, nstart)
  progress <- cluster_progress(1 + length(starts) * iter.max)
  k <- start_size(starts[[1]])
  path <- kmeans_path(
    input, weights, adaptive, iter.max, progress,
    k = k, nstart = length(starts), drawn = is.numeric(starts[[1]])
  )
  kmeans_runs(path, starts, input, iter.max)
}

# The computation that costs least for the data (see cluster_path()): from
# the squared distance matrices, with explicit prototypes started on a grid
# of quantiles, or with explicit prototypes from the starts themselves.
kmeans_path <- function(input, weights, adaptive, iter.max, progress,
                        mats = NULL, k = 2, nstart = 1, drawn = FALSE) {
  count <- if (adaptive == "none") 1 else length(input$variables)
  seeded <- adaptive == "none" && is.null(input$object_weights)
  name <- if (!is.null(mats)) {
    # wd_choose_k() keeps its matrix path as it was.
    "matrix"
  } else if (seeded && drawn && on_shared_grid(input)) {
    "shared_grid"
  } else {
    cluster_path(
      input, count, k, nstart,
      seeded = seeded, fuzzy = FALSE
    )
  }
  path <- if (name == "shared_grid") {
    progress(amount = 0, message = "shared grid")
    shared_kmeans(input, weights, iter.max, progress)
  } else if (name %in% c("union", "grid_union")) {
    progress(amount = 0, message = "union grid")
    cells_kmeans(input, weights, iter.max, progress,
      seeded = name == "grid_union"
    )
  } else if (name %in% c("matrix", "grid_matrix")) {
    pairwise_kmeans(
      input, weights, adaptive, iter.max, progress, mats,
      seeded = name == "grid_matrix"
    )
  } else {
    progress(amount = 0, message = "explicit prototypes")
    explicit_kmeans(
      input, weights, adaptive, iter.max, progress,
      seeded = name == "grid"
    )
  }
  path$name <- name
  path
}

# Every start run, the best kept and finished into a result.
kmeans_runs <- function(path, starts, input, iter.max) {
  fits <- lapply(starts, path$run)
  best <- fits[[which.min(vapply(fits, function(fit) sum(fit$withinss), 1))]]
  # The union grid's exact steps end in finish().
  best <- path$finish(best)
  if (best$ifault == 2) {
    warn_quorvel(
      "quorvel_warning_convergence",
      sprintf("did not converge in %s", iterations(iter.max))
    )
  }
  kmeans_result(best, input, path$name)
}

kmeans_result <- function(fit, input, path) {
  k <- length(fit$protos[[1]])
  weights <- fit$weights
  if (is.matrix(weights)) {
    dimnames(weights) <- list(as.character(seq_len(k)), names(input$variables))
  } else {
    names(weights) <- names(input$variables)
  }
  structure(list(
    cluster = stats::setNames(fit$cluster, input$labels),
    centers = prototype_rows(fit$protos, input$is_frame), totss = fit$totss,
    withinss = fit$withinss, tot.withinss = sum(fit$withinss),
    betweenss = fit$totss - sum(fit$withinss), size = tabulate(fit$cluster, k),
    iter = fit$iter, ifault = fit$ifault, weights = weights,
    object_weights = input$object_weights, path = path
  ), class = "wd_kmeans")
}

#' Clusters of new objects, and fitted prototypes
#'
#' `predict()` gives each object of `newdata` the cluster of its nearest
#' prototype, in the weighted distance the fit ended with (its adaptive
#' weights included). `fitted()` gives, like [stats::fitted.kmeans()], each
#' fitted object's prototype or its cluster.
#'
#' @param object A fit of [wd_kmeans()].
#' @param newdata A data set with the distribution-valued columns of the
#'   data that was clustered (a [wd_set] if that was one). If missing, the
#'   fitted clusters are returned.
#' @param method `"centers"` for each object's prototype: a data set with
#'   one row per object (a set, for a fit of a set), named by object; or
#'   `"classes"` for each object's cluster, as in `object$cluster`.
#' @param ... Unused.
#' @return `predict()`: the cluster numbers, named by the objects of
#'   `newdata`. `fitted()`: see `method`.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_kmeans(regions[-1, ], centers = 3, weights = c(1 / 10000, 1))
#' predict(fit, regions[1, ])
#' head(fitted(fit, "classes"))
#' fitted(fit)[1:2, ]
#' @export
predict.wd_kmeans <- function(object, newdata, ...) {
  if (missing(newdata)) {
    return(object$cluster)
  }
  d <- distances_to_fit(object, newdata)
  stats::setNames(nearest(d), rownames(d))
}

#' @rdname predict.wd_kmeans
#' @importFrom stats fitted
#' @export
fitted.wd_kmeans <- function(object, method = c("centers", "classes"), ...) {
  method <- check_choice(method, c("centers", "classes"), "method")
  if (method == "classes") {
    return(object$cluster)
  }
  prototype_of_objects(object$centers, object$cluster)
}

#' @param x A fit of [wd_kmeans()], for `print()`.
#' @param n The most objects whose clusters `print()` lists; the others are
#'   counted, and `x$cluster` holds them all.
#' @rdname predict.wd_kmeans
#' @export
print.wd_kmeans <- function(x, ..., n = 20) {
  n <- check_count(n, "n")
  cat(
    "2-Wasserstein k-means with ", length(x$size), " clusters of sizes ",
    paste(x$size, collapse = ", "), "\n",
    sep = ""
  )
  cat(
    if (x$ifault == 0) "Converged" else "Did not converge", " in ",
    iterations(x$iter), ".\n", cluster_path_note(x$path),
    sep = ""
  )
  cat("\nCluster of each object:\n")
  print_clusters(x$cluster, n)
  cat(sprintf(
    "\nWithin-cluster sums of squares: %s\n (between / total = %.1f %%)\n",
    paste(format(x$withinss, digits = 4), collapse = " "),
    100 * x$betweenss / x$totss
  ))
  cat("\nWeights of the variables:\n")
  print(x$weights)
  invisible(x)
}

# The clusters of the first `n` objects, and how many more there are.
print_clusters <- function(cluster, n) {
  if (length(cluster) > 0 && n > 0) {
    print(utils::head(cluster, n))
  }
  if (length(cluster) > n) {
    cat(sprintf(
      "# ... and %s more objects\n", count_label(length(cluster) - n)
    ))
  }
}

# The line naming the computation; nothing for a fit made before fits
# recorded their path.
cluster_path_note <- function(path) {
  if (is.null(path)) "" else paste0(path_descriptions[[path]], "\n")
}
