# Step functions of a set on its union grid: the cumulative probabilities of
# all its distributions together, on which every one of them, and every
# combination of them, is one value per cell. The grid comes from the
# barycenter routine, so that it merges breakpoints with the tolerance of the
# native kernels.
union_grid <- function(lists) {
  n <- length(lists$x)
  native_barycenter(NULL, rep(1 / n, n), lists)$cdf
}

# The values of every distribution of a set on its union grid (a matrix with
# a column per distribution), the grid and its cell widths.
union_values <- function(s, lists = set_lists(s)) {
  grid <- union_grid(lists)
  list(
    values = grid_values(lists, grid), grid = grid,
    widths = diff(c(0, grid))
  )
}

# A column of values on a grid as a distribution: runs of equal values
# become one step.
grid_steps <- function(values, grid) {
  m <- length(values)
  last <- c(which(values[-1] != values[-m]), m)
  new_wd_distribution(values[last], grid[last])
}

# The squared distances from each distribution of the set `s` to the one
# distribution `d`, in one native call: exact integrals over the merged step
# functions.
sq_to_one <- function(s, d) {
  drop(native_dist_to_protos(list(unclass(s)), list(list(d)), 1))
}

# The quantile values of every distribution of `lists` at the grid points: a
# matrix with a column per distribution. Quantile lookups (as in
# native_quantile() and the barycenter routine) take at probability p the
# first step whose cumulative probability reaches p less the breakpoint
# tolerance, and the last step for the rest; so one search of all the
# cumulative probabilities among the grid points less the tolerance tells
# how many grid points each step covers, and each step's value is repeated
# that many times.
grid_values <- function(lists, grid) {
  flat <- lay_end_to_end(lists)
  ends <- findInterval(flat$cdf, grid - breakpoint_tol)
  last <- flat$ends
  ends[last] <- length(grid)
  counts <- ends - c(0L, ends[-length(ends)])
  firsts <- flat_starts(flat)
  counts[firsts] <- ends[firsts]
  values <- rep.int(flat$x, counts)
  dim(values) <- c(length(grid), length(flat$sizes))
  values
}

# Objects per block of fitted values: a block of about 2^20 numbers keeps
# the memory to some tens of megabytes beyond the grid, however many
# objects there are.
freg_blocks <- function(n, cells, budget = 2^20) {
  if (n == 0) {
    return(list())
  }
  size <- max(1L, min(n, floor(budget / max(cells, 1))))
  lapply(seq(1, n, by = size), function(first) {
    seq.int(first, min(n, first + size - 1))
  })
}
