# What the exact k-means steps share: Elkan's bounds that decide every
# object's nearest prototype with as few distances as they can, which
# clusters changed, how far their prototypes moved, and the distances of
# objects to their own prototypes.

# The nearest prototype of every object, with the bounds (on distances, not
# squared) that certify it. A distance is computed only where the bounds
# fail to separate the object's prototype from another by more than the
# rounding of the native sums could blur. `lists`, the objects' native
# lists where the caller holds them, spares splitting every subset again.
bounded_assignment <- function(state, variables, protos, weights, moved,
                               lists = NULL) {
  if (is.null(state)) {
    return(exact_bounds(variables, protos, weights, lists))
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
  half_gaps <- prototype_half_gaps(protos, weights, k)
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
      subset_objects(variables, loose), protos, cluster[loose], weights,
      subset_lists(lists, loose)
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
        subset_objects(variables, rows[needed]), subset_objects(protos, j),
        prototype_weights(weights, j), subset_lists(lists, rows[needed])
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

# The bounds of a first assignment: every distance measured, so every bound
# is tight.
exact_bounds <- function(variables, protos, weights, lists) {
  d <- assignment_distances(variables, protos, weights, lists)
  cluster <- nearest(d)
  lower <- sqrt(d)
  own <- d[cbind(seq_along(cluster), cluster)]
  list(
    cluster = cluster, upper = sqrt(own), lower = lower, own = own,
    tight = rep(TRUE, length(own)), scale = max(lower)
  )
}

# Half the distance between every two prototypes, Elkan's bound on moves
# between them. It bounds only in one metric: with a metric per cluster
# (adaptive weights, a matrix) it is 0 and bounds nothing.
prototype_half_gaps <- function(protos, weights, k) {
  if (is.matrix(weights)) {
    return(matrix(0, k, k))
  }
  sqrt(native_dist_to_protos(protos, protos, weights)) / 2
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
      subset_objects(old, j), subset_objects(new, j),
      prototype_weights(weights, j)
    ))
  }
  moved
}

# Every object's weighted squared distance to its own prototype, the same
# numbers as the entries of the full matrix.
own_distances <- function(variables, protos, cluster, weights,
                          lists = NULL) {
  own <- numeric(length(cluster))
  for (j in unique(cluster)) {
    members <- which(cluster == j)
    own[members] <- assignment_distances(
      subset_objects(variables, members), subset_objects(protos, j),
      prototype_weights(weights, j), subset_lists(lists, members)
    )
  }
  own
}

# The weights of prototype j's distances, as assignment_distances() takes
# them.
prototype_weights <- function(weights, j) {
  if (is.matrix(weights)) weights[j, , drop = FALSE] else weights
}

# The native lists of the objects `rows` (NULL without lists).
subset_lists <- function(lists, rows) {
  if (is.null(lists)) {
    return(NULL)
  }
  list(
    X = lapply(lists$X, function(x) x[rows]),
    CDF = lapply(lists$CDF, function(x) x[rows])
  )
}
