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
# cluster that kept its objects is the same. Whether a settled partition is
# the fixed point is decided with Elkan's bounds from the exact distances
# to the previous prototypes, moved by how far each prototype moved
# (bounded_assignment()): most objects are settled without a distance, and
# all the distances are measured again only where another correction is
# needed.

# `protos` are the barycenters of `cluster`; the data are in one metric
# (`weights` per variable).
corrected_lloyd <- function(protos, cluster, input, weights, grid, iter.max,
                            progress) {
  variables <- input$variables
  object_weights <- input$object_weights
  k <- length(protos[[1]])
  n <- length(cluster)
  sum_of_squares <- function(own) sum(weigh_objects(own, object_weights))
  measure <- function(protos) {
    assignment_distances(variables, protos, weights, input$lists)
  }
  d <- measure(protos)
  own <- d[cbind(seq_len(n), cluster)]
  objective <- sum_of_squares(own)
  ifault <- 2L
  iter <- 0L
  while (iter < iter.max) {
    step <- nearest(d)
    if (identical(step, cluster)) {
      ifault <- 0L
      break
    }
    iter <- iter + 1L
    progress()
    moved <- corrected_step(
      grid, cluster, d, step, protos, variables, object_weights, weights, k,
      input$lists, objective
    )
    cluster <- moved$cluster
    trial <- moved$trial
    protos <- trial$protos
    own <- trial$own
    objective <- sum_of_squares(own)
    if (trial$settled) {
      ifault <- 0L
      break
    }
    d <- measure(protos)
  }
  if (ifault != 0L && identical(nearest(d), cluster)) ifault <- 0L
  progress(amount = iter.max - iter)
  list(
    protos = protos, cluster = cluster, weights = weights, iter = iter,
    ifault = ifault,
    withinss = cluster_sums(weigh_objects(own, object_weights), cluster, k)
  )
}

# One step from a partition that is not yet a fixed point: the partition on
# which Lloyd's steps on the grid, corrected by the exact distances, settle,
# if its exact sum of squares is no higher; else the exact Lloyd step,
# which never raises it. With the step's prototypes, own distances and
# whether Elkan's bounds show it settled.
corrected_step <- function(grid, cluster, d, step, protos, variables,
                           object_weights, weights, k, lists, objective) {
  candidate <- grid_corrected_partition(
    grid, cluster, d, step, object_weights, k
  )
  if (!is.null(candidate) && !identical(candidate, step)) {
    trial <- checked_partition(
      candidate, cluster, protos, d, variables, object_weights, weights, k,
      lists
    )
    if (isTRUE(sum(weigh_objects(trial$own, object_weights)) <= objective)) {
      return(list(cluster = candidate, trial = trial))
    }
  }
  list(cluster = step, trial = checked_partition(
    step, cluster, protos, d, variables, object_weights, weights, k, lists
  ))
}

# The barycenters of `candidate` (rebuilt where its clusters differ from
# `cluster`'s, whose prototypes `protos` are at the exact distances `d`),
# the exact distances of the objects to their own, and whether every object
# is nearest its own: decided by bounded_assignment() from `d`, the bounds
# moved by how far the prototypes moved.
checked_partition <- function(candidate, cluster, protos, d, variables,
                              object_weights, weights, k, lists = NULL) {
  changed <- changed_clusters(candidate, cluster, k)
  rebuilt <- cluster_prototypes(
    protos, variables, candidate, object_weights, changed, lists
  )
  moved <- prototype_moves(protos, rebuilt, changed, weights)
  n <- length(candidate)
  own <- d[cbind(seq_len(n), candidate)]
  bounds <- list(
    cluster = candidate, upper = sqrt(own), lower = sqrt(d), own = own,
    tight = rep(TRUE, n), scale = max(sqrt(d))
  )
  checked <- bounded_assignment(
    bounds, variables, rebuilt, weights, moved, lists
  )
  settled <- identical(checked$cluster, candidate)
  # Exact own distances where the bounds left them loose or an object
  # would move.
  exact <- checked$tight & checked$cluster == candidate
  own <- checked$own
  loose <- which(!exact)
  if (length(loose) > 0) {
    own[loose] <- own_distances(
      subset_objects(variables, loose), rebuilt, candidate[loose], weights,
      subset_lists(lists, loose)
    )
  }
  list(protos = rebuilt, own = own, settled = settled)
}

# The partition that the Lloyd steps on the grid settle at from `step`,
# every distance to a centre shifted by the exact-minus-grid gap measured
# at `cluster` (whose exact distances are `d`); NULL where a cluster
# empties. Centres are the (object-weighted) means of the clusters' rows.
grid_corrected_partition <- function(grid, cluster, d, step, object_weights,
                                     k, iter.max = 100L) {
  n <- nrow(grid)
  w <- if (is.null(object_weights)) rep(1, n) else object_weights
  # The rows' own squared norms are left out: the same in every column, they
  # do not change a nearest centre, and the correction is measured with the
  # same formula.
  to_centres <- function(partition) {
    mass <- cluster_sums(w, partition, k)
    if (any(mass <= 0)) {
      return(NULL)
    }
    members <- matrix(0, k, n)
    members[cbind(partition, seq_len(n))] <- w
    centres <- (members %*% grid) / mass
    rep(rowSums(centres^2), each = n) - 2 * tcrossprod(grid, centres)
  }
  correction <- d - to_centres(cluster)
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
