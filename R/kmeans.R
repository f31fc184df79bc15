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
#' @param centers The number of clusters k, whose first prototypes are k
#'   distinct objects drawn at random, or a data set of first prototypes with
#'   the distribution-valued columns of `data`.
#' @param weights The weights of the distribution-valued variables, as
#'   [wd_weights()] takes them: `NULL` for a weight of 1 each;
#'   `"standardize"` (or `"standardise"`) for the inverse of each variable's
#'   Fréchet variance, so that every variable counts alike; or non-negative
#'   finite numbers, one per distribution-valued column, matched by name when
#'   named and taken in column order otherwise.
#' @param iter.max The most iterations allowed.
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
#' @return An object of class `wd_kmeans`, shaped like [stats::kmeans()]'s
#'   result: `cluster` (named by object), `centers` (a data set of the
#'   prototypes, one row per cluster), `totss`, `withinss`, `tot.withinss`,
#'   `betweenss`, `size`, `iter` and `ifault` (0, or 2 when the iterations
#'   ran out), and `weights`: the weights of the variables the sums use, a
#'   vector, or with `adaptive = "cluster"` a matrix with a row per cluster.
#'   Sums are of weighted squared distances, and `totss` is the sum of
#'   `tot.withinss` and `betweenss`, the weighted squared distances of the
#'   prototypes to the overall barycenter times their clusters' sizes (or
#'   weights).
#' Objects that cannot change cluster, by the triangle inequality (Elkan,
#' 2003), keep it without their distances being computed again; the
#' clusters, prototypes and sums are those of the plain iterations.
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
  data, centers, weights = NULL, iter.max = 20, nstart = 1,
  adaptive = c("none", "global", "cluster"), object_weights = NULL
) {
  input <- cluster_input(data, object_weights)
  weights <- variable_weights(weights, input$variables)
  iter.max <- check_count(iter.max, "iter.max")
  nstart <- check_count(nstart, "nstart")
  adaptive <- check_choice(adaptive, c("none", "global", "cluster"), "adaptive")
  starts <- first_prototypes(centers, input, nstart)

  fits <- lapply(starts, lloyd,
    input = input, weights = weights, iter.max = iter.max,
    adaptive = adaptive
  )
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "tot.withinss"))]]
  if (best$ifault == 2) {
    warn_quorvel(
      "quorvel_warning_convergence",
      sprintf("did not converge in %d iterations", iter.max)
    )
  }
  kmeans_result(best, input)
}

# Lloyd's iterations, with adaptive weights if asked. Elkan's bounds (an
# upper bound on each object's distance to its own prototype, a lower bound
# on its distance to every other, both moved by how far the prototypes moved
# and stretched by how much the weights changed, and half the distances
# between prototypes while one metric serves them all) spare every distance
# that cannot change a cluster, and a prototype whose cluster kept its
# objects is not rebuilt. What may change a cluster is computed exactly, so
# the clusters, prototypes, weights and sums are those of the iterations
# over all distances.
lloyd <- function(protos, input, weights, iter.max, adaptive) {
  variables <- input$variables
  k <- length(protos[[1]])
  norms <- if (adaptive != "none") second_moments(variables)
  cluster <- integer()
  state <- NULL
  moved <- NULL
  for (iter in seq_len(iter.max)) {
    state <- bounded_assignment(state, variables, protos, weights, moved)
    previous <- cluster
    cluster <- state$cluster
    if (identical(cluster, previous)) {
      return(lloyd_fit(protos, cluster, weights, iter - 1L, 0L, input, state))
    }
    changed <- changed_clusters(cluster, previous, k)
    rebuilt <- cluster_prototypes(
      protos, variables, cluster, input$object_weights, changed
    )
    if (adaptive != "none") {
      updated <- adaptive_weights(
        variables, rebuilt, cluster, input$object_weights, adaptive, norms
      )
      state <- stretch_bounds(state, weights, updated, k)
      weights <- updated
    }
    moved <- prototype_moves(protos, rebuilt, changed, weights)
    protos <- rebuilt
  }
  state <- bounded_assignment(state, variables, protos, weights, moved)
  converged <- identical(state$cluster, cluster)
  if (!converged) state <- NULL
  lloyd_fit(
    protos, cluster, weights, iter.max, if (converged) 0L else 2L, input,
    state
  )
}

# Bounds on distances in the weights `old` turned into bounds in the weights
# `new`: a distance grows at most by the square root of the largest ratio of
# the weights of its prototype, and shrinks at most by the smallest. With a
# weight growing from zero nothing is bounded, and everything is computed.
stretch_bounds <- function(state, old, new, k) {
  as_rows <- function(w) if (is.matrix(w)) w else matrix(w, k, length(w), TRUE)
  ratio <- as_rows(new) / as_rows(old)
  ratio[is.nan(ratio)] <- 1
  if (any(!is.finite(ratio))) {
    return(NULL)
  }
  grow <- sqrt(apply(ratio, 1, max))
  shrink <- sqrt(apply(ratio, 1, min))
  n <- length(state$cluster)
  state$upper <- state$upper * grow[state$cluster]
  state$lower <- state$lower * rep(shrink, each = n)
  state$scale <- state$scale * max(grow)
  state$tight <- state$tight & grow[state$cluster] == 1 &
    shrink[state$cluster] == 1
  state
}

# The nearest prototype of every object, with the bounds (on distances, not
# squared) that certify it. A distance is computed only where the bounds
# fail to separate the object's prototype from another by more than the
# rounding of the native sums could blur.
bounded_assignment <- function(state, variables, protos, weights, moved) {
  if (is.null(state)) {
    d <- assignment_distances(variables, protos, weights)
    cluster <- nearest(d)
    lower <- sqrt(d)
    own <- d[cbind(seq_along(cluster), cluster)]
    return(list(
      cluster = cluster, upper = sqrt(own), lower = lower, own = own,
      tight = rep(TRUE, length(own)), scale = max(lower)
    ))
  }
  cluster <- state$cluster
  n <- length(cluster)
  k <- length(moved)
  scale <- state$scale + max(moved)
  # Native sums are exact to about 1e-13 relative; this margin is far wider.
  slack <- 1e-9 * scale
  upper <- state$upper + moved[cluster]
  # The exact distances of objects whose prototype stayed still still hold.
  tight <- state$tight & moved[cluster] == 0
  own_sq <- state$own
  lower <- pmax(state$lower - rep(moved, each = n), 0)
  # Half the distance between two prototypes bounds only in one metric.
  half_gaps <- if (is.matrix(weights)) {
    matrix(0, k, k)
  } else {
    sqrt(native_dist_to_protos(protos, protos, weights)) / 2
  }
  open_pairs <- function(rows) {
    reach <- upper[rows] + slack
    open <- reach >= lower[rows, , drop = FALSE] &
      reach >= half_gaps[cluster[rows], , drop = FALSE]
    open[cbind(seq_along(rows), cluster[rows])] <- FALSE
    open
  }
  rows <- which(rowSums(open_pairs(seq_len(n))) > 0)
  if (length(rows) > 0) {
    # The exact distance to the own prototype first: it settles many rows.
    loose <- rows[!tight[rows]]
    own_sq[loose] <- own_distances(
      lapply(variables, `[`, loose), protos, cluster[loose], weights
    )
    exact <- matrix(Inf, length(rows), k)
    own <- cbind(seq_along(rows), cluster[rows])
    exact[own] <- own_sq[rows]
    upper[rows] <- sqrt(exact[own])
    lower[cbind(rows, cluster[rows])] <- upper[rows]
    open <- open_pairs(rows)
    for (j in which(colSums(open) > 0)) {
      needed <- which(open[, j])
      exact[needed, j] <- assignment_distances(
        lapply(variables, `[`, rows[needed]), lapply(protos, `[`, j),
        prototype_weights(weights, j)
      )
      lower[rows[needed], j] <- sqrt(exact[needed, j])
    }
    cluster[rows] <- nearest(exact)
    own_sq[rows] <- exact[cbind(seq_along(rows), cluster[rows])]
    upper[rows] <- sqrt(own_sq[rows])
    tight[rows] <- TRUE
  }
  list(
    cluster = cluster, upper = upper, lower = lower, own = own_sq,
    tight = tight, scale = scale
  )
}

# The clusters that gained or lost an object (all of them at the start).
changed_clusters <- function(cluster, previous, k) {
  if (length(previous) == 0) {
    return(rep(TRUE, k))
  }
  moving <- cluster != previous
  seq_len(k) %in% c(cluster[moving], previous[moving])
}

# How far each prototype moved, in the weighted distance (not squared).
prototype_moves <- function(old, new, changed, weights) {
  moved <- numeric(length(changed))
  for (j in which(changed)) {
    moved[j] <- sqrt(assignment_distances(
      lapply(old, `[`, j), lapply(new, `[`, j), prototype_weights(weights, j)
    ))
  }
  moved
}

# `known`, from the bounded iterations, holds the exact distances of the
# objects to their own prototypes where they are still exact.
lloyd_fit <- function(protos, cluster, weights, iter, ifault, input,
                      known = NULL) {
  if (is.null(known)) {
    own <- own_distances(input$variables, protos, cluster, weights)
  } else {
    own <- known$own
    loose <- which(!known$tight)
    own[loose] <- own_distances(
      lapply(input$variables, `[`, loose), protos, cluster[loose], weights
    )
  }
  list(
    protos = protos, own = own, cluster = cluster, weights = weights,
    iter = iter, ifault = ifault,
    tot.withinss = sum(weigh_objects(own, input$object_weights))
  )
}

# Every object's weighted squared distance to its own prototype, the same
# numbers as the entries of the full matrix.
own_distances <- function(variables, protos, cluster, weights) {
  own <- numeric(length(cluster))
  for (j in unique(cluster)) {
    members <- which(cluster == j)
    own[members] <- assignment_distances(
      lapply(variables, `[`, members), lapply(protos, `[`, j),
      prototype_weights(weights, j)
    )
  }
  own
}

# The weights of prototype j's distances, as assignment_distances() takes
# them.
prototype_weights <- function(weights, j) {
  if (is.matrix(weights)) weights[j, , drop = FALSE] else weights
}

weigh_objects <- function(x, object_weights) {
  if (is.null(object_weights)) x else object_weights * x
}

# The index of the nearest prototype of every object; ties go to the first.
nearest <- function(d) max.col(-d, ties.method = "first")

kmeans_result <- function(fit, input) {
  k <- length(fit$protos[[1]])
  within <- weigh_objects(fit$own, input$object_weights)
  withinss <- cluster_sums(within, fit$cluster, k)
  overall <- overall_prototype(input$variables, input$object_weights)
  totss <- total_ss(input, overall, fit$weights, fit$cluster)
  weights <- fit$weights
  if (is.matrix(weights)) {
    dimnames(weights) <- list(as.character(seq_len(k)), names(input$variables))
  } else {
    names(weights) <- names(input$variables)
  }
  structure(list(
    cluster = stats::setNames(fit$cluster, input$labels),
    centers = prototype_rows(fit$protos, input$is_frame), totss = totss,
    withinss = withinss, tot.withinss = sum(withinss),
    betweenss = totss - sum(withinss), size = tabulate(fit$cluster, k),
    iter = fit$iter, ifault = fit$ifault, weights = weights,
    object_weights = input$object_weights
  ), class = "wd_kmeans")
}

# The weighted squared distances of the objects to the overall barycenter,
# each object weighed with its cluster's variable weights.
total_ss <- function(input, overall, weights, cluster) {
  if (is.matrix(weights)) {
    per_variable <- variable_distances(input$variables, overall)
    to_overall <- 0
    for (v in seq_along(per_variable)) {
      to_overall <- to_overall + weights[cluster, v] * per_variable[[v]][, 1]
    }
  } else {
    to_overall <- assignment_distances(input$variables, overall, weights)[, 1]
  }
  w <- input$object_weights
  sum(if (is.null(w)) to_overall else w * to_overall)
}

# Weights of the variables inversely proportional to their within-cluster
# dispersion, multiplying to one: a vector, or a k x V matrix per cluster.
adaptive_weights <- function(variables, protos, cluster, object_weights,
                             adaptive, norms) {
  k <- length(protos[[1]])
  per_variable <- function(f) {
    matrix(vapply(seq_along(variables), f, numeric(k)), nrow = k)
  }
  dispersion <- per_variable(function(v) {
    own <- own_distances(variables[v], protos[v], cluster, 1)
    cluster_sums(weigh_objects(own, object_weights), cluster, k)
  })
  scale <- per_variable(function(v) {
    cluster_sums(weigh_objects(norms[[v]], object_weights), cluster, k)
  })
  count <- tabulate(cluster, k)
  if (adaptive == "global") {
    total <- colSums(dispersion)
    return(balanced_weights(
      total, negligible(total, sum(count), colSums(scale))
    ))
  }
  out <- dispersion
  for (j in seq_len(k)) {
    out[j, ] <- balanced_weights(
      dispersion[j, ], negligible(dispersion[j, ], count[j], scale[j, ])
    )
  }
  out
}

# Whether a dispersion is no more than the rounding of barycenters of
# `count` objects could leave in distributions of second moments `scale`
# (identical distributions average to themselves only up to rounding).
negligible <- function(dispersion, count, scale) {
  dispersion <= (4 * count * .Machine$double.eps)^2 * scale
}

# Each variable's second moment, the squared distance to a point mass at 0:
# the scale against which a dispersion counts as none.
second_moments <- function(variables) {
  origin <- list(new_wd_set(list(new_wd_distribution(0, 1))))
  lapply(variables, function(s) assignment_distances(list(s), origin, 1)[, 1])
}

# lambda_v = (prod_h D_h)^(1 / V) / D_v over the variables of some
# dispersion, through logarithms so that the product neither overflows nor
# underflows; a variable without dispersion keeps a weight of 1.
balanced_weights <- function(dispersion, none) {
  out <- rep(1, length(dispersion))
  some <- !none
  if (any(some)) {
    logs <- log(dispersion[some])
    out[some] <- exp(mean(logs) - logs)
  }
  out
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
  protos <- prototype_variables(object$centers)
  fitted_input <- list(
    variables = protos, is_frame = is.data.frame(object$centers)
  )
  variables <- matching_variables(newdata, fitted_input, "newdata")
  d <- assignment_distances(variables, protos, object$weights)
  stats::setNames(nearest(d), names(variables[[1]]))
}

#' @rdname predict.wd_kmeans
#' @importFrom stats fitted
#' @export
fitted.wd_kmeans <- function(object, method = c("centers", "classes"), ...) {
  method <- check_choice(method, c("centers", "classes"), "method")
  if (method == "classes") {
    return(object$cluster)
  }
  labels <- names(object$cluster)
  rows <- lapply(prototype_variables(object$centers), function(s) {
    new_wd_set(stats::setNames(unclass(s)[object$cluster], labels))
  })
  if (!is.data.frame(object$centers)) {
    return(rows[[1]])
  }
  structure(rows,
    class = c("wd_data", "data.frame"),
    row.names = if (is.null(labels)) seq_along(object$cluster) else labels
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
  cat("\nWeights of the variables:\n")
  print(x$weights)
  invisible(x)
}
