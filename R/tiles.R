# The distance matrices of validated data, computed in one native call or,
# when the user has chosen a parallel future::plan(), in tiles of objects on
# the plan's workers. Either way the result is bit for bit the serial one:
# every entry comes from the same native merge, with the same operands in the
# same order.
#
# Tile size. Objects are cut into blocks so that there are about four tiles
# per worker (enough to spread the work evenly when the counts do not divide)
# and no tile holds more than 2^20 doubles (8 MiB), which bounds what a worker
# holds and sends back at once. future.apply hands each worker one chunk of
# tiles (future.scheduling = 1), so the data set travels to each worker once,
# as a global of that chunk, and every tile is a subset taken on the worker.

tiles_per_worker <- 4
max_tile_doubles <- 2^20

# The n x n matrix of weighted squared distances between objects.
distance_matrix <- function(variables, weights, tile_size = NULL) {
  n <- length(variables[[1]])
  workers <- tile_workers()
  if (is.na(workers) || n < 2) {
    return(native_distmat(variables, weights))
  }
  if (is.null(tile_size)) tile_size <- distmat_tile_size(n, workers)
  blocks <- object_blocks(n, tile_size)
  # Only blocks on or above the diagonal: for a < b, the pair is computed
  # with object a first, as the serial routine does, and then mirrored.
  pairs <- which(upper.tri(diag(length(blocks)), diag = TRUE), arr.ind = TRUE)
  tiles <- lapply(seq_len(nrow(pairs)), function(t) {
    list(row = pairs[[t, 1]], col = pairs[[t, 2]])
  })
  results <- future.apply::future_lapply(
    tiles, distmat_tile,
    blocks = blocks, variables = variables, weights = weights,
    future.scheduling = 1, future.seed = NULL
  )
  out <- matrix(0, n, n)
  for (t in seq_along(tiles)) {
    rows <- blocks[[tiles[[t]][["row"]]]]
    cols <- blocks[[tiles[[t]][["col"]]]]
    out[rows, cols] <- results[[t]]
    if (!identical(rows, cols)) out[cols, rows] <- t(results[[t]])
    # Each tile is released once placed, so the tiles and the matrix are not
    # all held at once for long.
    results[t] <- list(NULL)
  }
  out
}

# The n x K matrix of weighted squared distances from objects to prototypes.
distances_to_protos <- function(variables, protos, weights, tile_size = NULL) {
  n <- length(variables[[1]])
  workers <- tile_workers()
  if (is.na(workers) || n < 2) {
    return(native_dist_to_protos(variables, protos, weights))
  }
  if (is.null(tile_size)) {
    tile_size <- protos_tile_size(n, length(protos[[1]]), workers)
  }
  blocks <- object_blocks(n, tile_size)
  results <- future.apply::future_lapply(
    blocks, protos_tile,
    variables = variables, protos = protos, weights = weights,
    future.scheduling = 1, future.seed = NULL
  )
  out <- do.call(rbind, results)
  dimnames(out) <- NULL
  out
}

distmat_tile <- function(tile, blocks, variables, weights) {
  rows <- subset_objects(variables, blocks[[tile[["row"]]]])
  if (tile[["row"]] == tile[["col"]]) {
    return(native_distmat(rows, weights))
  }
  cols <- subset_objects(variables, blocks[[tile[["col"]]]])
  native_dist_to_protos(rows, cols, weights)
}

protos_tile <- function(rows, variables, protos, weights) {
  native_dist_to_protos(subset_objects(variables, rows), protos, weights)
}

subset_objects <- function(variables, rows) {
  lapply(variables, function(s) s[rows])
}

# The number of workers to tile for, or NA to compute in one native call:
# tiles are used only under a plan other than sequential, with future.apply
# installed.
tile_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE) ||
    !requireNamespace("future.apply", quietly = TRUE)) {
    return(NA_real_)
  }
  if (inherits(future::plan(), "sequential")) {
    return(NA_real_)
  }
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (length(workers) != 1 || is.na(workers) || workers < 1) 1 else workers
}

# Objects per block for an n x n matrix: B blocks make B (B + 1) / 2 tiles.
distmat_tile_size <- function(n, workers) {
  n_blocks <- ceiling(sqrt(2 * tiles_per_worker * min(workers, n)))
  max(1, min(ceiling(n / n_blocks), floor(sqrt(max_tile_doubles))))
}

# Rows per tile for an n x K matrix.
protos_tile_size <- function(n, k, workers) {
  rows <- ceiling(n / (tiles_per_worker * min(workers, n)))
  max(1, min(rows, floor(max_tile_doubles / max(k, 1))))
}

# Consecutive blocks of object indices, each of at most `size` objects.
object_blocks <- function(n, size) {
  unname(split(seq_len(n), ceiling(seq_len(n) / size)))
}
