# The distance matrices of validated data, as matrices or as the values of a
# `dist`, computed in one native call or, when the user has chosen a parallel
# future::plan(), in tiles of objects on the plan's workers. Either way the
# result is bit for bit the serial one: every entry comes from the same
# native merge, with the same operands in the same order.
#
# Tile size. Objects are cut into blocks so that there are about four tiles
# per worker (enough to even out the work when the counts do not divide) and
# no tile holds more than 2^20 doubles (8 MiB), which bounds what a worker
# holds and sends back at once. The tiles are dealt into one chunk per worker
# of about equal work, and each chunk is one future: the data set travels to
# each worker once, packed into a few long vectors (a nested list of
# thousands of distributions costs the futureverse far more to inspect and
# send than its numbers do), and is unpacked there once for all its tiles.

# When to tile. A plan's futures cost a fraction of a second each to start,
# to send the data to and to bring the tiles back from, and the serial call
# already runs on wd_threads() threads; so a call is tiled only when its
# estimated native work (about 5 ns per support point merged, per pair, on
# one thread) runs faster spread over the workers, one thread each, than on
# this session's threads, that cost included. Small calls, and iterations
# that call the native routines many times, stay serial.

tiles_per_worker <- 4
max_tile_doubles <- 2^20
merge_seconds <- 5e-9
future_seconds <- 0.5

# The n x n matrix of weighted squared distances between objects.
distance_matrix <- function(variables, weights, tile_size = NULL) {
  n <- length(variables[[1]])
  workers <- tile_workers()
  if (!use_tiles(workers, variables, variables, n * (n - 1) / 2, tile_size)) {
    return(native_distmat(variables, weights))
  }
  tiled <- distmat_tiles(variables, weights, workers, tile_size)
  out <- matrix(0, n, n)
  for (t in seq_along(tiled$tiles)) {
    rows <- tiled$tiles[[t]]$rows
    cols <- tiled$tiles[[t]]$cols
    out[rows, cols] <- tiled$results[[t]]
    if (!identical(rows, cols)) out[cols, rows] <- t(tiled$results[[t]])
    # Each tile is released once placed, so that the tiles and the matrix
    # are not all held at once for long.
    tiled$results[t] <- list(NULL)
  }
  out
}

# The same distances as the values of a `dist` (the lower triangle, column
# by column), square roots unless `squared`. Tiles go straight into their
# places, so no n x n matrix is made.
distance_values <- function(variables, weights, squared, tile_size = NULL) {
  n <- as.double(length(variables[[1]]))
  workers <- tile_workers()
  if (!use_tiles(workers, variables, variables, n * (n - 1) / 2, tile_size)) {
    # Square roots in place: the vector from native_dist_values() is
    # referenced nowhere else, so sqrt() writes over it.
    if (squared) {
      return(native_dist_values(variables, weights))
    }
    return(sqrt(native_dist_values(variables, weights)))
  }
  tiled <- distmat_tiles(variables, weights, workers, tile_size)
  out <- numeric(n * (n - 1) / 2)
  for (t in seq_along(tiled$tiles)) {
    rows <- tiled$tiles[[t]]$rows
    cols <- tiled$tiles[[t]]$cols
    tile <- tiled$results[[t]]
    tiled$results[t] <- list(NULL)
    diagonal <- identical(rows, cols)
    for (i in seq_along(rows)) {
      # Object r's column of the `dist` holds its pairs (c, r) with c > r.
      r <- rows[i]
      keep <- if (diagonal) seq_len(length(cols) - i) + i else seq_along(cols)
      if (length(keep) == 0) next
      values <- tile[i, keep]
      first <- (r - 1) * n - (r - 1) * r / 2 + (cols[keep[1]] - r)
      out[first:(first + length(keep) - 1)] <- if (squared) {
        values
      } else {
        sqrt(values)
      }
    }
  }
  out
}

# Doubles that distance_values() holds at its peak for n objects: serially
# as measured (the `dist` and the blocks it is gathered from); in tiles, the
# `dist` and the tiles (the upper triangle and the diagonal blocks). Whether
# a call is tiled depends on its work, so the larger of the two bounds it.
distance_values_size <- function(n) {
  n <- as.double(n)
  serial <- peak_doubles("distmat", n)
  workers <- tile_workers()
  if (is.na(workers) || n < 2) {
    return(serial)
  }
  block <- distmat_tile_size(n, workers)
  max(serial, n * (n - 1) / 2 + (n * n + n * block) / 2)
}

# Doubles that distances_to_protos() and its caller hold at their peak: the
# native matrix and its square roots or named copy, serially; in tiles, the
# tiles beside the matrix they are bound into.
distances_to_protos_size <- function(n, k) {
  if (is.na(tile_workers())) {
    return(peak_doubles("dist_to_protos", n, k))
  }
  2 * as.double(n) * k
}

# The tiles of an n x n matrix on or above the diagonal, and their results
# computed on the plan's workers. For objects a < b, the pair is computed
# with a first, as the serial routine does: off the diagonal, the rows come
# from the lower block.
distmat_tiles <- function(variables, weights, workers, tile_size) {
  n <- length(variables[[1]])
  if (is.null(tile_size)) tile_size <- distmat_tile_size(n, workers)
  blocks <- object_blocks(n, tile_size)
  pairs <- which(upper.tri(diag(length(blocks)), diag = TRUE), arr.ind = TRUE)
  tiles <- lapply(seq_len(nrow(pairs)), function(t) {
    list(rows = blocks[[pairs[[t, 1]]]], cols = blocks[[pairs[[t, 2]]]])
  })
  cost <- vapply(tiles, function(tile) {
    if (identical(tile$rows, tile$cols)) {
      length(tile$rows) * (length(tile$rows) - 1) / 2
    } else {
      as.double(length(tile$rows)) * length(tile$cols)
    }
  }, numeric(1))
  results <- run_chunks(
    tiles, cost, workers, distmat_chunk,
    packed = pack_variables(variables), weights = weights
  )
  list(tiles = tiles, results = results)
}

# The n x K matrix of weighted squared distances from objects to prototypes.
distances_to_protos <- function(variables, protos, weights, tile_size = NULL) {
  n <- length(variables[[1]])
  k <- length(protos[[1]])
  workers <- tile_workers()
  if (k == 0 || !use_tiles(workers, variables, protos, n * k, tile_size)) {
    return(native_dist_to_protos(variables, protos, weights))
  }
  if (is.null(tile_size)) {
    tile_size <- protos_tile_size(n, length(protos[[1]]), workers)
  }
  tiles <- object_blocks(n, tile_size)
  results <- run_chunks(
    tiles, lengths(tiles), workers, protos_chunk,
    packed = pack_variables(variables), protos = pack_variables(protos),
    weights = weights
  )
  out <- do.call(rbind, results)
  dimnames(out) <- NULL
  out
}

# Deals the tiles into at most `workers` chunks of about equal cost (the
# largest tile first, each to the least loaded chunk), runs each chunk as one
# future, and returns the tiles' results in the order of `tiles`.
run_chunks <- function(tiles, cost, workers, chunk_fun, ...) {
  n_chunks <- min(length(tiles), workers)
  load <- numeric(n_chunks)
  chunk_of <- integer(length(tiles))
  for (t in order(cost, decreasing = TRUE)) {
    chunk_of[t] <- which.min(load)
    load[chunk_of[t]] <- load[chunk_of[t]] + cost[t]
  }
  members <- split(seq_along(tiles), factor(chunk_of, seq_len(n_chunks)))
  results <- future.apply::future_lapply(
    unname(lapply(members, function(m) tiles[m])),
    reporting_chunk(chunk_fun, progressr::progressor(n_chunks)), ...,
    future.scheduling = 1, future.seed = NULL
  )
  out <- vector("list", length(tiles))
  for (k in seq_along(members)) out[members[[k]]] <- results[[k]]
  out
}

# A chunk that reports its end through progressr (from the worker, which
# progressr relays), made here so that the function sent to the workers
# carries nothing but the chunk's function and the reporter.
reporting_chunk <- function(chunk_fun, progress) {
  force(chunk_fun)
  force(progress)
  function(...) {
    out <- chunk_fun(...)
    progress()
    out
  }
}

distmat_chunk <- function(tiles, packed, weights) {
  old <- options(QUORVEL.threads = worker_threads())
  on.exit(options(old))
  variables <- unpack_variables(packed)
  lapply(tiles, function(tile) {
    rows <- subset_objects(variables, tile$rows)
    if (identical(tile$rows, tile$cols)) {
      return(native_distmat(rows, weights))
    }
    native_dist_to_protos(rows, subset_objects(variables, tile$cols), weights)
  })
}

protos_chunk <- function(tiles, packed, protos, weights) {
  old <- options(QUORVEL.threads = worker_threads())
  on.exit(options(old))
  variables <- unpack_variables(packed)
  protos <- unpack_variables(protos)
  lapply(tiles, function(rows) {
    native_dist_to_protos(subset_objects(variables, rows), protos, weights)
  })
}

# The plan already spreads the tiles over the cores, so a worker runs its
# tiles on one thread unless the user set a count for the workers' sessions.
worker_threads <- function() {
  set <- getOption("QUORVEL.threads")
  if (is.null(set) && !nzchar(Sys.getenv("QUORVEL_NUM_THREADS"))) 1L else set
}

subset_objects <- function(variables, rows) {
  lapply(variables, function(s) s[rows])
}

# Each variable's distributions as their x and cdf values end to end, with
# the index of each distribution's last value.
pack_variables <- function(variables) {
  lapply(variables, function(s) flat_layout(s)[c("x", "cdf", "ends")])
}

# The packed variables as lists of distributions (lists of x and cdf), all
# that the native boundary reads.
unpack_variables <- function(packed) {
  lapply(packed, function(p) {
    starts <- c(1, p$ends + 1)[seq_along(p$ends)]
    Map(
      function(from, to) list(x = p$x[from:to], cdf = p$cdf[from:to]),
      starts, p$ends,
      USE.NAMES = FALSE
    )
  })
}

# The number of workers to tile for, or NA to compute in one native call:
# tiles are used only under a plan other than sequential, with future.apply
# installed.
tile_workers <- function() {
  # A plan can only have been set with future loaded, so asking that first
  # keeps every serial call from loading future just to learn it is unused.
  if (!isNamespaceLoaded("future") ||
    !requireNamespace("future.apply", quietly = TRUE)) {
    return(NA_real_)
  }
  if (inherits(future::plan(), "sequential")) {
    return(NA_real_)
  }
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (length(workers) != 1 || is.na(workers) || workers < 1) 1 else workers
}

# Whether to compute `pairs` pairs of objects (of `variables` with `others`)
# in tiles on `workers` workers: never without a plan or for fewer than two
# objects, always for a tile size given (the tests' way of asking), and
# otherwise when it pays (see the top of this file).
use_tiles <- function(workers, variables, others, pairs, tile_size) {
  if (is.na(workers) || length(variables[[1]]) < 2) {
    return(FALSE)
  }
  if (!is.null(tile_size)) {
    return(TRUE)
  }
  work <- pairs * merge_seconds * (mean_points(variables) + mean_points(others))
  future_seconds + work / workers < work / native_thread_count()
}

# The mean number of support points of an object, summed over the variables.
mean_points <- function(variables) {
  sum(vapply(variables, function(s) {
    mean(lengths(lapply(unclass(s), .subset2, "x")))
  }, numeric(1)))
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
