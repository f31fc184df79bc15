# Fuzzy c-means on the objects' union grid (R/cluster-union-cells.R). Every
# prototype is a barycenter of all objects, which on the cells is one
# sparse product for all of them, and the n x k distances another: so the
# fuzzy iterations (extrapolated, R/cluster-fuzzy-acceleration.R) run on
# the cells, from the memberships the same iterations reach on the grid of
# quantiles where the weights allow, until they settle a tenth finer than
# `tol`. Then the prototypes of those memberships are built by the native
# routine and every object measured against them exactly, and the loop
# stops as the exact iterations stop: when the memberships of the exact
# distances differ from the memberships by at most `tol`. Where they do
# not (values whose level dwarfs their spread, where the cells' rounding
# shows), the exact iterations go on from there. Memberships, prototypes
# and sums reported are the exact ones.

# How far the memberships on the grid of quantiles settle before the cells
# take over.
grid_tol <- 1e-4

cells_cmeans <- function(input, weights, m, iter.max, tol, progress,
                         seeded) {
  setup <- cells_setup(input, weights, seeded)
  plain <- setup$plain
  variables <- plain$variables
  object_weights <- input$object_weights
  grid <- setup$grid
  cells <- setup$cells
  lists <- Map(
    function(x, cdf) list(x = x, cdf = cdf), plain$lists$X, plain$lists$CDF
  )
  on_cells <- function(state, u) {
    mass <- weigh_objects(u^m, object_weights)
    state$values <- cells_barycenters(cells, mass, state$values)
    state$d <- cells_distances(cells, state$values)
    state
  }
  exact <- function(state, u) {
    state$protos <- fuzzy_barycenters(
      state$protos, plain$lists, weigh_objects(u^m, object_weights), cells
    )
    state$d <- assignment_distances(
      variables, state$protos, weights, plain$lists
    )
    state
  }

  run <- function(start) {
    protos <- start_prototypes(start, variables)
    values <- cells_of_prototypes(cells, protos)
    u <- if (seeded) {
      # Only a start for the iterations on the cells, which go on to a
      # tenth of `tol` at far less than the grid's cost a step.
      grid_cmeans_memberships(
        grid, grid_start(grid, start, weights), m, iter.max,
        max(tol, grid_tol)
      )
    } else {
      memberships(if (is.numeric(start)) {
        cells_distances(cells, values)
      } else {
        assignment_distances(variables, protos, weights, plain$lists)
      }, m)
    }
    fast <- accelerated_fuzzy_loop(
      on_cells(list(values = values), u), u, on_cells, m, iter.max,
      tol / 10, function(...) NULL
    )
    u <- fast$u
    state <- exact(list(protos = protos), u)
    iter <- fast$iter + 1L
    ifault <- 2L
    if (max(abs(memberships(state$d, m) - u)) <= tol) {
      ifault <- 0L
    } else if (iter < iter.max) {
      more <- fuzzy_loop(state, exact, m, iter.max - iter, tol, progress)
      u <- more$u
      state <- more$state
      iter <- iter + more$iter
      ifault <- more$ifault
    }
    progress(amount = max(iter.max - iter, 0))
    within <- colSums(weigh_objects(u^m * state$d, object_weights))
    list(
      u = u, iter = iter, ifault = ifault, protos = state$protos,
      withinss = unname(within), objective = sum(within)
    )
  }

  finish <- function(fit) {
    mass <- weigh_objects(fit$u^m, object_weights)
    n <- nrow(mass)
    overall <- lapply(seq_along(variables), function(v) {
      new_wd_set(list(grouped_barycenter(
        lists[[v]], seq_len(n), object_weights_or_ones(object_weights, n),
        cells$variables[[v]]$cells
      )))
    })
    # The prototypes are the barycenters of the memberships to the power
    # m: each object's squared distance to the overall barycenter is, summed
    # with those weights, the sum to its prototype plus the prototype's to
    # the overall barycenter, both sums of non-negative terms.
    to_overall <- native_dist_to_protos(fit$protos, overall, weights)[, 1]
    fit$betweenss <- sum(colSums(mass) * to_overall)
    fit$totss <- fit$objective + fit$betweenss
    fit
  }

  list(run = run, finish = finish)
}
