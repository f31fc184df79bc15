# `resolution = K` for observations in a data frame: the same summary the
# database computes (see tiles_sql()), built in R from the exact data set, so
# that a data set in memory and one in a database are read alike. The tiles
# are those of SQL's NTILE(K) over each object's sorted observations: with n
# = q K + r, the first r tiles hold q + 1 observations and the others q (one
# each, and only n tiles, when n < K).
resolved_data <- function(data, id, vars, na.rm, empty, resolution) {
  resolution <- check_count(resolution, "resolution")
  exact <- wd_data(data, id, vars, na.rm, empty)
  for (v in names(exact)[vapply(exact, is_wd_set, logical(1))]) {
    items <- lapply(unclass(exact[[v]]), tiled_distribution, k = resolution)
    id_columns <- attr(exact[[v]], "id_columns", exact = TRUE)
    exact[[v]] <- new_wd_set(items, id_columns)
  }
  exact
}

# One exact sample distribution summarised by its tiles.
tiled_distribution <- function(d, k) {
  n <- nobs(d)
  counts <- round(point_masses(d) * n)
  value <- rep.int(d$x, counts)
  tile <- ntile(n, k)
  last <- min(k, n)
  end <- tile == 1 | tile == last
  # Inner tiles by their means; end tiles by their distinct values.
  inner <- !end
  size <- tabulate(tile[inner], last)
  used <- which(size > 0)
  centre <- numeric(last)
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
  raw <- data.frame(
    tile = end_tile[starts], value = end_value[starts],
    n = diff(c(starts, length(end_value) + 1)), ss = 0,
    lo = end_value[starts], hi = end_value[starts]
  )
  rows <- rbind(summaries, raw)
  summary_distribution(rows[order(rows$tile, rows$value), ], k)
}

# The tile of each of n sorted observations, as NTILE(k) numbers them.
ntile <- function(n, k) {
  q <- n %/% k
  r <- n %% k
  i <- seq_len(n)
  big <- r * (q + 1)
  ifelse(i <= big, ceiling(i / (q + 1)), r + ceiling((i - big) / max(q, 1)))
}
