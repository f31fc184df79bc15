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
#' As [wd_kmeans()] does, the iterations take the computation expected to
#' cost less (see "Computation" in [wd_kmeans()]). From the matrix of squared
#' distances between objects (`path = "matrix"`), a prototype is the
#' barycenter of all objects, and its squared distances to them follow from
#' that matrix and the memberships by one matrix product, so no prototype is
#' built until the end; each iteration costs n^2 k. With explicit
#' prototypes (`"grid"`, `"prototypes"`), every iteration builds them: each
#' spans the supports of all objects, so this suits many objects of few
#' distinct sizes. With equal object weights, either computation starts
#' from the prototypes of the memberships that the same iterations reach on
#' 100 quantiles per variable (`"grid_matrix"`, `"grid"`). With explicit
#' prototypes, the exact distances then correct the grid's: the memberships
#' are iterated on the grid with each distance shifted by the difference
#' between the exact distance and the grid's at the last exact measurement,
#' and measured exactly again where they settle, so that four or five exact
#' measurements reach the exact fixed point where the plain iterations take
#' tens (a step that would raise the exact objective is replaced by the
#' plain one). On the matrix, whose measurements cost less, the exact
#' iterations after the grid are extrapolated every two steps (Varadhan and
#' Roland's squared iterations), each extrapolation kept only where it
#' lowers the exact objective no less than the plain step, as are the
#' iterations on the grid. The iterations stop as before, when the
#' memberships of the exact distances differ from the memberships by at
#' most `tol`, and `iter` counts the exact measurements. On the union grid
#' (`"grid_union"`, `"union"`, see [wd_kmeans()]), taken in place of the
#' explicit prototypes, the prototypes of every iteration are one sparse
#' product and the distances another: the extrapolated iterations run there
#' from the grid's memberships (settled to 1e-4) until they settle a tenth
#' finer than `tol`; then the prototypes are built as exact barycenters, the
#' objects are measured against them exactly, and the loop stops where the
#' memberships of those exact distances differ from the memberships by at
#' most `tol` (otherwise the exact iterations go on); `iter` counts the
#' iterations on the cells and the exact measurements. Where every object
#' steps at the same cumulative probabilities (`"shared_grid"`, see [wd_kmeans()]), the
#' iterations run on the objects' exact coordinates on those cells. Before
#' this version the matrix was taken whenever it fitted in memory;
#' `options(QUORVEL.cluster_path = "matrix")` makes that choice again, and
#' gives the earlier results bit for bit with the same arguments.
#'
#' @inheritParams wd_kmeans
#' @param centers The number of clusters, whose first prototypes are that
#'   many distinct objects drawn at random (among the distinct objects, as in
#'   [wd_kmeans()]), or a data set of first prototypes with the
#'   distribution-valued columns of `data`.
#' @param m The fuzzifier, a number greater than 1: the larger, the fuzzier.
#' @param iter.max The most prototype updates allowed. The default was 100
#'   before this version; fuzzy iterations converge linearly, and on data of
#'   a few thousand objects 100 often stopped short of `tol`.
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
#'   iterations ran out, with a warning), `m`, `tol`, `weights` and `path`
#'   (the computation taken, as in [wd_kmeans()]). The
#'   prototypes are the barycenters of the memberships reported, so that
#'   `totss`, the memberships to the power `m` times the squared distances to
#'   the overall barycenter, is `objective + betweenss`, with `betweenss`
#'   the squared distances of the prototypes to the overall barycenter times
#'   their clusters' summed memberships to the power `m`.
#' @references
#' Bezdek, J. C. (1981). *Pattern Recognition with Fuzzy Objective Function
#' Algorithms*. Plenum Press, New York.
#'
#' Varadhan, R. and Roland, C. (2008). Simple and globally convergent
#' methods for accelerating the convergence of any EM algorithm.
#' *Scandinavian Journal of Statistics*, 35(2), 335--353.
#' @section Order of the arguments: `wd_cmeans()` takes its arguments in
#'   [wd_kmeans()]'s order (`data, centers, weights, iter.max, nstart`, then
#'   `m, tol, object_weights`). Calls in the earlier order (`data, centers,
#'   m, weights, iter.max, tol, nstart`) that give a single number in the
#'   third place without naming it are still read that way, with a message
#'   of class `quorvel_message_deprecated`; naming the arguments silences it.
#' @seealso [wd_kmeans()] for hard clusters, [predict.wd_cmeans()].
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_cmeans(regions, centers = 2, weights = c(1 / 10000, 1))
#' fit
#' round(head(fit$membership), 3)
#' @export
wd_cmeans <- function(
  data, centers, weights = NULL, iter.max = 300, nstart = 1, m = 2,
  tol = 1e-6, object_weights = NULL
) {
  legacy <- legacy_cmeans_arguments(sys.call(), environment())
  if (!is.null(legacy)) {
    list2env(legacy, environment())
  }
  input <- cluster_input(data, object_weights)
  weights <- variable_weights(weights, input$variables)
  m <- check_positive_number(m, "m", above = 1)
  iter.max <- check_count(iter.max, "iter.max")
  tol <- check_positive_number(tol, "tol", above = 0)
  nstart <- check_count(nstart, "nstart")
  starts <- first_prototypes(centers, input, nstart)
  progress <- cluster_progress(1 + length(starts) * iter.max)
  k <- start_size(starts[[1]])
  seeded <- is.null(input$object_weights)
  name <- if (seeded && is.numeric(starts[[1]]) && on_shared_grid(input)) {
    "shared_grid"
  } else {
    cluster_path(input, 1, k, length(starts), seeded = seeded, fuzzy = TRUE)
  }
  path <- cmeans_path(name, input, weights, m, iter.max, tol, progress)
  fits <- lapply(starts, path$run)
  best <- fits[[which.min(vapply(fits, `[[`, numeric(1), "objective"))]]
  if (best$ifault == 2) {
    warn_quorvel(
      "quorvel_warning_convergence",
      sprintf("did not converge in %s", iterations(iter.max))
    )
  }
  cmeans_result(path$finish(best), input, weights, m, tol, name)
}

# The iterations of the path chosen by its cost: on a shared grid, on the
# n x n matrix (from drawn starts, or from the grid's solution), or with
# explicit prototypes.
cmeans_path <- function(name, input, weights, m, iter.max, tol, progress) {
  if (name == "shared_grid") {
    progress(amount = 0, message = "shared grid")
    return(explicit_cmeans(
      input, weights, m, iter.max, tol, progress,
      seeded = TRUE, grid = shared_grid(input$variables, weights)
    ))
  }
  if (name %in% c("union", "grid_union")) {
    progress(amount = 0, message = "union grid")
    return(cells_cmeans(
      input, weights, m, iter.max, tol, progress,
      seeded = name == "grid_union"
    ))
  }
  if (name %in% c("matrix", "grid_matrix")) {
    return(pairwise_cmeans(
      input, weights, m, iter.max, tol, progress,
      seeded = name == "grid_matrix"
    ))
  }
  progress(amount = 0, message = "explicit prototypes")
  explicit_cmeans(
    input, weights, m, iter.max, tol, progress,
    seeded = name == "grid"
  )
}

# Calls written for the earlier order of the arguments (data, centers, m,
# weights, iter.max, tol, nstart): a single number in the third place, given
# without its name, is that order's fuzzifier `m`, and cannot be the weights
# of the variables (with one variable, a weight does not change the
# memberships at all). The unnamed arguments are then matched as that order
# matched them, with a message; NULL when the call is in today's order.
legacy_cmeans_arguments <- function(call, env) {
  formal <- c(
    "data", "centers", "weights", "iter.max", "nstart", "m", "tol",
    "object_weights"
  )
  earlier <- c(
    "data", "centers", "m", "weights", "iter.max", "tol", "nstart",
    "object_weights"
  )
  given <- as.list(call)[-1]
  tags <- if (is.null(names(given))) rep("", length(given)) else names(given)
  named <- formal[pmatch(tags[tags != ""], formal, duplicates.ok = TRUE)]
  unnamed <- sum(tags == "")
  today <- utils::head(setdiff(formal, named), unnamed)
  if (!"weights" %in% today) {
    return(NULL)
  }
  value <- get("weights", envir = env)
  if (!is.numeric(value) || length(value) != 1) {
    return(NULL)
  }
  then <- utils::head(setdiff(earlier, named), unnamed)
  values <- mget(today, envir = env)
  inform_quorvel(
    "quorvel_message_deprecated",
    "wd_cmeans() takes its arguments in wd_kmeans()'s order now (data, ",
    "centers, weights, iter.max, nstart, m, tol); the unnamed arguments ",
    "were read in the earlier order (data, centers, m, weights, iter.max, ",
    "tol, nstart). Name them, as in `m = ", format(value), "`, to keep ",
    "this call working."
  )
  out <- stats::setNames(values, then)
  # Arguments of today's order left unfilled return to their defaults.
  defaults <- formals(wd_cmeans)
  for (name in setdiff(today, then)) out[name] <- list(eval(defaults[[name]]))
  out
}

# Fuzzy c-means from the squared distance matrix (see R/cluster-pairwise.R): the
# prototypes of an iteration are the barycenters of all objects weighted by
# their memberships to the power m, measured through one product of the
# matrix with those weights, and built once at the end.
pairwise_cmeans <- function(input, weights, m, iter.max, tol, progress,
                            seeded = FALSE) {
  variables <- input$variables
  grid <- if (seeded) quantile_grid(variables, weights)
  raw <- if (is.null(input$object_weights)) {
    rep(1, input$n)
  } else {
    input$object_weights
  }
  a <- normalise_weights(raw)
  total <- sum(raw)
  mats <- pairwise_matrices(variables, weights, FALSE, progress)

  measure <- pairwise_fuzzy_measure(mats, a, m)

  run <- function(start) {
    d <- if (is.numeric(start)) {
      mats[[1]][, start, drop = FALSE]
    } else {
      assignment_distances(variables, start, weights)
    }
    state <- list(d = d)
    fit <- if (seeded) {
      # From the prototypes of the memberships reached on the grid.
      u <- grid_cmeans_memberships(
        grid, grid_start(grid, start, weights), m, iter.max, tol
      )
      accelerated_fuzzy_loop(
        measure(state, u), u, measure, m, iter.max, tol, progress
      )
    } else {
      fuzzy_loop(state, measure, m, iter.max, tol, progress)
    }
    parts <- fit$state$parts
    within <- ifelse(parts$total > 0, parts$within, 0)
    c(fit[c("u", "iter", "ifault")], list(
      start = start, mass = fit$u^m * a, withinss = total * within,
      objective = total * sum(within)
    ))
  }

  finish <- function(fit) {
    fit$protos <- fuzzy_prototypes(
      start_prototypes(fit$start, variables), variables, fit$u, m, raw
    )
    pairwise_fuzzy_sums(fit, mats, a, total)
  }

  list(run = run, finish = finish)
}

# How a start's state on the matrix follows new memberships: its state is
# the distances to its prototypes and the parts of the last product (the
# sums of squares of the barycenters); a cluster of no mass keeps its last
# distances.
pairwise_fuzzy_measure <- function(mats, a, m) {
  function(state, u) {
    mass <- u^m * a
    state$parts <- barycenter_distances(pairwise_sums(mats, mass)[[1]], mass)
    held <- state$parts$total > 0
    state$d[, held] <- state$parts$d[, held]
    state
  }
}

# The total and between-cluster sums of squares of a fit on the matrix, from
# the sums of squared distances to the overall barycenter (objects of
# normalised weights `a`, `total` their raw sum).
pairwise_fuzzy_sums <- function(fit, mats, a, total) {
  overall <- pairwise_overall(mats, a)[[1]]
  to_overall <- pmax(overall$sums - overall$inertia, 0)
  mass <- fit$mass
  between <- colSums(mass * overall$sums) - fit$withinss / total -
    colSums(mass) * overall$inertia
  fit$totss <- total * sum(rowSums(mass) * to_overall)
  fit$betweenss <- total * sum(pmax(between, 0))
  fit$mass <- NULL
  fit
}

# Fuzzy c-means with explicit prototypes, for data sets whose distance
# matrix does not fit in memory.
#
# With `grid`, the objects' exact coordinates where they share one grid
# (shared_grid()), the iterations run on those: the distances to the
# barycenters of memberships are sums over its cells, and the prototypes
# are built once, at the end.
explicit_cmeans <- function(input, weights, m, iter.max, tol, progress,
                            seeded = FALSE, grid = NULL) {
  shared <- !is.null(grid)
  if (seeded && !shared) grid <- quantile_grid(input$variables, weights)
  plain <- if (shared) input else plain_input(input)
  variables <- plain$variables
  # Each variable's split, as native_barycenter() takes it.
  lists <- Map(
    function(x, cdf) list(x = x, cdf = cdf), plain$lists$X, plain$lists$CDF
  )
  measure <- fuzzy_measure(shared, grid, m, plain, weights, lists,
    input$object_weights)

  run <- function(start) {
    protos <- start_prototypes(start, variables)
    state <- list(protos = protos)
    fit <- if (seeded) {
      u <- grid_cmeans_memberships(
        grid, grid_start(grid, start, weights), m, iter.max, tol
      )
      corrected_fuzzy_loop(
        measure(state, u), u, measure, grid, m, iter.max, tol, progress
      )
    } else {
      state$d <- assignment_distances(variables, protos, weights)
      fuzzy_loop(state, measure, m, iter.max, tol, progress)
    }
    d <- fit$state$d
    within <- colSums(weigh_objects(fit$u^m * d, input$object_weights))
    if (shared) {
      fit$state$protos <- Map(shared_means, variables, list(fit$u^m), protos)
    }
    c(fit[c("u", "iter", "ifault")], list(
      protos = fit$state$protos, withinss = unname(within),
      objective = sum(within)
    ))
  }

  finish <- function(fit) {
    fuzzy_sums_of_squares(fit, shared, grid, m, variables, weights,
      input$object_weights)
  }

  list(run = run, finish = finish)
}

# How a start's state (its prototypes and the distances to them) follows
# new memberships: on a shared grid the distances alone, from the grid's
# rows; otherwise exact prototypes, then the distances to them.
fuzzy_measure <- function(shared, grid, m, plain, weights, lists,
                          object_weights) {
  variables <- plain$variables
  if (shared) {
    across <- t(grid)
    return(function(state, u) {
      state$d <- shared_fuzzy_distances(grid, u, m, across)
      state
    })
  }
  function(state, u) {
    state$protos <- fuzzy_prototypes(
      state$protos, variables, u, m, object_weights, lists
    )
    state$d <- assignment_distances(
      variables, state$protos, weights, plain$lists
    )
    state
  }
}

# The total and between-cluster sums of squares of a fit, weighted by the
# memberships to the power m.
fuzzy_sums_of_squares <- function(fit, shared, grid, m, variables, weights,
                                  object_weights) {
  mass <- weigh_objects(fit$u^m, object_weights)
  if (shared) {
    # The shared grid is centred on the overall barycenter.
    centers <- crossprod(mass, grid) / colSums(mass)
    fit$totss <- sum(rowSums(mass) * rowSums(grid^2))
    fit$betweenss <- sum(colSums(mass) * rowSums(centers^2))
    return(fit)
  }
  overall <- overall_prototype(variables, object_weights)
  to_overall <- assignment_distances(variables, overall, weights)[, 1]
  centers_to_overall <- native_dist_to_protos(
    fit$protos, overall, weights
  )[, 1]
  fit$totss <- sum(rowSums(mass) * to_overall)
  fit$betweenss <- sum(colSums(mass) * centers_to_overall)
  fit
}

# Per cluster and variable, the barycenter of all objects weighted by
# membership to the power m (times the object weights). A cluster without
# weight keeps its prototype.
# `lists`, the variables split by set_lists() once, spares the split at
# every iteration.
fuzzy_prototypes <- function(protos, variables, u, m, object_weights,
                             lists = lapply(variables, set_lists)) {
  mass <- weigh_objects(u^m, object_weights)
  for (j in which(colSums(mass) > 0)) {
    for (v in seq_along(variables)) {
      out <- native_barycenter(
        NULL, normalise_weights(mass[, j]), lists[[v]]
      )
      protos[[v]][[j]] <- new_wd_distribution(out$x, out$cdf)
    }
  }
  protos
}

cmeans_result <- function(fit, input, weights, m, tol, path) {
  k <- length(fit$protos[[1]])
  clusters <- as.character(seq_len(k))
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
    withinss = fit$withinss, totss = fit$totss, betweenss = fit$betweenss,
    iter = fit$iter, ifault = fit$ifault, m = m, tol = tol, weights = weights,
    path = path
  ), class = "wd_cmeans")
}

#' Memberships of new objects, and fitted prototypes of a fuzzy clustering
#'
#' `predict()` gives each object of `newdata` its memberships of the fit's
#' clusters, from its weighted squared distances to the prototypes and the
#' fit's fuzzifier `m`, as the iterations define them; or the cluster of its
#' largest membership. `fitted()` gives, for the fitted objects, the
#' prototype of the cluster of largest membership, that cluster, or the
#' memberships.
#'
#' @param object A fit of [wd_cmeans()].
#' @param newdata A data set with the distribution-valued columns of the
#'   data that was clustered (a [wd_set] if that was one). If missing, the
#'   fitted objects' memberships or clusters are returned.
#' @param type `"memberships"` for a matrix with a row per object and a
#'   column per cluster, rows summing to 1; `"classes"` for the cluster of
#'   largest membership, named by object.
#' @param method `"centers"` for each object's prototype (that of its
#'   cluster of largest membership): a data set with one row per object (a
#'   set, for a fit of a set), named by object; `"classes"` for each object's
#'   cluster, as in `object$cluster`; or `"memberships"`, as in
#'   `object$membership`.
#' @param ... Unused.
#' @return See `type` and `method`.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_cmeans(regions[-1, ], centers = 2, weights = c(1 / 10000, 1))
#' predict(fit, regions[1, ])
#' predict(fit, regions[1, ], type = "classes")
#' head(fitted(fit, "classes"))
#' @export
predict.wd_cmeans <- function(object, newdata,
                              type = c("memberships", "classes"), ...) {
  type <- check_choice(type, c("memberships", "classes"), "type")
  if (missing(newdata)) {
    return(if (type == "classes") object$cluster else object$membership)
  }
  d <- distances_to_fit(object, newdata)
  u <- memberships(d, object$m)
  dimnames(u) <- list(rownames(d), as.character(seq_len(ncol(u))))
  if (type == "classes") {
    return(stats::setNames(max.col(u, ties.method = "first"), rownames(d)))
  }
  u
}

#' @rdname predict.wd_cmeans
#' @export
fitted.wd_cmeans <- function(object,
                             method = c("centers", "classes", "memberships"),
                             ...) {
  method <- check_choice(
    method, c("centers", "classes", "memberships"), "method"
  )
  switch(method,
    classes = object$cluster,
    memberships = object$membership,
    centers = prototype_of_objects(object$centers, object$cluster)
  )
}

#' @export
print.wd_cmeans <- function(x, ...) {
  k <- length(x$size)
  cat(
    "2-Wasserstein fuzzy c-means with ", k, " clusters, m = ", format(x$m),
    ", on ", count_label(nrow(x$membership)), " objects\n",
    sep = ""
  )
  cat(if (x$ifault == 0) {
    sprintf(
      "Converged in %s (memberships changing by at most %s).\n",
      iterations(x$iter), format(x$tol)
    )
  } else {
    sprintf(
      "Did not converge in %s (tolerance %s).\n", iterations(x$iter),
      format(x$tol)
    )
  })
  cat(sub("clusters", "memberships", cluster_path_note(x$path)))
  largest <- apply(x$membership, 1, max)
  typical <- most_typical(x$membership)
  cat("\nClusters (objects by largest membership):\n")
  cat(sprintf(
    "  %s: %s %s, summed membership %s; most typical: %s\n",
    colnames(x$membership), count_label(x$size),
    ifelse(x$size == 1, "object", "objects"),
    format(colSums(x$membership), digits = 3), typical
  ), sep = "")
  cat(
    "\nLargest membership of each object: ",
    paste(
      c("min", "median", "max"),
      format(stats::quantile(largest, c(0, 0.5, 1), names = FALSE), digits = 2),
      collapse = ", "
    ),
    "\n",
    sep = ""
  )
  cat(sprintf(
    "Objective: %s (between / total = %.1f %%)\n",
    format(x$objective, digits = 4), 100 * x$betweenss / x$totss
  ))
  invisible(x)
}

# Each cluster's three most typical objects, by membership: "name (0.97),
# ...".
most_typical <- function(membership) {
  labels <- rownames(membership)
  vapply(seq_len(ncol(membership)), function(j) {
    top <- utils::head(order(membership[, j], decreasing = TRUE), 3)
    paste(sprintf(
      "%s (%.2f)", if (is.null(labels)) top else labels[top],
      membership[top, j]
    ), collapse = ", ")
  }, character(1))
}
