# The exact fuzzy iterations, extrapolated. Each iteration maps memberships
# to the memberships of the distances to their barycenters, a map whose
# iterates converge linearly; every two iterations are extrapolated along
# their differences (Varadhan and Roland's squared iterations), put back on
# the simplex and measured, and the extrapolation is kept only where its
# exact objective is at most that of the second iteration, which the plain
# iterations reach. So the objective never rises, and the loop stops, as
# the plain one does, at memberships whose distances' memberships differ
# from them by at most `tol`; `iter` counts the exact measurements.

# `state` holds the exact distances to the prototypes of `u`;
# `measure(state, u)` returns the state of `u`.
accelerated_fuzzy_loop <- function(state, u, measure, m, iter.max, tol,
                                   progress) {
  objective <- function(u, state) sum(u^m * state$d)
  iter <- 0L
  ifault <- 2L
  step <- function(state, u) {
    iter <<- iter + 1L
    progress()
    measure(state, u)
  }
  repeat {
    first <- memberships(state$d, m)
    if (max(abs(first - u)) <= tol) {
      ifault <- 0L
      break
    }
    if (iter >= iter.max) break
    first_state <- step(state, first)
    second <- memberships(first_state$d, m)
    if (max(abs(second - first)) <= tol || iter >= iter.max) {
      u <- first
      state <- first_state
      next
    }
    second_state <- step(first_state, second)
    r <- first - u
    v <- second - first - r
    alpha <- -sqrt(sum(r^2) / sum(v^2))
    u_next <- second
    state_next <- second_state
    if (is.finite(alpha) && alpha < -1 && iter < iter.max) {
      ahead <- u - 2 * alpha * r + alpha^2 * v
      ahead[ahead < 0] <- 0
      ahead <- ahead / rowSums(ahead)
      ahead_state <- step(second_state, ahead)
      if (objective(ahead, ahead_state) <= objective(second, second_state)) {
        u_next <- ahead
        state_next <- ahead_state
      }
    }
    u <- u_next
    state <- state_next
  }
  progress(amount = max(iter.max - iter, 0))
  list(u = u, iter = iter, ifault = ifault, state = state)
}
