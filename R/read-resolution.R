# `resolution = K` for observations in a data frame: the same summary the
# database computes (see tiles_sql()), built in R from the exact data set, so
# that a data set in memory and one in a database are read alike, tile for
# tile (see tile_schedule()).
resolved_data <- function(data, id, vars, na.rm, empty, resolution,
                          weights = NULL) {
  resolution <- check_count(resolution, "resolution")
  exact <- wd_data(data, id, vars, na.rm, empty, weights = weights)
  whole <- !is.null(weights) && all(data[[weights]] == trunc(data[[weights]]))
  for (v in names(exact)[vapply(exact, is_wd_set, logical(1))]) {
    schedule <- tile_schedule(resolution, max(nobs(exact[[v]])))
    items <- if (is.null(weights)) {
      lapply(unclass(exact[[v]]), tiled_distribution, schedule)
    } else {
      weighted_tiles(exact[[v]], resolution, whole)
    }
    id_columns <- attr(exact[[v]], "id_columns", exact = TRUE)
    exact[[v]] <- new_wd_set(items, id_columns)
  }
  exact
}

# One exact sample distribution summarised by its tiles.
tiled_distribution <- function(d, schedule) {
  n <- nobs(d)
  counts <- round(point_masses(d) * n)
  value <- rep.int(d$x, counts)
  tile <- tile_of_rank(n, schedule)
  end <- tile == 1 | tile == schedule$tiles
  if (schedule$tiles == 1) end[] <- FALSE
  # Inner tiles by their means; end tiles by their distinct values.
  inner <- !end
  size <- tabulate(tile[inner], schedule$tiles)
  used <- which(size > 0)
  centre <- numeric(schedule$tiles)
  centre[used] <- rowsum(value[inner], tile[inner])[, 1] / size[used]
  deviation <- value[inner] - centre[tile[inner]]
  summaries <- data.frame(
    tile = used, value = centre[used], n = size[used],
    ss = rowsum(deviation^2, tile[inner])[, 1],
    lo = vapply(split(value[inner], tile[inner]), min, 1, USE.NAMES = FALSE),
    hi = vapply(split(value[inner], tile[inner]), max, 1, USE.NAMES = FALSE)
  )
  # The observations are sorted, so equal values of a tile are adjacent.
  end_tile <- tile[end]
  end_value <- value[end]
  starts <- which(c(TRUE, diff(end_tile) != 0 | diff(end_value) != 0))
  starts <- starts[starts <= length(end_value)]
  raw <- data.frame(
    tile = end_tile[starts], value = end_value[starts],
    n = diff(c(starts, length(end_value) + 1)), ss = rep(0, length(starts)),
    lo = end_value[starts], hi = end_value[starts]
  )
  rows <- rbind(summaries, raw)
  summary_distribution(rows[order(rows$tile, rows$value), ], TRUE)
}
