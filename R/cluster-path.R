# Which computation a clustering takes, by what it costs. Two costs are
# compared, in merge steps of the native routines (a step of the merge of two
# step functions, or one entry of a sum over the matrix, cost about alike):
#
# * the matrix: every pair of objects merged once (n times the support
#   points of all objects), then, per start and iteration, a pass over the
#   n x n entries (k of them per entry for the fuzzy memberships' product);
# * explicit prototypes: per start and iteration, every object merged with
#   every prototype, whose support is the union of its objects' (bounded by
#   the distinct cumulative probabilities of the variable and, for hard
#   clusters, by a k-th of all support points); a fuzzy prototype spans all
#   objects.
#
# * the union grid (R/cluster-union-cells.R), with fixed weights: its
#   build, per start and step two sparse products over the support points,
#   and once the exact finish (union_cost()).
#
# Started on a grid of quantiles (R/cluster-grid-starts.R), the exact
# iterations are a few; from a random start, tens. So one start or a few on
# many objects take the union grid (the explicit prototypes where adaptive
# weights change the metric), many starts on fewer objects the matrix. The
# matrix needs room in memory too (pairwise_fits()); the option
# `QUORVEL.cluster_path` ("matrix", "grid_matrix", "grid", "prototypes",
# "union", "grid_union" or "shared_grid") fixes the path, for tests and
# benchmarks.
cluster_path <- function(input, count, k, nstart, seeded, fuzzy) {
  forced <- getOption("QUORVEL.cluster_path")
  if (!is.null(forced)) {
    forced <- check_choice(
      forced, c(
        "matrix", "grid_matrix", "grid", "prototypes", "shared_grid",
        "union", "grid_union"
      ),
      "QUORVEL.cluster_path"
    )
    # Data without a shared grid take the grid of quantiles.
    if (forced == "shared_grid") forced <- "grid"
    # Adaptive weights change the metric at every step: the union grid's
    # counterpart with explicit prototypes.
    if (count > 1) {
      forced <- switch(forced, union = "prototypes", grid_union = "grid",
        forced)
    }
    if (!seeded) {
      forced <- switch(forced, grid = "prototypes", grid_matrix = "matrix",
        grid_union = "union", forced)
    }
    if (!forced %in% c("matrix", "grid_matrix") ||
      pairwise_fits(input$n, count)) {
      return(forced)
    }
    # Without room for the matrix, its prototypes counterpart, as before.
    return(if (forced == "matrix") "prototypes" else "grid")
  }
  explicit <- if (count > 1) {
    if (seeded) "grid" else "prototypes"
  } else {
    if (seeded) "grid_union" else "union"
  }
  if (!pairwise_fits(input$n, count)) {
    return(explicit)
  }
  costs <- path_costs(input, count, k, nstart, seeded, fuzzy)
  if (costs[["matrix"]] > costs[[if (count > 1) "explicit" else "union"]]) {
    return(explicit)
  }
  if (seeded) "grid_matrix" else "matrix"
}

# Iterations each path is expected to take (Lloyd's from a random start, or
# exact ones after the grid). The fuzzy iterations converge linearly and
# take tens from a random start; after the grid, the exact distances to
# explicit prototypes correct the grid's (R/cluster-grid-correction.R), and
# four or five exact measurements reach the exact fixed point, while on the
# matrix, whose measurements cost less, the extrapolated iterations
# (R/cluster-fuzzy-acceleration.R) take about fifteen.
expected_iterations <- list(
  hard = c(random = 30, grid = 4, grid_matrix = 10),
  fuzzy = c(random = 60, grid = 5, grid_matrix = 15)
)

path_costs <- function(input, count, k, nstart, seeded, fuzzy) {
  n <- as.double(input$n)
  layouts <- input_layouts(input)
  cdfs <- lapply(layouts, `[[`, "cdf")
  points <- vapply(cdfs, length, numeric(1))
  union <- vapply(cdfs, function(p) length(unique(p)), numeric(1))
  support <- if (fuzzy) union else pmin(union, points / k)
  iterations <- expected_iterations[[if (fuzzy) "fuzzy" else "hard"]]
  per_entry <- if (fuzzy) k else count
  on_matrix <- if (seeded) "grid_matrix" else "random"
  matrix_cost <- n * sum(points) +
    nstart * iterations[[on_matrix]] * n^2 * per_entry
  # A fuzzy prototype is a barycenter of every object, whose merge of all
  # their supports measured about as much again as the distances to it;
  # every explicit iteration pays a few native calls per prototype and
  # variable, worth about 1e5 steps, which keeps small data sets on the
  # matrix.
  per_step <- if (fuzzy) 2 else 1
  explicit_cost <- nstart *
    iterations[[if (seeded) "grid" else "random"]] *
    k * (per_step * (n * sum(support) + sum(points)) + 1e5 * length(points))
  if (fuzzy && seeded) {
    # The corrected fuzzy iterations settle on the grid between exact
    # measurements: about a hundred steps of two products of the n x 100V
    # grid with k columns, which keeps small data sets on the matrix.
    explicit_cost <- explicit_cost +
      nstart * 100 * 2 * n * grid_size * length(points) * k
  }
  c(
    matrix = matrix_cost, explicit = explicit_cost,
    union = union_cost(n, points, union, support, k, nstart, seeded, fuzzy)
  )
}

# The union grid (R/cluster-union-cells.R), in the same steps: its build, a
# sort and a few passes over the support points; per start (after the
# iterations on the grid of quantiles, which the matrix's starts take as
# well), the steps on the cells, each two sparse products and a few passes
# over n x k, measured at about three merge steps a support point and
# prototype and 1e5 steps of fixed cost; and once, the exact finish: every
# object merged with its own prototype (hard clusters) or with all k
# (fuzzy), and the prototypes built.
union_cost <- function(n, points, union, support, k, nstart, seeded, fuzzy) {
  steps <- if (fuzzy) 30 else if (seeded) 8 else 30
  per_start <- steps * (3 * k * (sum(points) + sum(union)) + 1e5)
  finish <- if (fuzzy) {
    n * k * (sum(points) / n + sum(union)) + k * sum(points) * 2
  } else {
    2 * n * (sum(points) / n + sum(support))
  }
  20 * sum(points) + nstart * per_start + finish
}

# Whether the objects share one grid of cumulative probabilities, so that
# the clusterings run on their exact coordinates (R/cluster-shared-grid.R):
# taken whenever the grid starts are, unless the option fixes another path.
on_shared_grid <- function(input) {
  forced <- getOption("QUORVEL.cluster_path")
  (is.null(forced) || identical(forced, "shared_grid")) &&
    shares_grid(input$variables)
}

# How print() names each path, a line of its own.
path_descriptions <- c(
  matrix = "Iterated on the matrix of squared distances between objects.",
  grid_matrix = paste0(
    "Iterated on the matrix of squared distances between objects, from the ",
    "clusters of a ", grid_size, "-quantile grid."
  ),
  grid = paste0(
    "Iterated with explicit prototypes, from the clusters of a ", grid_size,
    "-quantile grid."
  ),
  prototypes = "Iterated with explicit prototypes.",
  shared_grid = paste0(
    "Iterated on the objects' common grid of cumulative probabilities, on ",
    "which they are exact."
  ),
  union = paste0(
    "Iterated on the union grid of the objects' cumulative probabilities, ",
    "then checked with exact distances."
  ),
  grid_union = paste0(
    "Iterated on the union grid of the objects' cumulative probabilities, ",
    "from the clusters of a ", grid_size, "-quantile grid, then checked ",
    "with exact distances."
  )
)
