# k-means from the squared distance matrix (see R/cluster-pairwise.R): each
# iteration updates the products of the matrices with the clusters' object
# weights by the columns of the objects that moved, and the prototypes, the
# barycenters of the clusters, are built once, for the start that is kept.

pairwise_kmeans <- function(input, weights, adaptive, iter.max, progress,
                            mats = NULL) {
  variables <- input$variables
  n <- input$n
  raw <- if (is.null(input$object_weights)) {
    rep(1, n)
  } else {
    input$object_weights
  }
  # The iterations work with weights summing to 1, so that no product of
  # the matrices can overflow; the sums are scaled back in the result.
  a <- normalise_weights(raw)
  total <- sum(raw)
  separate <- adaptive != "none"
  if (is.null(mats)) {
    mats <- pairwise_matrices(variables, weights, separate, progress)
  }
  norms <- if (separate) second_moments(variables)
  overall <- NULL

  first_distances <- function(start) {
    if (is.numeric(start)) {
      return(lapply(mats, function(d) d[, start, drop = FALSE]))
    }
    if (separate) {
      out <- variable_distances(variables, start)
      for (d in out) check_finite_distances(max(d, 0))
      return(out)
    }
    list(assignment_distances(variables, start, weights))
  }
  mix <- function(d, w) if (length(d) == 1) d[[1]] else combine_distances(d, w)

  run <- function(start) {
    d <- first_distances(start)
    k <- ncol(d[[1]])
    w <- weights
    cluster <- integer()
    sums <- NULL
    fresh <- TRUE
    members <- vector("list", k)
    held_last <- rep(FALSE, k)
    assigned_last <- integer()
    within <- NULL
    step <- function(assigned, previous) {
      updated <- update_cluster_sums(sums, mats, a, assigned, previous, k)
      sums <<- updated$sums
      fresh <<- updated$fresh
      mass <- cluster_mass(a, assigned, k)
      parts <- lapply(sums, barycenter_distances, mass = mass)
      held <- parts[[1]]$total > 0
      for (m in seq_along(d)) d[[m]][, held] <<- parts[[m]]$d[, held]
      within <<- vapply(parts, function(p) {
        ifelse(held, p$within, 0)
      }, numeric(k))
      within <<- matrix(within, nrow = k)
      # A cluster that loses its weight keeps the objects it had, whose
      # barycenter stays its prototype; the objects of the others are read
      # once, from the last step, when the run ends.
      for (j in which(held_last & !held)) {
        members[[j]] <<- which(assigned_last == j)
      }
      held_last <<- held
      assigned_last <<- assigned
      if (separate) {
        scale <- cluster_sums_by_variable(norms, assigned, a, k)
        w <<- adaptive_weights(
          within, scale, tabulate(assigned, k), adaptive
        )
      }
    }
    # Sums updated by the objects that moved gather rounding; before the
    # iterations are taken as converged, they are computed afresh.
    assign_exactly <- function() {
      assigned <- nearest(mix(d, w))
      if (identical(assigned, cluster) && !fresh) {
        step(cluster, integer())
        assigned <- nearest(mix(d, w))
      }
      assigned
    }
    ifault <- 2L
    iter <- iter.max
    for (i in seq_len(iter.max)) {
      assigned <- assign_exactly()
      if (identical(assigned, cluster)) {
        ifault <- 0L
        iter <- i - 1L
        break
      }
      step(assigned, cluster)
      cluster <- assigned
      progress()
    }
    if (ifault == 2L && identical(assign_exactly(), cluster)) ifault <- 0L
    if (!fresh) step(cluster, integer())
    progress(amount = iter.max - iter)
    members[held_last] <- split(
      seq_len(n), factor(assigned_last, seq_len(k))
    )[held_last]
    per_cluster <- if (is.matrix(w)) {
      rowSums(within * w)
    } else if (length(mats) == 1) {
      within[, 1]
    } else {
      drop(within %*% w)
    }
    list(
      start = start, members = members, cluster = cluster, weights = w,
      iter = as.integer(iter), ifault = ifault,
      withinss = total * per_cluster
    )
  }

  finish <- function(fit) {
    protos <- start_prototypes(fit$start, variables)
    for (j in which(lengths(fit$members) > 0)) {
      rows <- fit$members[[j]]
      for (v in seq_along(variables)) {
        protos[[v]][[j]] <- barycenter_of(variables[[v]][rows], raw[rows])
      }
    }
    if (is.null(overall)) overall <<- pairwise_overall(mats, a)
    fit$totss <- total * if (is.matrix(fit$weights)) {
      to_overall <- overall_distances(overall)
      per_object <- 0
      for (v in seq_along(to_overall)) {
        per_object <- per_object + fit$weights[fit$cluster, v] * to_overall[[v]]
      }
      sum(a * per_object)
    } else {
      inertia <- vapply(overall, `[[`, numeric(1), "inertia")
      if (length(mats) == 1) inertia else sum(fit$weights * inertia)
    }
    fit$protos <- protos
    fit
  }

  list(run = run, finish = finish)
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
