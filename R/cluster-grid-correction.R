# Exact fuzzy iterations steered by the grid. Each exact iteration of the
# fuzzy c-means builds k barycenters of all objects and measures every
# object against them, where an iteration on the grid of quantiles is two
# small matrix products; the iterations converge linearly, and from the
# grid's memberships the exact ones still take tens. So the exact distances
# are used to correct the grid's instead: with D the exact squared distances
# to the prototypes of memberships u and G(u) those on the grid, the
# memberships are iterated on the grid with G(.) + D(u) - G(u) until they
# settle, and the exact distances are measured again there. The correction
# differs between two memberships by the grid's error only, so a few exact
# measurements reach the exact fixed point: the loop stops, as the plain
# iterations do, when the memberships of the exact distances differ from
# the memberships by at most `tol`. A step on the grid that would raise the
# exact objective is replaced by the plain exact step, which never raises
# it, so the objective ends at most where the grid's memberships put it.

# `measure(state, u)` returns the state with `d`, the exact squared
# distances to the prototypes of `u` (as fuzzy_loop() takes it); `state`
# already holds those of `u`.
corrected_fuzzy_loop <- function(state, u, measure, grid, m, iter.max, tol,
                                 progress) {
  norms <- rowSums(grid^2)
  objective <- sum(u^m * state$d)
  ifault <- 2L
  for (iter in seq_len(iter.max)) {
    updated <- memberships(state$d, m)
    if (max(abs(updated - u)) <= tol) {
      ifault <- 0L
      break
    }
    if (iter == iter.max) break
    correction <- state$d - grid_fuzzy_distances(grid, norms, u, m)
    # Settled a tenth finer than `tol`, so that the exact check can pass.
    candidate <- grid_fuzzy_fixed_point(
      grid, norms, updated, m, iter.max, tol / 10, correction
    )
    trial <- measure(state, candidate)
    trial_objective <- sum(candidate^m * trial$d)
    if (!(trial_objective <= objective)) {
      candidate <- updated
      trial <- measure(state, candidate)
      trial_objective <- sum(candidate^m * trial$d)
    }
    u <- candidate
    state <- trial
    objective <- trial_objective
    progress()
  }
  progress(amount = iter.max - iter + (ifault == 0))
  list(u = u, iter = iter, ifault = ifault, state = state)
}

# Squared distances on the grid from every row to the centres of the
# memberships `u` (means weighted by u^m), from one product: a starting
# point and a correction that is measured with the same formula do not
# mind its cancellation.
grid_fuzzy_distances <- function(grid, norms, u, m) {
  mass <- u^m
  centers <- crossprod(mass, grid) / colSums(mass)
  d <- norms - 2 * tcrossprod(grid, centers) +
    rep(rowSums(centers^2), each = nrow(grid))
  d[d < 0] <- 0
  d
}

# The memberships that the fuzzy iterations on the grid, with `correction`
# added to the squared distances, settle at from `u`: no membership moves
# by more than `tol`. They converge linearly, so every two steps are
# extrapolated along their differences (Varadhan and Roland's squared
# iterations), put back on the simplex and stepped once more; an
# extrapolation that would step backwards is the second step itself. Only
# the settled point matters here, not the path to it: the exact measurement
# that follows decides whether it is kept.
grid_fuzzy_fixed_point <- function(grid, norms, u, m, iter.max, tol,
                                   correction) {
  step <- function(u) {
    d <- grid_fuzzy_distances(grid, norms, u, m) + correction
    d[d < 0] <- 0
    memberships(d, m)
  }
  steps <- 0
  while (steps < iter.max) {
    first <- step(u)
    if (max(abs(first - u)) <= tol) {
      return(first)
    }
    second <- step(first)
    if (max(abs(second - first)) <= tol) {
      return(second)
    }
    r <- first - u
    v <- second - first - r
    alpha <- -sqrt(sum(r^2) / sum(v^2))
    if (!is.finite(alpha) || alpha > -1) alpha <- -1
    ahead <- u - 2 * alpha * r + alpha^2 * v
    ahead[ahead < 0] <- 0
    u <- step(ahead / rowSums(ahead))
    steps <- steps + 3
  }
  u
}
