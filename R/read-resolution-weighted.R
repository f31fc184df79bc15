# `resolution = K` with weights: tiles are runs of mass where unweighted
# ones are runs of ranks. A distinct value's place is its cumulative
# weight, from below and from above (its rank and its rank from the top
# when every weight is 1 and no values tie), compared with the same
# fractions of the total weight as tile_of_rank() compares ranks with
# fractions of the count; weighted_tiles_sql() is the same in SQL. Each
# inner tile is held by its weighted mean, so the bound (the mean
# within-tile variance, by weight) is the exact squared W2 distance to the
# weighted sample, as without weights.

# One variable's weighted samples summarised by their tiles. Whole-number
# weights are recovered exactly from the masses, so that the comparisons
# are those the database makes on its sums; other weights to within
# rounding.
weighted_tiles <- function(set, resolution, whole) {
  size <- vapply(unclass(set), function(d) max(nobs(d), d$weight), 1)
  schedule <- tile_schedule(resolution, max(size))
  lapply(unclass(set), weighted_tiled_distribution, schedule, whole)
}

# The tile of each distinct value, from its mass and cumulative mass.
weighted_tile_of <- function(cum, mass, total, schedule) {
  from_top <- total - cum + mass
  lower <- cum <= from_top
  p <- pmin(cum, from_top)
  # The first fraction a / b with p b <= total a; the fractions increase.
  step <- rep(1, length(p))
  for (f in seq_along(schedule$a)) {
    step <- step + (p * schedule$b[f] > total * schedule$a[f])
  }
  ifelse(lower, step, schedule$tiles + 1 - step)
}

weighted_tiled_distribution <- function(d, schedule, whole) {
  x <- d$x
  mass <- diff(c(0, d$cdf))
  if (is.finite(d$weight)) {
    mass <- mass * d$weight
    if (whole) mass <- round(mass)
  }
  total <- sum(mass)
  tile <- weighted_tile_of(cumsum(mass), mass, total, schedule)
  end <- tile == 1 | tile == schedule$tiles
  if (schedule$tiles == 1) end[] <- FALSE
  inner <- !end
  held <- rowsum(mass[inner], tile[inner])[, 1]
  used <- as.numeric(names(held))
  centre <- rowsum(mass[inner] * x[inner], tile[inner])[, 1] / held
  deviation <- x[inner] - centre[match(tile[inner], used)]
  summaries <- data.frame(
    tile = used, value = unname(centre), n = unname(held),
    ss = rowsum(mass[inner] * deviation^2, tile[inner])[, 1],
    lo = vapply(split(x[inner], tile[inner]), min, 1, USE.NAMES = FALSE),
    hi = vapply(split(x[inner], tile[inner]), max, 1, USE.NAMES = FALSE)
  )
  raw <- data.frame(
    tile = tile[end], value = x[end], n = mass[end], ss = rep(0, sum(end)),
    lo = x[end],
    hi = x[end]
  )
  rows <- rbind(summaries, raw)
  weighted_summary_distribution(rows[order(rows$tile, rows$value), ], nobs(d))
}

# One object's weighted distribution from its tiles in order (their masses
# in `n`), holding `count` observations; as summary_distribution().
weighted_summary_distribution <- function(rows, count) {
  x <- pmin(pmax(as.double(rows$value), rows$lo), rows$hi)
  first <- c(TRUE, diff(x) != 0)
  mass <- rowsum(as.double(rows$n), cumsum(first), reorder = FALSE)[, 1]
  x <- x[first]
  total <- sum(mass)
  if (!is_safe_total(total)) {
    stop_arg(
      "weights", "sum beyond the largest double; divide them by a constant ",
      "(only their ratios matter)."
    )
  }
  cdf <- cumsum(mass) / total
  cdf[length(cdf)] <- 1
  d <- new_wd_distribution(
    x, unname(pmin(cdf, 1)), nobs = count, weight = total
  )
  d$bound <- sum(as.double(rows$ss)) / total
  d
}
