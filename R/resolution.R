# `resolution = K` for observations in a data frame: the same summary the
# database computes (see tiles_sql()), so that a data set in memory and one
# in a database are read alike, tile for tile (see tile_schedule()). The
# data frame is checked and sorted as for an exact read, then every object
# is cut into its tiles at once, from the sorted rows, without making its
# exact distribution first.
resolved_data <- function(data, id, vars, na.rm, empty, resolution) {
  resolution <- check_count(resolution, "resolution")
  frame_data(data, id, vars, na.rm, empty, NULL, resolution)
}

# The tiled distributions of the objects `keep` from one variable's sorted
# rows (see sorted_variable()), as a set.
#
# Each object's rows are its sorted observations, each run of equal values
# standing as its first value (the value its exact distribution holds).
# Tiles are contiguous runs of an object's rows, in order. Inner tiles are
# held by their means, with the counts, the sums of squared deviations and
# the extremes; the two end tiles by their distinct values. So the pieces
# of an object's summary (a tile, or a distinct value of an end tile) come
# in the order of their first rows, which is the order by tile and value.
# Sums are rowsum()'s (see piece_sums()), and each object's bound is sum()
# of its tiles' squares in tile order, so that the values are those of one
# object summarised at a time.
tiled_set <- function(rows, keep, objects, resolution) {
  count <- length(rows$size)
  if (length(keep) == 0) {
    return(new_wd_set(stats::setNames(list(), character()), names(objects$keys)))
  }
  kept <- logical(count)
  kept[keep] <- TRUE
  if (!all(kept)) {
    at <- kept[rows$object]
    rows$x <- rows$x[at]
    rows$first <- rows$first[at]
    rm(at)
  }
  size <- rows$size[keep]
  first <- rows$first
  value <- rows$x[first][cumsum(first)]
  rows <- NULL
  # Objects renumbered 1, 2, ... in the order they are kept.
  object <- rep.int(seq_along(size), size)
  offset <- cumsum(size) - size
  schedule <- tile_schedule(resolution, max(size))
  tile <- tile_of_ranks(
    seq_along(object) - offset[object], size[object], schedule
  )
  tiles <- schedule$tiles
  # Tiles start where the tile changes, and at each object's first row.
  n <- length(tile)
  later <- seq.int(2L, length.out = n - 1L)
  tile_start <- c(TRUE, tile[later] != tile[seq_len(n - 1L)])
  tile_start[offset + 1L] <- TRUE
  end_row <- if (tiles == 1) logical(n) else tile == 1 | tile == tiles
  rm(tile, later)
  piece_start <- tile_start | (end_row & first)
  rm(first)
  starts <- which(piece_start)
  ends <- run_ends(piece_start)
  rm(piece_start)
  inner <- !end_row[starts]
  lengths <- ends - starts + 1L
  # Inner tiles: the mean and the squared deviations from it.
  centre <- piece_sums(value, starts[inner], lengths[inner]) / lengths[inner]
  # Each row's inner tile, 0 in the end tiles (whose deviations are unused).
  cell <- cumsum(tile_start & !end_row)
  rm(tile_start)
  cell[end_row] <- 0L
  deviation <- value - c(0, centre)[cell + 1L]
  rm(cell, end_row)
  ss <- numeric(length(starts))
  ss[inner] <- piece_sums(deviation^2, starts[inner], lengths[inner])
  rm(deviation)
  piece_value <- value[starts]
  piece_value[inner] <- centre
  items <- tiled_distributions(
    object[starts], piece_value, ends, ss, value[starts], value[ends],
    as.double(size), offset
  )
  names(items) <- objects$labels[keep]
  new_wd_set(items, names(objects$keys))
}

# The distributions of the pieces of the objects' tiles, in order: each
# mean within its tile's extremes `lo` and `hi`, equal neighbouring values
# merged, as summary_distribution() makes one object's. `ends` are the
# pieces' last rows, `total` each object's number of observations and
# `offset` the rows before its first: the cumulative count of a step is
# the position of its last row within its object.
tiled_distributions <- function(object, value, ends, ss, lo, hi, total,
                                offset) {
  count <- length(total)
  x <- pmin(pmax(value, lo), hi)
  pieces <- tabulate(object, count)
  starts <- run_starts(x, pieces)
  last <- run_ends(starts)
  x <- x[starts]
  step_object <- object[starts]
  cdf <- (ends[last] - offset[step_object]) / total[step_object]
  steps <- tabulate(step_object, count)
  cdf[cumsum(steps)] <- 1
  bound <- vapply(split(ss, object_factor(object, count)), sum, numeric(1),
    USE.NAMES = FALSE
  ) / total
  assemble_distributions(
    x, pmin(cdf, 1), steps, total, rep(NA_real_, count), bound
  )
}
