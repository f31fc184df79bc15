# `resolution = K`: each object cut into tiles of its sorted observations,
# held by their means, for every object at once (see tile_schedule()).

# The tiled distributions of the objects `keep` from one variable's sorted
# rows (see sorted_variable()), as a set.
tiled_set <- function(rows, keep, objects, resolution) {
  count <- length(rows$size)
  if (length(keep) == 0) {
    return(new_wd_set(
      stats::setNames(list(), character()), names(objects$keys)
    ))
  }
  kept <- logical(count)
  kept[keep] <- TRUE
  if (!all(kept)) {
    at <- rep.int(kept, rows$size)
    rows$x <- rows$x[at]
    rm(at)
  }
  size <- rows$size[keep]
  schedule <- tile_schedule(resolution, max(size))
  # Each object's tiles depend on its size and the schedule alone: they
  # are made a few thousand objects at a time, as the exact read makes its
  # distributions (see sample_distributions()).
  items <- vector("list", length(size))
  last <- cumsum(as.double(size))
  for (chunk in value_chunks(size)) {
    span <- seq.int(last[chunk[1]] - size[chunk[1]] + 1, last[max(chunk)])
    items[chunk] <- tiled_objects(rows$x[span], size[chunk], schedule)
  }
  names(items) <- objects$labels[keep]
  new_wd_set(items, names(objects$keys))
}

# The tiled distributions of objects of `size` sorted values each, laid end
# to end in `value`.
#
# Where every inner tile of an object holds at most one observation (an
# object of no more than about K observations), the tiles summarise
# nothing: its distribution is its exact one, with a bound of 0, and is
# made as in the exact read.
tiled_objects <- function(value, size, schedule) {
  sizes <- unique(size)
  layout <- tile_layout(sizes, schedule)
  exact <- layout$exact[match(size, sizes)]
  if (!any(exact)) {
    return(tiled_pieces(value, size, schedule))
  }
  if (all(exact)) {
    return(untiled_distributions(value, size, layout, sizes))
  }
  rows <- rep.int(exact, size)
  out <- vector("list", length(size))
  out[exact] <- untiled_distributions(value[rows], size[exact], layout, sizes)
  out[!exact] <- tiled_pieces(value[!rows], size[!exact], schedule)
  out
}

# Where tiles start, and which rows are in an end tile, for objects of each
# of the distinct `sizes`, laid end to end; and whether each size's inner
# tiles hold one observation at most (its tiles are then exact).
tile_layout <- function(sizes, schedule) {
  tiles <- schedule$tiles
  at <- tile_of_ranks(sequence(sizes), rep.int(sizes, sizes), schedule)
  start <- c(TRUE, at[-1L] != at[-length(at)])
  start[cumsum(sizes) - sizes + 1L] <- TRUE
  end <- if (tiles == 1) logical(length(at)) else at == 1 | at == tiles
  inside <- rep.int(seq_along(sizes), sizes)[!(start | end)]
  list(
    start = start, end = end, first = cumsum(sizes) - sizes + 1L,
    exact = tabulate(inside, length(sizes)) == 0
  )
}

# The exact distributions of sorted values, with a bound of 0: the
# distributions tiles of single observations give. There a run of equal
# values is held by its first piece: a value of an end tile as it is, an
# inner tile's mean of one value v as 0 + v, which is v itself but for
# v = -0, whose mean is 0. `layout` is tile_layout() of `sizes`.
untiled_distributions <- function(value, size, layout, sizes) {
  starts <- which(run_starts(value, size))
  ends <- run_ends(starts, length(value))
  object <- rep.int(seq_along(size), size)[starts]
  offset <- cumsum(size) - size
  support <- value[starts]
  zeros <- which(support == 0)
  if (length(zeros) > 0) {
    at <- starts[zeros]
    owner <- object[zeros]
    in_layout <- layout$first[match(size[owner], sizes)] + at - offset[owner] -
      1L
    inner <- zeros[!layout$end[in_layout]]
    support[inner] <- 0 + support[inner]
  }
  cdf <- (ends - offset[object]) / size[object]
  count <- length(size)
  assemble_distributions(
    support, cdf, tabulate(object, count), as.double(size),
    rep(NA_real_, count), numeric(count)
  )
}

# The tiles of objects cut into pieces. Tiles are contiguous runs of an
# object's rows, in order. Inner tiles are held by their means, with the
# counts, the sums of squared deviations and the extremes; the two end tiles
# by their distinct values. So the pieces of an object's summary (a tile, or
# a distinct value of an end tile) come in the order of their first rows,
# which is the order by tile and value. Sums are rowsum()'s (see
# piece_sums()), and each object's bound is sum() of its tiles' squares in
# tile order, so that the values are those of one object summarised at a
# time.
tiled_pieces <- function(value, size, schedule) {
  offset <- cumsum(size) - size
  value <- runs_of_zeros_as_first(value, offset)
  sizes <- unique(size)
  layout <- tile_layout(sizes, schedule)
  row <- sequence(size, from = layout$first[match(size, sizes)])
  end_row <- layout$end[row]
  piece_start <- layout$start[row]
  rm(row, layout)
  # In the end tiles each distinct value starts a piece too. An object's
  # first row starts a tile, so every other row has a row of its object
  # before it.
  at <- which(end_row)
  changes <- value[at] != value[pmax(at - 1L, 1L)]
  piece_start[at[changes]] <- TRUE
  rm(at, changes)
  starts <- which(piece_start)
  rm(piece_start)
  ends <- run_ends(starts, length(value))
  object <- rep.int(seq_along(size), size)[starts]
  inner <- !end_row[starts]
  rm(end_row)
  pieces <- piece_values(value, starts, ends, inner)
  tiled_distributions(
    object, pieces$value, ends, pieces$ss, as.double(size), offset
  )
}

# Each object's rows (from `offset` + 1) are its sorted observations, each
# run of equal values standing as its first value (the value its exact
# distribution holds). Equal values are the same double but for the sign of
# a zero, so only runs of zeros (adjacent rows of one object) need their
# first value spread.
runs_of_zeros_as_first <- function(value, offset) {
  zero <- which(value == 0)
  if (length(zero) > 0) {
    owner <- findInterval(zero - 1L, offset)
    k <- length(zero)
    later <- seq.int(2L, length.out = k - 1L)
    earlier <- seq_len(k - 1L)
    new_run <- c(
      TRUE, zero[later] != zero[earlier] + 1L | owner[later] != owner[earlier]
    )
    value[zero] <- value[zero[new_run]][cumsum(new_run)]
  }
  value
}

# The value and the sum of squared deviations of each piece (rows `starts`
# to `ends`). A piece's value: an end tile's distinct value; an inner
# tile's mean, within the tile's extremes (its first and last values). The
# mean of one observation is 0 + it (as rowsum() sums from 0), and it
# deviates from it by 0, so only tiles of several observations need more.
piece_values <- function(value, starts, ends, inner) {
  lengths <- ends - starts + 1L
  piece_value <- value[starts]
  single <- which(inner & lengths == 1L)
  piece_value[single] <- 0 + piece_value[single]
  multi <- which(inner & lengths > 1L)
  size_multi <- lengths[multi]
  centre <- piece_sums(value, starts[multi], size_multi) / size_multi
  deviation <- value[sequence(size_multi, from = starts[multi])] -
    rep.int(centre, size_multi)
  ss <- numeric(length(starts))
  ss[multi] <- piece_sums(
    deviation^2, cumsum(size_multi) - size_multi + 1L, size_multi
  )
  rm(deviation)
  piece_value[multi] <- pmin(
    pmax(centre, value[starts[multi]]), value[ends[multi]]
  )
  list(value = piece_value, ss = ss)
}

# The distributions of the pieces of the objects' tiles, in order, of values
# `x`: equal neighbouring values merged, as summary_distribution() makes one
# object's. `ends` are the
# pieces' last rows, `total` each object's number of observations and
# `offset` the rows before its first: the cumulative count of a step is
# the position of its last row within its object.
tiled_distributions <- function(object, x, ends, ss, total, offset) {
  count <- length(total)
  pieces <- tabulate(object, count)
  first <- run_starts(x, pieces)
  starts <- which(first)
  last <- run_ends(starts, length(first))
  x <- x[starts]
  step_object <- object[starts]
  cdf <- (ends[last] - offset[step_object]) / total[step_object]
  steps <- tabulate(step_object, count)
  cdf[cumsum(steps)] <- 1
  # Tiles of one observation, or of equal ones, have ss = 0, which adds
  # nothing to a sum: only the others are summed.
  spread <- which(is.na(ss) | ss != 0)
  bound <- vapply(
    split(ss[spread], object_factor(object[spread], count)), sum, numeric(1),
    USE.NAMES = FALSE
  ) / total
  # A count over a larger one is below 1, as pmin(cdf, 1) would make it.
  assemble_distributions(x, cdf, steps, total, rep(NA_real_, count), bound)
}
