#' Choosing the number of clusters
#'
#' Runs [wd_kmeans()] for every number of clusters in `k` and reports the
#' total within-cluster sum of squares (for an elbow) and the mean
#' silhouette width of the clusters, computed on the weighted 2-Wasserstein
#' distances of [wd_distmat()] (not squared) as [cluster::silhouette()]
#' defines it: an object's width is \eqn{(b - a) / \max(a, b)}, with
#' \eqn{a} its mean distance to the other objects of its cluster and
#' \eqn{b} the smallest mean distance to the objects of another cluster, and
#' 0 in a cluster of one (so that `k` may reach the number of objects).
#'
#' The squared distance matrix is computed once and serves every `k` and the
#' silhouettes, as it serves [wd_kmeans()]; when it does not fit in memory,
#' every `k` is clustered with explicit prototypes and the silhouettes take
#' the distances a block of objects at a time.
#'
#' @inheritParams wd_kmeans
#' @param k The numbers of clusters to try, whole numbers from 1 to the
#'   number of objects. One cluster has no silhouette (`NA`).
#' @param nstart Random starts of every [wd_kmeans()] run.
#' @param object_weights `NULL`, or one non-negative weight per object, for
#'   the [wd_kmeans()] runs (the silhouettes weigh every object alike).
#' @param x A `wd_choose_k` result.
#' @param ... Passed to [graphics::plot()] by `plot()`; unused by `print()`.
#' @return A data frame of class `wd_choose_k` with a row per number of
#'   clusters: `k`, `tot.withinss`, `silhouette` (the mean width). The fits
#'   are kept in the attribute `"fits"`. `plot()` draws both criteria
#'   against `k`, and marks the `k` of widest mean silhouette.
#' @references
#' Rousseeuw, P. J. (1987). Silhouettes: a graphical aid to the
#' interpretation and validation of cluster analysis. *Journal of
#' Computational and Applied Mathematics*, 20, 53--65.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' choice <- wd_choose_k(regions, k = 1:5, weights = c(1 / 10000, 1))
#' choice
#' plot(choice)
#' @export
wd_choose_k <- function(
  data, k = 2:8, weights = NULL, iter.max = 100, nstart = 5,
  object_weights = NULL
) {
  input <- cluster_input(data, object_weights)
  weights <- variable_weights(weights, input$variables)
  k <- check_cluster_counts(k, input)
  iter.max <- check_count(iter.max, "iter.max")
  nstart <- check_count(nstart, "nstart")
  progress <- cluster_progress(1 + length(k) * nstart * iter.max)
  # One distance matrix serves every k and the silhouettes; without room
  # for it, each k has explicit prototypes and the silhouettes take the
  # distances a block of objects at a time.
  mats <- if (pairwise_fits(input$n, 1)) {
    pairwise_matrices(input$variables, weights, FALSE, progress)
  }
  distance_rows <- if (is.null(mats)) {
    function(rows) {
      sqrt(native_dist_to_protos(
        subset_objects(input$variables, rows), input$variables, weights
      ))
    }
  } else {
    function(rows) sqrt(mats[[1]][rows, , drop = FALSE])
  }
  fits <- lapply(k, function(j) {
    starts <- first_prototypes(j, input, nstart)
    path <- kmeans_path(
      input, weights, "none", iter.max, progress, mats,
      k = j, nstart = nstart
    )
    kmeans_runs(path, starts, input, iter.max)
  })
  silhouette <- mean_silhouettes(
    lapply(fits, function(fit) unname(fit$cluster)), distance_rows
  )
  out <- data.frame(
    k = k,
    tot.withinss = vapply(fits, `[[`, numeric(1), "tot.withinss"),
    silhouette = silhouette
  )
  structure(out, class = c("wd_choose_k", "data.frame"), fits = fits)
}

check_cluster_counts <- function(k, input) {
  whole <- is.numeric(k) && length(k) > 0 && !anyNA(k) && all(k >= 1) &&
    all(k == round(k))
  if (!whole) {
    stop_arg("k", "must be a vector of positive whole numbers.",
      class = vector_class(k, is.numeric))
  }
  check_cluster_count(k, input, "k")
  sort(unique(as.integer(k)))
}

# The mean silhouette widths of partitions of the same objects, NA for a
# single cluster. Every block of distances serves all the partitions.
mean_silhouettes <- function(clusters, distance_rows) {
  out <- rep(NA_real_, length(clusters))
  several <- which(vapply(clusters, function(cluster) {
    length(unique(cluster)) > 1
  }, logical(1)))
  widths <- silhouette_widths(clusters[several], distance_rows)
  out[several] <- vapply(widths, mean, numeric(1))
  out
}

# Silhouette widths as cluster::silhouette() defines them, for each of the
# partitions `clusters`, from the distances (not squared) of blocks of
# objects to all objects, given by `distance_rows(rows)`, so that no second
# n x n matrix is made.
silhouette_widths <- function(clusters, distance_rows) {
  if (length(clusters) == 0) {
    return(list())
  }
  n <- length(clusters[[1]])
  groups <- lapply(clusters, function(cluster) sort(unique(cluster)))
  member <- Map(function(cluster, g) {
    outer(cluster, g, `==`) * 1
  }, clusters, groups)
  sums <- lapply(groups, function(g) matrix(0, n, length(g)))
  for (rows in object_blocks(n, max(1, floor(2^22 / n)))) {
    block <- distance_rows(rows)
    for (p in seq_along(clusters)) {
      sums[[p]][rows, ] <- block %*% member[[p]]
    }
  }
  Map(function(cluster, g, member, sums) {
    counts <- colSums(member)
    own <- match(cluster, g)
    own_index <- cbind(seq_along(cluster), own)
    own_count <- counts[own]
    a <- sums[own_index] / pmax(own_count - 1, 1)
    means <- sweep(sums, 2, counts, `/`)
    means[own_index] <- Inf
    b <- row_minima(means)
    widths <- (b - a) / pmax(a, b)
    widths[own_count == 1 | pmax(a, b) == 0] <- 0
    widths
  }, clusters, groups, member, sums)
}

#' @rdname wd_choose_k
#' @export
print.wd_choose_k <- function(x, ...) {
  cat("Number of clusters for 2-Wasserstein k-means\n")
  print(as.data.frame(unclass(x)[c("k", "tot.withinss", "silhouette")]),
    row.names = FALSE
  )
  invisible(x)
}

#' @rdname wd_choose_k
#' @export
plot.wd_choose_k <- function(x, ...) {
  old <- graphics::par(mfrow = c(1, 2), mar = c(4.5, 4.5, 2.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(
    x$k, x$tot.withinss,
    type = "b", pch = 19, xlab = "Number of clusters k",
    ylab = "Total within-cluster sum of squares", main = "Elbow",
    xaxt = "n", ...
  )
  graphics::axis(1, at = x$k)
  known <- !is.na(x$silhouette)
  if (any(known)) {
    graphics::plot(
      x$k[known], x$silhouette[known],
      type = "b", pch = 19, xlab = "Number of clusters k",
      ylab = "Mean silhouette width", main = "Silhouette",
      xlim = range(x$k), xaxt = "n", ...
    )
    graphics::axis(1, at = x$k)
    best <- which(known)[which.max(x$silhouette[known])]
    graphics::points(x$k[best], x$silhouette[best], pch = 1, cex = 2.5)
    graphics::abline(v = x$k[best], lty = 3)
  }
  invisible(x)
}
