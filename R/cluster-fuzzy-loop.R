# The plain fuzzy iterations, which every computation of the fuzzy c-means
# shares (R/cluster-cmeans.R, R/cluster-cmeans-cells.R).

# The iterations of both computations: the prototypes of the memberships
# (`measure(state, u)` returns the state with `d`, the squared distances to
# them), then the memberships of those distances, until no membership
# changes by more than `tol`. The prototypes stay those of the memberships
# reported, which keeps the sums of squares an exact decomposition.
fuzzy_loop <- function(state, measure, m, iter.max, tol, progress) {
  u <- memberships(state$d, m)
  ifault <- 2L
  for (iter in seq_len(iter.max)) {
    state <- measure(state, u)
    updated <- memberships(state$d, m)
    if (max(abs(updated - u)) <= tol) {
      ifault <- 0L
      break
    }
    if (iter < iter.max) u <- updated
    progress()
  }
  progress(amount = iter.max - iter + (ifault == 0))
  list(u = u, iter = iter, ifault = ifault, state = state)
}
