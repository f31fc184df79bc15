# Exact Lloyd iterations steered by the grid. After Hartigan-Wong's clusters
# on the grid of quantiles, the exact Lloyd steps still take about ten, and
# each builds the barycenters of the clusters that changed on the union of
# their objects' supports, which costs about as much as the whole fit on
# the grid. So the grid's distances are corrected by the exact ones, as the
# fuzzy iterations are (R/cluster-grid-correction.R): with D the exact
# squared distances to the barycenters of a partition and G those on the
# grid to the means of its rows, the partition is iterated on the grid with
# G(.) + D - G until it settles, and measured exactly there. The first of
# those grid steps is the exact Lloyd step itself; the correction differs
# between two partitions by the grid's error only, so a few exact
# measurements reach a partition whose exact nearest prototypes are its own
# clusters: a fixed point of the exact Lloyd step, as the plain iterations
# end at. A settled partition whose exact sum of squares is above the last
# one is replaced by the exact Lloyd step, which never raises it, so the
# sum ends at most where the grid's clusters put it. Only the columns of
# prototypes whose clusters changed are measured again: the barycenter of a
# cluster that kept its objects is the same. And an object closer to its
# own prototype than half the distance from that prototype to any other is
# nearest to its own by the triangle inequality of the (weighted) W2
# metric, so its other distances are not measured; in the correction they
# take the gap of its own distance.

# `protos` are the barycenters of `cluster`; the data are in one metric
# (`weights` per variable).
corrected_lloyd <- function(protos, cluster, input, weights, grid, iter.max,
                            progress) {
  variables <- input$variables
  object_weights <- input$object_weights
  k <- length(protos[[1]])
  measure <- function(state, protos, changed, cluster) {
    bounded_measurement(
      state, variables, protos, changed, cluster, weights, input$lists
    )
  }
  sum_of_squares <- function(d, cluster) {
    sum(weigh_objects(d[cbind(seq_along(cluster), cluster)], object_weights))
  }
  empty <- list(
    d = matrix(Inf, input$n, k), known = matrix(FALSE, input$n, k)
  )
  state <- measure(empty, protos, rep(TRUE, k), cluster)
  objective <- sum_of_squares(state$d, cluster)
  ifault <- 2L
  iter <- 0L
  while (iter < iter.max) {
    step <- nearest(state$d)
    if (identical(step, cluster)) {
      ifault <- 0L
      break
    }
    iter <- iter + 1L
    candidate <- grid_corrected_partition(
      grid, cluster, state, step, object_weights, k
    )
    trial <- NULL
    if (!is.null(candidate) && !identical(candidate, step)) {
      trial <- measured_partition(
        candidate, cluster, protos, state, variables, object_weights, measure,
        k
      )
      lower <- sum_of_squares(trial$state$d, candidate) <= objective
      if (!lower) trial <- NULL
    }
    if (is.null(trial)) {
      candidate <- step
      trial <- measured_partition(
        candidate, cluster, protos, state, variables, object_weights, measure,
        k
      )
    }
    cluster <- candidate
    protos <- trial$protos
    state <- trial$state
    objective <- sum_of_squares(state$d, cluster)
    progress()
  }
  if (ifault != 0L && identical(nearest(state$d), cluster)) ifault <- 0L
  progress(amount = iter.max - iter + 1)
  own <- state$d[cbind(seq_along(cluster), cluster)]
  list(
    protos = protos, cluster = cluster, weights = weights, iter = iter,
    ifault = ifault,
    withinss = cluster_sums(weigh_objects(own, object_weights), cluster, k)
  )
}

# The barycenters of `candidate` (rebuilt where its clusters differ from
# `cluster`'s) and the exact distances to them.
measured_partition <- function(candidate, cluster, protos, state, variables,
                               object_weights, measure, k) {
  changed <- changed_clusters(candidate, cluster, k)
  protos <- cluster_prototypes(
    protos, variables, candidate, object_weights, changed
  )
  list(protos = protos, state = measure(state, protos, changed, candidate))
}

# The exact distances that decide every object's nearest prototype under
# `cluster`: each object's distance to its own prototype, and its distances
# to the others unless its own distance is below half the distance between
# its prototype and the nearest other by more than the native sums' rounding
# could blur. `state$d` holds the distances measured so far (Inf where not
# measured), `state$known` which of them still hold: those to prototypes
# that did not change.
bounded_measurement <- function(state, variables, protos, changed, cluster,
                                weights, lists) {
  d <- state$d
  known <- state$known
  known[, changed] <- FALSE
  d[!known] <- Inf
  k <- ncol(d)
  own <- cbind(seq_along(cluster), cluster)
  for (j in seq_len(k)) {
    rows <- which(cluster == j & !known[, j])
    if (length(rows) > 0) {
      d[rows, j] <- assignment_distances(
        subset_objects(variables, rows), subset_objects(protos, j), weights
      )
      known[rows, j] <- TRUE
    }
  }
  gaps <- sqrt(native_dist_to_protos(protos, protos, weights))
  diag(gaps) <- Inf
  half <- apply(gaps, 1, min) / 2
  reach <- sqrt(d[own])
  # Native sums are exact to about 1e-13 relative; this margin is far wider.
  slack <- 1e-9 * (max(reach) + max(gaps[is.finite(gaps)], 0))
  open <- which(!(reach + slack < half[cluster]))
  if (length(open) > 0) {
    for (j in seq_len(k)) {
      rows <- open[!known[open, j]]
      if (length(rows) > 0) {
        d[rows, j] <- assignment_distances(
          subset_objects(variables, rows), subset_objects(protos, j), weights,
          if (length(rows) == length(cluster)) lists
        )
        known[rows, j] <- TRUE
      }
    }
  }
  list(d = d, known = known)
}

# The partition that the Lloyd steps on the grid settle at from `step`,
# every distance to a centre shifted by the exact-minus-grid gap measured
# at `cluster` (whose exact distances are in `state`); NULL where a cluster
# empties. Centres are the (object-weighted) means of the clusters' rows.
grid_corrected_partition <- function(grid, cluster, state, step,
                                     object_weights, k, iter.max = 100L) {
  norms <- rowSums(grid^2)
  w <- if (is.null(object_weights)) rep(1, nrow(grid)) else object_weights
  to_centres <- function(partition) {
    mass <- cluster_sums(w, partition, k)
    if (any(mass <= 0)) {
      return(NULL)
    }
    centres <- rowsum(w * grid, partition, reorder = TRUE) / mass
    norms - 2 * tcrossprod(grid, centres) +
      rep(rowSums(centres^2), each = nrow(grid))
  }
  correction <- state$d - to_centres(cluster)
  own <- cbind(seq_along(cluster), cluster)
  unknown <- which(!state$known, arr.ind = TRUE)
  correction[unknown] <- correction[own][unknown[, 1]]
  partition <- step
  for (i in seq_len(iter.max)) {
    g <- to_centres(partition)
    if (is.null(g)) {
      return(NULL)
    }
    following <- nearest(g + correction)
    if (identical(following, partition)) break
    partition <- following
  }
  partition
}
