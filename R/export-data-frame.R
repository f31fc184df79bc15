#' Results as data frames
#'
#' `as.data.frame()` turns the results of the clusterings, the PCA and the
#' decomposition of distances into plain data frames, ready to join to other
#' tables by the objects' ids, to write out or to plot with any tool:
#'
#' * a [wd_kmeans()] fit gives one row per object: its `id` and `cluster`
#'   (and its `object_weight` when the fit was weighted);
#' * a [wd_cmeans()] fit gives one row per object: its `id`, the `cluster` of
#'   its largest membership and its membership of each cluster
#'   (`membership_1`, `membership_2`, ...);
#' * a [wd_pca()] fit gives one row per object: its `id` and its scores
#'   (`PC1`, `PC2`, ...);
#' * a [wd_decompose()] result gives one row per pair of objects: their ids
#'   (`object1`, `object2`, in the order of a [stats::dist]), the `location`,
#'   `spread` and `shape` parts of their squared distance and their sum
#'   `total`.
#'
#' Objects without names get their positions as ids.
#'
#' @param x A result of [wd_kmeans()], [wd_cmeans()], [wd_pca()] or
#'   [wd_decompose()].
#' @param row.names,optional Unused; the rows are numbered.
#' @param ... Unused.
#' @return A data frame.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_kmeans(regions, 3, weights = "standardize")
#' head(as.data.frame(fit))
#' head(as.data.frame(wd_pca(regions, weights = "standardize", rank = 2)))
#' head(as.data.frame(wd_decompose(regions, weights = "standardize")))
#' @name as.data.frame.wd_kmeans
#' @export
as.data.frame.wd_kmeans <- function(x, row.names = NULL, optional = FALSE,
                                    ...) {
  out <- new_data_frame(list(
    id = object_ids_of(x$cluster), cluster = unname(x$cluster)
  ))
  if (!is.null(x$object_weights)) {
    out$object_weight <- unname(x$object_weights)
  }
  out
}

#' @rdname as.data.frame.wd_kmeans
#' @export
as.data.frame.wd_cmeans <- function(x, row.names = NULL, optional = FALSE,
                                    ...) {
  membership <- unclass(x$membership)
  columns <- lapply(
    seq_len(ncol(membership)), function(j) unname(membership[, j])
  )
  names(columns) <- paste0("membership_", seq_len(ncol(membership)))
  new_data_frame(c(
    list(id = object_ids_of(x$cluster), cluster = unname(x$cluster)),
    columns
  ))
}

#' @rdname as.data.frame.wd_kmeans
#' @export
as.data.frame.wd_pca <- function(x, row.names = NULL, optional = FALSE, ...) {
  scores <- x$scores
  ids <- rownames(scores)
  if (is.null(ids)) ids <- as.character(seq_len(nrow(scores)))
  columns <- lapply(seq_len(ncol(scores)), function(j) unname(scores[, j]))
  names(columns) <- colnames(scores)
  new_data_frame(c(list(id = ids), columns))
}

#' @rdname as.data.frame.wd_kmeans
#' @export
as.data.frame.wd_decomposition <- function(x, row.names = NULL,
                                           optional = FALSE, ...) {
  parts <- lapply(unclass(x), as.vector)
  n <- attr(x[[1]], "Size")
  labels <- attr(x[[1]], "Labels")
  if (is.null(labels)) labels <- as.character(seq_len(n))
  # The pairs of a dist object, in its order: column by column below the
  # diagonal.
  pairs <- which(lower.tri(diag(n)), arr.ind = TRUE)
  new_data_frame(c(
    list(object1 = labels[pairs[, "col"]], object2 = labels[pairs[, "row"]]),
    parts,
    list(total = Reduce(`+`, parts))
  ))
}

object_ids_of <- function(cluster) {
  ids <- names(cluster)
  if (is.null(ids)) as.character(seq_along(cluster)) else ids
}
