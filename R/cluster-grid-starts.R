# Starting the explicit prototypes close to where they end. Each iteration
# with explicit prototypes measures every object against barycenters whose
# supports join those of all their objects, so on objects of many sizes an
# iteration costs far more than one on a grid of quantiles. The clusters are
# therefore first found on a grid (Hartigan-Wong's k-means, or the fuzzy
# iterations, on K quantiles per variable), and the exact iterations start
# from the barycenters of those clusters: they only correct what the grid
# misjudged, and take a few iterations where they would take tens. What they
# end at is a fixed point of the exact iterations, whose sum of squares is
# at most that of the grid's clusters (every exact iteration lowers it).

# Quantiles per variable on the grid.
grid_size <- 100L

# Every object's K quantiles at the midpoints (i - 0.5) / K of each
# variable, side by side, scaled by the square root of the variable's weight
# over K, so that squared Euclidean distances between rows approximate the
# weighted squared distances. The quantiles of all objects are found by one
# findInterval() over the cumulative probabilities shifted by twice the
# object's position; the shift costs the last bits of the probabilities
# (about 1e-16 times the number of objects), which a starting point does not
# need. `layouts`, the variables laid end to end (flat_layout()) where the
# caller holds them, spares laying them out again.
quantile_grid <- function(variables, weights, size = grid_size,
                          layouts = NULL) {
  probs <- (seq_len(size) - 0.5) / size
  columns <- lapply(seq_along(variables), function(v) {
    flat <- if (is.null(layouts)) flat_layout(variables[[v]]) else layouts[[v]]
    count <- length(flat$sizes)
    shift <- 2 * (seq_len(count) - 1)
    key <- rep(shift, flat$sizes) + flat$cdf
    at <- findInterval(rep(shift, each = size) + probs, key, left.open = TRUE)
    matrix(flat$x[at + 1L], count, size, byrow = TRUE) *
      sqrt(weights[v] / size)
  })
  do.call(cbind, columns)
}

# The grid rows of a start: the drawn objects' rows, or the grid of the
# prototypes given.
grid_start <- function(grid, start, weights) {
  if (is.numeric(start)) {
    return(grid[start, , drop = FALSE])
  }
  quantile_grid(start, weights)
}

# The clusters that Hartigan-Wong's k-means finds on the grid from a start,
# or NULL where it cannot run (first prototypes that coincide on the grid,
# or a cluster left empty), so that the exact iterations start from the
# start itself.
grid_kmeans_clusters <- function(grid, centers) {
  fit <- tryCatch(
    suppressWarnings(stats::kmeans(grid, centers, iter.max = 100L)),
    error = function(e) NULL
  )
  if (is.null(fit)) NULL else fit$cluster
}

# The memberships that the fuzzy iterations reach on the grid from the
# start's rows: squared distances to the centres, memberships of those, and
# centres as the means weighted by memberships to the power m, until no
# membership moves by more than `tol` (grid_fuzzy_fixed_point(), whose
# extrapolations take a fraction of the plain iterations). The squared
# distances come from one matrix product, whose cancellation a starting
# point does not mind.
grid_cmeans_memberships <- function(grid, centers, m, iter.max, tol) {
  norms <- rowSums(grid^2)
  d <- norms - 2 * tcrossprod(grid, centers) +
    rep(rowSums(centers^2), each = nrow(grid))
  d[d < 0] <- 0
  grid_fuzzy_fixed_point(grid, norms, memberships(d, m), m, iter.max, tol, 0)
}
