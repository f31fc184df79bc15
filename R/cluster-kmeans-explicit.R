# k-means with explicit prototypes, for data sets whose distance matrix does
# not fit in memory: every iteration builds the prototypes of the clusters
# that changed and measures the objects against them.

# `grid`, the objects' exact coordinates where they share one grid
# (shared_grid()), takes the place of the grid of quantiles.
explicit_kmeans <- function(input, weights, adaptive, iter.max, progress,
                            seeded = FALSE, grid = NULL) {
  norms <- if (adaptive != "none") second_moments(input$variables)
  if (seeded && is.null(grid)) grid <- quantile_grid(input$variables, weights)
  plain <- plain_input(input)
  list(
    run = function(start) {
      protos <- start_prototypes(start, input$variables)
      if (seeded) {
        cluster <- grid_kmeans_clusters(grid, grid_start(grid, start, weights))
        if (!is.null(cluster)) {
          protos <- cluster_prototypes(
            protos, plain$variables, cluster, NULL, lists = plain$lists
          )
          if (adaptive == "none" && !is.matrix(weights)) {
            return(corrected_lloyd(
              protos, cluster, plain, weights, grid, iter.max, progress
            ))
          }
        }
      }
      lloyd(protos, plain, weights, iter.max, adaptive, norms, progress)
    },
    finish = function(fit) {
      fit$totss <- if (seeded) {
        between_plus_within(fit)
      } else {
        overall <- overall_prototype(input$variables, input$object_weights)
        total_ss(input, overall, fit$weights, fit$cluster)
      }
      fit
    }
  )
}

# The total sum of squares as the within-cluster sums plus the prototypes'
# squared distances to the overall barycenter times their clusters' sizes:
# the prototypes are the barycenters of their clusters, so the two parts add
# up to the objects' squared distances to the overall barycenter, and both
# are sums of non-negative terms. The overall barycenter is that of the
# prototypes weighted by their clusters' sizes (quantile functions average
# alike in one step or two), so that it merges k supports, not n. (Equal
# object weights only, as on the grid path.)
between_plus_within <- function(fit) {
  k <- length(fit$protos[[1]])
  sizes <- tabulate(fit$cluster, k)
  held <- which(sizes > 0)
  held_protos <- subset_objects(fit$protos, held)
  overall <- overall_prototype(held_protos, sizes[held])
  to_overall <- native_dist_to_protos(held_protos, overall, fit$weights)[, 1]
  sum(fit$withinss) + sum(sizes[held] * to_overall)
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
lloyd <- function(protos, input, weights, iter.max, adaptive, norms,
                  progress) {
  variables <- input$variables
  k <- length(protos[[1]])
  cluster <- integer()
  state <- NULL
  moved <- NULL
  for (iter in seq_len(iter.max)) {
    state <- bounded_assignment(
      state, variables, protos, weights, moved, input$lists
    )
    previous <- cluster
    cluster <- state$cluster
    if (identical(cluster, previous)) {
      progress(amount = iter.max - iter + 1)
      return(lloyd_fit(protos, cluster, weights, iter - 1L, 0L, input, state))
    }
    changed <- changed_clusters(cluster, previous, k)
    rebuilt <- cluster_prototypes(
      protos, variables, cluster, input$object_weights, changed
    )
    if (adaptive != "none") {
      spread <- explicit_dispersion(
        variables, rebuilt, cluster, input$object_weights, norms
      )
      updated <- adaptive_weights(
        spread$dispersion, spread$scale, tabulate(cluster, k), adaptive
      )
      state <- stretch_bounds(state, weights, updated, k)
      weights <- updated
    }
    moved <- prototype_moves(protos, rebuilt, changed, weights)
    protos <- rebuilt
    progress()
  }
  state <- bounded_assignment(state, variables, protos, weights, moved)
  converged <- identical(state$cluster, cluster)
  if (!converged) state <- NULL
  lloyd_fit(
    protos, cluster, weights, iter.max, if (converged) 0L else 2L, input,
    state
  )
}

# The variables' within-cluster dispersions and second moments, k x V.
explicit_dispersion <- function(variables, protos, cluster, object_weights,
                                norms) {
  k <- length(protos[[1]])
  own <- lapply(seq_along(variables), function(v) {
    own_distances(variables[v], protos[v], cluster, 1)
  })
  list(
    dispersion = cluster_sums_by_variable(own, cluster, object_weights, k),
    scale = cluster_sums_by_variable(norms, cluster, object_weights, k)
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
      subset_objects(input$variables, loose), protos, cluster[loose], weights
    )
  }
  k <- length(protos[[1]])
  list(
    protos = protos, cluster = cluster, weights = weights, iter = iter,
    ifault = ifault,
    withinss = cluster_sums(
      weigh_objects(own, input$object_weights), cluster, k
    )
  )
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
  sum(weigh_objects(to_overall, input$object_weights))
}
