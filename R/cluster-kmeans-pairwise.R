# k-means from the squared distance matrix (see R/cluster-pairwise.R): each
# iteration updates the products of the matrices with the clusters' object
# weights by the columns of the objects that moved, and the prototypes, the
# barycenters of the clusters, are built once, for the start that is kept.
#
# The computation is a few small steps over two lists: `ctx`, what every
# start shares (the matrices, the object weights), made once; and `state`,
# one start's iterations so far, which each step takes and returns.

pairwise_kmeans <- function(input, weights, adaptive, iter.max, progress,
                            mats = NULL, seeded = FALSE) {
  ctx <- pairwise_context(input, weights, adaptive, progress, mats)
  ctx$grid <- if (seeded) quantile_grid(input$variables, weights)
  list(
    run = function(start) pairwise_run(ctx, start, iter.max, progress),
    finish = function(fit) pairwise_finish(ctx, fit)
  )
}

# What every start shares. The iterations work with object weights `a`
# summing to 1, so that no product of the matrices can overflow; the sums
# are scaled back by `total` in the result.
pairwise_context <- function(input, weights, adaptive, progress, mats) {
  raw <- if (is.null(input$object_weights)) {
    rep(1, input$n)
  } else {
    input$object_weights
  }
  separate <- adaptive != "none"
  if (is.null(mats)) {
    mats <- pairwise_matrices(input$variables, weights, separate, progress)
  }
  list(
    variables = input$variables, n = input$n, raw = raw,
    a = normalise_weights(raw), total = sum(raw), separate = separate,
    adaptive = adaptive, weights = weights, mats = mats,
    norms = if (separate) second_moments(input$variables)
  )
}

# The squared distances from every object to the first prototypes, one
# matrix per distance matrix: columns of the matrices for objects drawn as
# prototypes, measured for prototypes given.
first_distances <- function(ctx, start) {
  if (is.numeric(start)) {
    return(lapply(ctx$mats, function(d) d[, start, drop = FALSE]))
  }
  if (ctx$separate) {
    out <- variable_distances(ctx$variables, start)
    for (d in out) check_finite_distances(max(d, 0))
    return(out)
  }
  list(assignment_distances(ctx$variables, start, ctx$weights))
}

# A start before its first assignment.
pairwise_state <- function(ctx, start) {
  d <- first_distances(ctx, start)
  k <- ncol(d[[1]])
  list(
    d = d, k = k, w = ctx$weights, cluster = integer(), sums = NULL,
    fresh = TRUE, members = vector("list", k), held_last = rep(FALSE, k),
    assigned_last = integer(), within = NULL
  )
}

# The squared distances of every object to the prototypes, in the state's
# weights.
mixed_distances <- function(state) {
  if (length(state$d) == 1) {
    return(state$d[[1]])
  }
  combine_distances(state$d, state$w)
}

# One update of the prototypes to the clusters `assigned` (from `previous`):
# the sums by cluster, the distances to the barycenters and the clusters'
# sums of squares, and with adaptive weights the weights that follow.
pairwise_step <- function(ctx, state, assigned, previous) {
  k <- state$k
  updated <- update_cluster_sums(
    state$sums, ctx$mats, ctx$a, assigned, previous, k
  )
  state$sums <- updated$sums
  state$fresh <- updated$fresh
  mass <- cluster_mass(ctx$a, assigned, k)
  parts <- lapply(state$sums, barycenter_distances, mass = mass)
  held <- parts[[1]]$total > 0
  for (m in seq_along(state$d)) state$d[[m]][, held] <- parts[[m]]$d[, held]
  within <- vapply(parts, function(p) ifelse(held, p$within, 0), numeric(k))
  state$within <- matrix(within, nrow = k)
  # A cluster that loses its weight keeps the objects it had, whose
  # barycenter stays its prototype; the objects of the others are read
  # once, from the last step, when the run ends.
  for (j in which(state$held_last & !held)) {
    state$members[[j]] <- which(state$assigned_last == j)
  }
  state$held_last <- held
  state$assigned_last <- assigned
  if (ctx$separate) {
    scale <- cluster_sums_by_variable(ctx$norms, assigned, ctx$a, k)
    state$w <- adaptive_weights(
      state$within, scale, tabulate(assigned, k), ctx$adaptive
    )
  }
  state
}

# The nearest prototypes. Sums updated by the objects that moved gather
# rounding; before the iterations are taken as converged, they are computed
# afresh. Returns the state (so updated) with the clusters in `assigned`.
pairwise_assign <- function(ctx, state) {
  assigned <- nearest(mixed_distances(state))
  if (identical(assigned, state$cluster) && !state$fresh) {
    state <- pairwise_step(ctx, state, state$cluster, integer())
    assigned <- nearest(mixed_distances(state))
  }
  state$assigned <- assigned
  state
}

# Lloyd's iterations of one start, to convergence or `iter.max`; with a
# grid, from the clusters that the grid gives the start (R/cluster_grid.R).
pairwise_run <- function(ctx, start, iter.max, progress) {
  state <- pairwise_state(ctx, start)
  if (!is.null(ctx$grid)) {
    seed <- grid_kmeans_clusters(
      ctx$grid, grid_start(ctx$grid, start, ctx$weights)
    )
    if (!is.null(seed)) {
      state <- pairwise_step(ctx, state, seed, integer())
      state$cluster <- seed
    }
  }
  ifault <- 2L
  iter <- iter.max
  for (i in seq_len(iter.max)) {
    state <- pairwise_assign(ctx, state)
    if (identical(state$assigned, state$cluster)) {
      ifault <- 0L
      iter <- i - 1L
      break
    }
    state <- pairwise_step(ctx, state, state$assigned, state$cluster)
    state$cluster <- state$assigned
    progress()
  }
  if (ifault == 2L) {
    state <- pairwise_assign(ctx, state)
    if (identical(state$assigned, state$cluster)) ifault <- 0L
  }
  if (!state$fresh) state <- pairwise_step(ctx, state, state$cluster, integer())
  progress(amount = iter.max - iter)
  pairwise_fit(ctx, state, start, iter, ifault)
}

# A run's result: the objects of every cluster (whose barycenters are the
# prototypes), the weights and the sums of squares.
pairwise_fit <- function(ctx, state, start, iter, ifault) {
  k <- state$k
  held <- state$held_last
  members <- state$members
  members[held] <- split(
    seq_len(ctx$n), factor(state$assigned_last, seq_len(k))
  )[held]
  w <- state$w
  within <- state$within
  per_cluster <- if (is.matrix(w)) {
    rowSums(within * w)
  } else if (length(ctx$mats) == 1) {
    within[, 1]
  } else {
    drop(within %*% w)
  }
  list(
    start = start, members = members, cluster = state$cluster, weights = w,
    iter = as.integer(iter), ifault = ifault,
    withinss = ctx$total * per_cluster
  )
}

# The kept start's prototypes, built as barycenters of its clusters, and
# the total sum of squares.
pairwise_finish <- function(ctx, fit) {
  variables <- ctx$variables
  protos <- start_prototypes(fit$start, variables)
  for (j in which(lengths(fit$members) > 0)) {
    rows <- fit$members[[j]]
    for (v in seq_along(variables)) {
      protos[[v]][[j]] <- barycenter_of(variables[[v]][rows], ctx$raw[rows])
    }
  }
  overall <- pairwise_overall(ctx$mats, ctx$a)
  fit$totss <- ctx$total * if (is.matrix(fit$weights)) {
    to_overall <- overall_distances(overall)
    per_object <- 0
    for (v in seq_along(to_overall)) {
      per_object <- per_object + fit$weights[fit$cluster, v] * to_overall[[v]]
    }
    sum(ctx$a * per_object)
  } else {
    inertia <- vapply(overall, `[[`, numeric(1), "inertia")
    if (length(ctx$mats) == 1) inertia else sum(fit$weights * inertia)
  }
  fit$protos <- protos
  fit
}

# The n x k matrix of each object's weight in the column of its cluster.
cluster_mass <- function(a, cluster, k) {
  mass <- matrix(0, length(cluster), k)
  mass[cbind(seq_along(cluster), cluster)] <- a
  mass
}

# The products of the distance matrices with the clusters' masses, computed
# afresh (`fresh`) or, when few objects moved, updated by their columns. The
# sum anew is latency-bound (one dependent addition per entry), so copying
# and multiplying the columns of a fifth of the objects costs about half as
# much at n = 1,500 and k = 5; a fifth also keeps the copy within the room
# that pairwise_fits() leaves beside the matrices.
update_cluster_sums <- function(sums, mats, a, cluster, previous, k) {
  n <- length(cluster)
  moved <- if (length(previous) == 0) NULL else which(cluster != previous)
  if (is.null(sums) || is.null(moved) || length(moved) > n / 5) {
    return(list(sums = full_cluster_sums(mats, a, cluster, k), fresh = TRUE))
  }
  change <- matrix(0, length(moved), k)
  change[cbind(seq_along(moved), previous[moved])] <- -a[moved]
  change[cbind(seq_along(moved), cluster[moved])] <- a[moved]
  old <- options(matprod = "blas")
  on.exit(options(old))
  for (m in seq_along(mats)) {
    sums[[m]] <- sums[[m]] + mats[[m]][, moved, drop = FALSE] %*% change
  }
  list(sums = sums, fresh = FALSE)
}

# The products afresh. With equal object weights they are sums of the
# matrices' rows by cluster (the matrices are symmetric), one addition per
# entry where a product with the n x k masses takes k.
full_cluster_sums <- function(mats, a, cluster, k) {
  if (any(a != a[1])) {
    return(pairwise_sums(mats, cluster_mass(a, cluster, k)))
  }
  present <- sort(unique(cluster))
  lapply(mats, function(d) {
    out <- matrix(0, nrow(d), k)
    out[, present] <- t(rowsum(d, cluster, reorder = TRUE)) * a[1]
    out
  })
}
