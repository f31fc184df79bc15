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
