# k-means on the objects' union grid (R/cluster-union-cells.R). Lloyd's
# steps run on the cells, where a barycenter and the n x k distances to the
# barycenters are a sparse product each, from the clusters of
# Hartigan-Wong's k-means on the grid of quantiles where the weights allow
# (R/cluster-grid-starts.R), until no object is nearer another barycenter.
# Only then are the prototypes built by the native routine and every
# object's exact distance to its own measured; its distances to the other
# prototypes come from the cells, and where one of them is within
# cells_bound() of the exact own distance, the native routine measures it
# too. So each object's nearest prototype is decided exactly: where one is
# not its own, the objects move as an exact Lloyd step moves them and the
# exact steps go on, until the partition is a fixed point of the exact
# iterations. The prototypes, the sums and the clusters reported are those
# of the exact path.

# Fixed weights of the variables (one per variable).
cells_kmeans <- function(input, weights, iter.max, progress, seeded) {
  setup <- cells_setup(input, weights, seeded)
  plain <- setup$plain
  variables <- plain$variables
  grid <- setup$grid
  cells <- setup$cells
  n <- input$n
  w <- if (is.null(input$object_weights)) rep(1, n) else input$object_weights

  run <- function(start) {
    protos <- start_prototypes(start, variables)
    k <- length(protos[[1]])
    # Drawn objects step where the cells do; given prototypes need not, and
    # are measured by the native routine.
    drawn <- is.numeric(start)
    cluster <- if (seeded) {
      grid_kmeans_clusters(grid, grid_start(grid, start, weights))
    }
    # The first prototypes on the cells, for the first assignment; the
    # steps below replace every column (a cluster that empties ends them).
    values <- if (is.null(cluster) && drawn) {
      cells_of_prototypes(cells, protos)
    } else {
      lapply(cells$variables, function(info) matrix(0, info$cells, k))
    }
    if (is.null(cluster)) {
      cluster <- nearest(if (drawn) {
        cells_distances(cells, values)
      } else {
        assignment_distances(variables, protos, weights, plain$lists)
      })
    }
    previous <- NULL
    iter <- 0L
    ifault <- 2L
    repeat {
      mass <- hard_mass(cluster, w, k)
      if (any(colSums(mass) == 0)) {
        # A cluster emptied: its prototype stays the barycenter it had,
        # which the exact steps build from the previous partition.
        break
      }
      values <- cells_barycenters(cells, mass, values)
      d <- cells_distances(cells, values)
      step <- nearest(d)
      if (identical(step, cluster)) {
        ifault <- 0L
        break
      }
      if (iter >= iter.max) break
      previous <- cluster
      cluster <- step
      iter <- iter + 1L
      progress()
    }
    progress(amount = max(iter.max - iter, 0))
    own <- if (ifault == 0L) d[cbind(seq_len(n), cluster)] else Inf
    list(
      cluster = cluster, previous = previous, iter = iter, ifault = ifault,
      start = start, protos = protos, drawn = drawn,
      # On the cells, to choose among the starts.
      withinss = cluster_sums(w * own, cluster, k)
    )
  }

  finish <- function(fit) {
    certified_lloyd(fit, plain, cells, weights, iter.max)
  }

  list(run = run, finish = finish)
}

# The object weights of hard clusters as columns.
hard_mass <- function(cluster, w, k) {
  mass <- matrix(0, length(cluster), k)
  mass[cbind(seq_along(cluster), cluster)] <- w
  mass
}

# Exact Lloyd steps from the partition the cells settled at, until no
# object is nearer another prototype than its own (see the top of the
# file); with the sums of squares.
certified_lloyd <- function(fit, input, cells, weights, iter.max) {
  variables <- input$variables
  object_weights <- input$object_weights
  cluster <- fit$cluster
  protos <- fit$protos
  k <- length(protos[[1]])
  # Prototypes never rebuilt are the first ones: on the cells only if they
  # were drawn among the objects.
  rebuilt <- rep(fit$drawn, k)
  if (!is.null(fit$previous)) {
    protos <- cluster_prototypes(
      protos, variables, fit$previous, object_weights, lists = input$lists
    )
    rebuilt <- rebuilt | tabulate(fit$previous, k) > 0
  }
  changed <- changed_clusters(cluster, fit$previous, k)
  iter <- fit$iter
  ifault <- 2L
  values <- NULL
  repeat {
    protos <- cluster_prototypes(
      protos, variables, cluster, object_weights, changed, input$lists
    )
    held <- tabulate(cluster, k) > 0
    rebuilt <- rebuilt | held
    values <- cells_of_prototypes(
      cells, protos, values, if (is.null(values)) seq_len(k) else which(changed)
    )
    own <- own_distances(variables, protos, cluster, weights, input$lists)
    step <- certified_nearest(
      cells, values, own, cluster, which(!rebuilt), variables, protos,
      weights, input$lists
    )
    if (identical(step, cluster)) {
      ifault <- 0L
      break
    }
    if (iter >= iter.max) break
    changed <- changed_clusters(step, cluster, k)
    cluster <- step
    iter <- iter + 1L
  }
  out <- list(
    protos = protos, cluster = cluster, weights = weights, iter = iter,
    ifault = ifault,
    withinss = cluster_sums(weigh_objects(own, object_weights), cluster, k)
  )
  out$totss <- mass_between_plus_within(
    out, cluster_sums(
      if (is.null(object_weights)) 1 else object_weights, cluster, k
    )
  )
  out
}

# Every object's nearest prototype under the exact distances, with ties to
# the first as nearest() breaks them. `own` holds the exact distances to
# the objects' own prototypes; another prototype is measured by the native
# routine only where its distance on the cells, less the bound on that
# distance's error, does not exceed `own` (or, for the columns `exact`,
# always): elsewhere its exact distance is certainly larger.
certified_nearest <- function(cells, values, own, cluster, exact, variables,
                              protos, weights, lists) {
  n <- length(cluster)
  k <- ncol(values[[1]])
  mine <- cbind(seq_len(n), cluster)
  open <- cells_distances(cells, values) - cells_bound(cells, values) <= own
  open[, exact] <- TRUE
  open[mine] <- FALSE
  d <- matrix(Inf, n, k)
  d[mine] <- own
  for (j in which(colSums(open) > 0)) {
    rows <- which(open[, j])
    d[rows, j] <- assignment_distances(
      subset_objects(variables, rows), subset_objects(protos, j), weights,
      subset_lists(lists, rows)
    )
  }
  nearest(d)
}

# The total sum of squares as the within-cluster sums plus the prototypes'
# squared distances to the overall barycenter times their clusters'
# masses: the prototypes are the barycenters of their clusters, so the two
# parts add up to the objects' squared distances to the overall barycenter,
# and both are sums of non-negative terms. The overall barycenter of hard
# clusters is that of the prototypes weighted by their masses.
mass_between_plus_within <- function(fit, masses) {
  held <- which(masses > 0)
  held_protos <- subset_objects(fit$protos, held)
  overall <- overall_prototype(held_protos, masses[held])
  to_overall <- native_dist_to_protos(held_protos, overall, fit$weights)[, 1]
  sum(fit$withinss) + sum(masses[held] * to_overall)
}
