#' k-means clustering of distribution-valued data
#'
#' Lloyd's algorithm in the 2-Wasserstein geometry: every object goes to the
#' prototype nearest in the weighted distance of [wd_distmat()], and every
#' prototype becomes the barycenter ([wd_barycenter()]) of its objects,
#' variable by variable, until no object changes cluster. A cluster that
#' loses all its objects keeps its prototype.
#'
#' @inheritParams wd_distmat
#' @param centers The number of clusters k, whose first prototypes are k
#'   distinct objects drawn at random, or a data set of first prototypes with
#'   the distribution-valued columns of `data`.
#' @param iter.max The most iterations allowed.
#' @param nstart With a number for `centers`, how many random starts to try;
#'   the one with the smallest total within-cluster sum is kept.
#' @return An object of class `wd_kmeans`, shaped like [stats::kmeans()]'s
#'   result: `cluster` (named by object), `centers` (a data set of the
#'   prototypes, one row per cluster), `totss`, `withinss`, `tot.withinss`,
#'   `betweenss`, `size`, `iter` and `ifault` (0, or 2 when the iterations
#'   ran out). Sums are of weighted squared distances.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_kmeans(regions, centers = 3, weights = c(1 / 10000, 1), nstart = 5)
#' fit
#' fit$centers
#' @export
wd_kmeans <- function(
  data, centers, weights = NULL, iter.max = 20, nstart = 1
) {
  cols <- distribution_columns(data, "data")
  variables <- cols$variables
  weights <- variable_weights(weights, variables)
  n <- length(variables[[1]])
  if (n == 0) stop_arg("data", "must hold at least one object.")
  iter.max <- check_count(iter.max, "iter.max")
  nstart <- check_count(nstart, "nstart")
  if (is.numeric(centers) && length(centers) == 1) {
    k <- check_count(centers, "centers")
    if (k > n) {
      stop_arg(
        "centers", "must not exceed the number of objects (", n, "); it is ", k,
        "."
      )
    }
    starts <- replicate(
      nstart, lapply(variables, `[`, sample.int(n, k)),
      simplify = FALSE
    )
  } else {
    protos <- distribution_columns(centers, "centers")
    missing <- setdiff(names(variables), names(protos$variables))
    if (is.data.frame(data) != is.data.frame(centers) || length(missing) > 0) {
      stop_arg(
        "centers", "must be a number of clusters or a data set with the ",
        "distribution-valued columns of `data`."
      )
    }
    start <- protos$variables
    if (is.data.frame(data)) start <- start[names(variables)]
    starts <- list(start)
  }
  fits <- lapply(
    starts, lloyd,
    variables = variables, weights = weights, iter.max = iter.max
  )
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "tot.withinss"))]]
  if (best$ifault == 2) {
    warning(
      sprintf("did not converge in %d iterations", iter.max),
      call. = FALSE
    )
  }

  k <- length(best$protos[[1]])
  clusters <- as.character(seq_len(k))
  named <- lapply(best$protos, function(s) {
    new_wd_set(stats::setNames(unclass(s), clusters))
  })
  # Prototypes come back in the shape the data came in.
  center_rows <- if (is.data.frame(data)) {
    structure(named, class = "data.frame", row.names = clusters)
  } else {
    named[[1]]
  }
  cluster <- stats::setNames(best$cluster, cols$labels)
  overall <- lapply(
    variables, function(s) new_wd_set(list(barycenter(s, NULL, "data")))
  )
  totss <- sum(distances_to(variables, overall, weights))
  structure(list(
    cluster = cluster, centers = center_rows, totss = totss,
    withinss = best$withinss, tot.withinss = best$tot.withinss,
    betweenss = totss - best$tot.withinss, size = tabulate(best$cluster, k),
    iter = best$iter, ifault = best$ifault
  ), class = "wd_kmeans")
}

# Weighted squared distances from every object to every prototype, with the
# inputs already validated.
distances_to <- function(variables, protos, weights) {
  native_dist_to_protos(variables, protos, weights)
}

lloyd <- function(protos, variables, weights, iter.max) {
  k <- length(protos[[1]])
  cluster <- integer()
  for (iter in seq_len(iter.max)) {
    d <- distances_to(variables, protos, weights)
    previous <- cluster
    cluster <- max.col(-d, ties.method = "first")
    if (identical(cluster, previous)) {
      return(lloyd_result(protos, d, cluster, iter - 1L, 0L))
    }
    for (j in which(tabulate(cluster, k) > 0)) {
      members <- cluster == j
      for (v in seq_along(variables)) {
        protos[[v]][[j]] <- barycenter(variables[[v]][members], NULL, "data")
      }
    }
  }
  d <- distances_to(variables, protos, weights)
  converged <- identical(max.col(-d, ties.method = "first"), cluster)
  lloyd_result(protos, d, cluster, iter.max, if (converged) 0L else 2L)
}

lloyd_result <- function(protos, d, cluster, iter, ifault) {
  within <- d[cbind(seq_along(cluster), cluster)]
  withinss <- vapply(
    seq_len(ncol(d)), function(j) sum(within[cluster == j]), numeric(1)
  )
  list(
    protos = protos, cluster = cluster, withinss = withinss,
    tot.withinss = sum(withinss), iter = iter, ifault = ifault
  )
}

#' @export
print.wd_kmeans <- function(x, ...) {
  cat(
    "2-Wasserstein k-means with ", length(x$size), " clusters of sizes ",
    paste(x$size, collapse = ", "), "\n",
    sep = ""
  )
  cat("\nCluster of each object:\n")
  print(x$cluster)
  cat(sprintf(
    "\nWithin-cluster sums of squares: %s\n (between / total = %.1f %%)\n",
    paste(format(x$withinss, digits = 4), collapse = " "),
    100 * x$betweenss / x$totss
  ))
  invisible(x)
}
