#' Fuzzy c-means clustering of distribution-valued data
#'
#' Every object belongs to every cluster with a membership between 0 and 1,
#' its memberships summing to 1. The algorithm alternates two steps until no
#' membership changes by more than `tol`: each prototype becomes, variable by
#' variable, the barycenter of all objects weighted by their memberships
#' raised to the fuzzifier `m`; each membership becomes
#' \eqn{u_{ik} = 1 / \sum_j (d_{ik} / d_{ij})^{1/(m-1)}}, with \eqn{d} the
#' weighted squared distance of [wd_distmat()]. An object that coincides with
#' prototypes (at distance zero) shares its membership equally among them.
#'
#' @inheritParams wd_kmeans
#' @param centers The number of clusters, whose first prototypes are that
#'   many distinct objects drawn at random, or a data set of first
#'   prototypes with the distribution-valued columns of `data`.
#' @param m The fuzzifier, a number greater than 1: the larger, the fuzzier.
#' @param iter.max The most prototype updates allowed.
#' @param tol The largest change of a membership at which the iterations
#'   stop.
#' @param nstart With a number for `centers`, how many random starts to try;
#'   the one with the smallest objective is kept.
#' @return An object of class `wd_cmeans`: `membership` (a matrix with a row
#'   per object and a column per cluster, rows summing to 1), `cluster` (each
#'   object's cluster of largest membership), `centers` (a data set of the
#'   prototypes, one row per cluster), `size` (of the clusters in `cluster`),
#'   `objective` (the sum over objects and clusters of membership to the
#'   power `m` times weighted squared distance), `withinss` (its part per
#'   cluster), `totss` and `betweenss`, `iter`, `ifault` (0, or 2 when the
#'   iterations ran out), `m` and `weights`. The prototypes are the
#'   barycenters of the memberships reported, so that `totss`, the
#'   memberships to the power `m` times the squared distances to the overall
#'   barycenter, is `objective + betweenss`, with `betweenss` the squared
#'   distances of the prototypes to the overall barycenter times their
#'   clusters' summed memberships to the power `m`.
#' @references
#' Bezdek, J. C. (1981). *Pattern Recognition with Fuzzy Objective Function
#' Algorithms*. Plenum Press, New York.
#' @seealso [wd_kmeans()] for hard clusters.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_cmeans(regions, centers = 2, weights = c(1 / 10000, 1))
#' fit
#' round(head(fit$membership), 3)
#' @export
wd_cmeans <- function(
  data, centers, m = 2, weights = NULL, iter.max = 100, tol = 1e-6,
  nstart = 1, object_weights = NULL
) {
  input <- cluster_input(data, object_weights)
  weights <- variable_weights(weights, input$variables)
  m <- check_positive_number(m, "m", above = 1)
  iter.max <- check_count(iter.max, "iter.max")
  tol <- check_positive_number(tol, "tol", above = 0)
  nstart <- check_count(nstart, "nstart")
  starts <- first_prototypes(centers, input, nstart)

  fits <- lapply(starts, fuzzy_iterations,
    input = input, weights = weights, m = m, iter.max = iter.max, tol = tol
  )
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "objective"))]]
  if (best$ifault == 2) {
    warn_quorvel(
      "quorvel_warning_convergence",
      sprintf("did not converge in %d iterations", iter.max)
    )
  }
  cmeans_result(best, input, weights, m)
}

fuzzy_iterations <- function(protos, input, weights, m, iter.max, tol) {
  variables <- input$variables
  u <- memberships(assignment_distances(variables, protos, weights), m)
  ifault <- 2L
  for (iter in seq_len(iter.max)) {
    protos <- fuzzy_prototypes(protos, variables, u, m, input$object_weights)
    d <- assignment_distances(variables, protos, weights)
    updated <- memberships(d, m)
    if (max(abs(updated - u)) <= tol) {
      ifault <- 0L
      break
    }
    # The prototypes stay those of the memberships reported, which keeps the
    # sums of squares an exact decomposition.
    if (iter < iter.max) u <- updated
  }
  within <- weigh_objects(u^m * d, input$object_weights)
  list(
    protos = protos, u = u, d = d, iter = iter, ifault = ifault,
    objective = sum(within)
  )
}

# Memberships from squared distances. Ratios to the row's smallest distance
# lie in (0, 1], so the powers neither overflow nor lose the nearest
# prototype; a row with zero distances splits its membership among them.
memberships <- function(d, m) {
  nearest_d <- row_minima(d)
  ratio <- (nearest_d / d)^(1 / (m - 1))
  u <- ratio / rowSums(ratio)
  coincide <- which(nearest_d == 0)
  if (length(coincide) > 0) {
    hits <- d[coincide, , drop = FALSE] == 0
    u[coincide, ] <- hits / rowSums(hits)
  }
  u
}

# Per cluster and variable, the barycenter of all objects weighted by
# membership to the power m (times the object weights). A cluster without
# weight keeps its prototype.
fuzzy_prototypes <- function(protos, variables, u, m, object_weights) {
  mass <- weigh_objects(u^m, object_weights)
  for (j in which(colSums(mass) > 0)) {
    for (v in seq_along(variables)) {
      protos[[v]][[j]] <- barycenter_of(variables[[v]], mass[, j])
    }
  }
  protos
}

cmeans_result <- function(fit, input, weights, m) {
  k <- length(fit$protos[[1]])
  clusters <- as.character(seq_len(k))
  mass <- weigh_objects(fit$u^m, input$object_weights)
  overall <- overall_prototype(input$variables, input$object_weights)
  to_overall <- assignment_distances(input$variables, overall, weights)[, 1]
  centers_to_overall <- native_dist_to_protos(
    fit$protos, overall, weights
  )[, 1]
  withinss <- colSums(mass * fit$d)
  names(withinss) <- NULL
  membership <- fit$u
  dimnames(membership) <- list(input$labels, clusters)
  cluster <- stats::setNames(
    max.col(fit$u, ties.method = "first"), input$labels
  )
  names(weights) <- names(input$variables)
  structure(list(
    membership = membership, cluster = cluster,
    centers = prototype_rows(fit$protos, input$is_frame),
    size = tabulate(cluster, k), objective = fit$objective,
    withinss = withinss, totss = sum(rowSums(mass) * to_overall),
    betweenss = sum(colSums(mass) * centers_to_overall),
    iter = fit$iter, ifault = fit$ifault, m = m, weights = weights
  ), class = "wd_cmeans")
}

#' @export
print.wd_cmeans <- function(x, ...) {
  cat(
    "2-Wasserstein fuzzy c-means with ", length(x$size), " clusters, m = ",
    format(x$m), "; largest memberships give sizes ",
    paste(x$size, collapse = ", "), "\n",
    sep = ""
  )
  cat("\nMemberships:\n")
  print(round(x$membership, 3))
  cat(sprintf(
    "\nObjective: %s (between / total = %.1f %%)\n",
    format(x$objective, digits = 4), 100 * x$betweenss / x$totss
  ))
  invisible(x)
}
