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
# Inner tiles are held by their means, with the counts, the sums of squared
# deviations and the extremes; the two end tiles by their distinct values.
# Sums are rowsum()'s, tile by tile in the order of the rows, and each
# object's bound is sum() of its tiles' squares in tile order, so that the
# values are those of one object summarised at a time.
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
    rows$object <- rows$object[at]
    rows$first <- rows$first[at]
    rm(at)
  }
  # Objects renumbered 1, 2, ... in the order they are kept.
  position <- cumsum(kept)
  object <- position[rows$object]
  size <- rows$size[keep]
  schedule <- tile_schedule(resolution, max(size))
  run <- cumsum(rows$first)
  value <- rows$x[rows$first][run]
  rm(run)
  rows <- NULL
  rank <- seq_along(object) - (cumsum(size) - size)[object]
  tile <- tile_of_ranks(rank, size[object], schedule)
  rm(rank)
  tiles <- schedule$tiles
  end <- if (tiles == 1) logical(length(tile)) else tile == 1 | tile == tiles
  inner <- tiled_inner(value[!end], object[!end], tile[!end])
  raw <- tiled_raw(value[end], object[end], tile[end])
  rm(value, tile, end)
  o <- order(
    c(inner$object, raw$object), c(inner$tile, raw$tile),
    c(inner$value, raw$value),
    method = "radix"
  )
  pick <- function(field) c(inner[[field]], raw[[field]])[o]
  items <- tiled_distributions(
    pick("object"), pick("value"), pick("n"), pick("ss"), pick("lo"),
    pick("hi"), as.double(size)
  )
  names(items) <- objects$labels[keep]
  new_wd_set(items, names(objects$keys))
}

# The inner tiles of all objects: one row per tile holding observations,
# with their mean, count, sum of squared deviations from the mean, and
# extremes. The rows of a tile are adjacent and sorted, so its smallest value
# is its first and its largest its last (each run of ties stands as one
# value, so the last is also the one max() would pick).
tiled_inner <- function(value, object, tile) {
  n <- length(value)
  starts <- run_starts(object, tile)
  cell <- cumsum(starts)
  first <- which(starts)
  last <- c(first[-1L] - 1L, n)
  if (n == 0) last <- integer()
  size <- last - first + 1L
  centre <- rowsum(value, cell, reorder = FALSE)[, 1] / size
  deviation <- value - centre[cell]
  list(
    object = object[first], tile = tile[first], value = unname(centre),
    n = as.double(size),
    ss = unname(rowsum(deviation^2, cell, reorder = FALSE)[, 1]),
    lo = value[first], hi = value[last]
  )
}

# The end tiles of all objects, by their distinct values and counts.
tiled_raw <- function(value, object, tile) {
  n <- length(value)
  starts <- which(run_starts(object, tile) | run_starts(object, value))
  counts <- diff(c(starts, n + 1L))
  if (n == 0) counts <- integer()
  at <- value[starts]
  list(
    object = object[starts], tile = tile[starts], value = at,
    n = as.double(counts), ss = rep(0, length(starts)), lo = at, hi = at
  )
}

# The distributions of the tiles' rows, sorted by object, tile and value:
# each mean within its tile's extremes, equal neighbouring values merged,
# as summary_distribution() makes one object's. `total` is each object's
# number of observations, the sum of its tiles' counts.
tiled_distributions <- function(object, value, n, ss, lo, hi, total) {
  count <- length(total)
  x <- pmin(pmax(value, lo), hi)
  starts <- run_starts(object, x)
  merged <- cumsum(starts)
  counts <- rowsum(n, merged, reorder = FALSE)[, 1]
  x <- x[starts]
  step_object <- object[starts]
  # Counts are whole numbers, so their running sums are exact, over all
  # objects as within each.
  cumulative <- cumsum(counts)
  steps <- tabulate(step_object, count)
  offset <- c(0, cumulative[cumsum(steps)])[seq_len(count)]
  cdf <- (cumulative - offset[step_object]) / total[step_object]
  cdf[cumsum(steps)] <- 1
  bound <- vapply(split(ss, object_factor(object, count)), sum, numeric(1),
    USE.NAMES = FALSE
  ) / total
  assemble_distributions(
    x, unname(pmin(cdf, 1)), steps, total, rep(NA_real_, count), bound
  )
}
