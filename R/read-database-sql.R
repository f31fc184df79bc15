# The SQL of the database reader. Every query reads one variable through
# a projection that renames the id columns, the variable and the weights
# to names of the reader's own (quorvel_k1, ..., quorvel_v, quorvel_w), so
# that any column name the database allows, quoted once by the connection,
# works, and no id can collide with a name the reader gives its results.
# Only portable SQL: GROUP BY, COUNT, SUM, MIN, MAX, CASE, and for tiles the
# window functions ROW_NUMBER, COUNT and AVG OVER, so that SQLite, duckdb,
# PostgreSQL, Spark SQL and the like all run it.

# The rows of one variable with their ids (and weights), renamed.
projected_rows <- function(con, from, id, v, weights = NULL) {
  q <- function(name) as.character(DBI::dbQuoteIdentifier(con, name))
  keys <- paste0("quorvel_k", seq_along(id))
  fields <- c(
    paste(vapply(id, q, character(1)), "AS", keys),
    paste(q(v), "AS quorvel_v"),
    if (!is.null(weights)) paste(q(weights), "AS quorvel_w")
  )
  list(
    from = paste0(
      "(SELECT ", paste(fields, collapse = ", "), " FROM ", from,
      ") AS quorvel_rows"
    ),
    ids = paste(keys, collapse = ", "), keys = keys,
    weighted = !is.null(weights)
  )
}

# Every distinct value of each object with its count, missing values (NULL)
# included as one group of their own, so that this one query gives the
# objects, their counts of rows and of missing values, and the values: its
# parts cannot disagree. With weights, each value's sum of weights and the
# count of its positive ones (the observations a weighted sample keeps),
# and the checks of the weights: how many are present, the least, the
# largest.
distinct_values_sql <- function(rows) {
  weighted <- if (rows$weighted) {
    paste0(
      ", SUM(quorvel_w) AS quorvel_wsum, ",
      "SUM(CASE WHEN quorvel_w > 0 THEN 1 ELSE 0 END) AS quorvel_npos, ",
      "COUNT(quorvel_w) AS quorvel_wn, MIN(quorvel_w) AS quorvel_wmin, ",
      "MAX(quorvel_w) AS quorvel_wmax"
    )
  }
  paste0(
    "SELECT ", rows$ids, ", quorvel_v AS quorvel_value, COUNT(*) AS quorvel_n",
    weighted, " FROM ", rows$from, " GROUP BY ", rows$ids, ", quorvel_v"
  )
}

# Each object's count of rows and of observations, and its extremes.
counts_sql <- function(rows) {
  paste0(
    "SELECT ", rows$ids, ", COUNT(*) AS quorvel_n, COUNT(quorvel_v) AS ",
    "quorvel_present, MIN(quorvel_v) AS quorvel_min, MAX(quorvel_v) AS ",
    "quorvel_max FROM ", rows$from, " GROUP BY ", rows$ids
  )
}

# Each object's observations cut in order into the tiles of `schedule`:
# the inner tiles by their mean, count and sum of squared deviations from
# the mean (with their extremes, which bound the rounded mean), the two end
# tiles by their distinct values. Ranks come from ROW_NUMBER(); ties split
# across tiles arbitrarily, which changes nothing, as tied values are equal.
# The raw values of the end tiles are multiplied by 1.0 so that they share
# the type of the means above them (a double), whatever the column's.
tiles_sql <- function(rows, schedule) {
  ids <- rows$ids
  tile <- tile_sql(
    schedule, "quorvel_rank", "(quorvel_size + 1 - quorvel_rank)"
  )
  paste0(
    "WITH quorvel_ranked AS (SELECT ", ids, ", quorvel_v AS quorvel_value, ",
    "ROW_NUMBER() OVER (PARTITION BY ", ids, " ORDER BY quorvel_v) AS ",
    "quorvel_rank, COUNT(*) OVER (PARTITION BY ", ids, ") AS quorvel_size ",
    "FROM ", rows$from, " WHERE quorvel_v IS NOT NULL), ",
    "quorvel_folded AS (SELECT ", ids, ", quorvel_value, quorvel_rank, ",
    "quorvel_size, ", tile$p, " AS quorvel_p FROM quorvel_ranked), ",
    "quorvel_stepped AS (SELECT ", ids, ", quorvel_value, quorvel_rank, ",
    "quorvel_size, ", tile$step, " AS quorvel_step FROM quorvel_folded), ",
    "quorvel_placed AS (SELECT ", ids, ", quorvel_value, ", tile$tile,
    " AS quorvel_tile, ", tile$raw, " AS quorvel_end FROM quorvel_stepped), ",
    "quorvel_centred AS (SELECT ", ids, ", quorvel_value, quorvel_tile, ",
    "quorvel_end, AVG(quorvel_value) OVER (PARTITION BY ", ids,
    ", quorvel_tile) AS quorvel_centre FROM quorvel_placed) ",
    "SELECT ", ids, ", quorvel_tile AS quorvel_tile, quorvel_centre AS ",
    "quorvel_value, COUNT(*) AS quorvel_n, SUM((quorvel_value - ",
    "quorvel_centre) * (quorvel_value - quorvel_centre)) AS quorvel_ss, ",
    "MIN(quorvel_value) AS quorvel_lo, MAX(quorvel_value) AS quorvel_hi ",
    "FROM quorvel_centred WHERE quorvel_end = 0 GROUP BY ", ids,
    ", quorvel_tile, quorvel_centre UNION ALL SELECT ", ids,
    ", quorvel_tile, quorvel_value * 1.0, COUNT(*), 0.0, quorvel_value, ",
    "quorvel_value FROM quorvel_centred WHERE quorvel_end = 1 GROUP BY ",
    ids, ", quorvel_tile, quorvel_value"
  )
}

# The tiles of weighted observations: runs of mass instead of runs of
# ranks. Each object's distinct values are pooled with their sums of
# weights (observations of weight 0 are left out, as in a weighted
# sample), and a value's place is its cumulative weight, from below and
# from above, where an unweighted observation's is its rank: with weights
# of 1 and no ties the two coincide (tied values stay in one tile here).
# Whole-number weights keep every comparison exact. Inner tiles are held by
# their weighted means.
weighted_tiles_sql <- function(rows, schedule) {
  ids <- rows$ids
  tile <- tile_sql(
    schedule, "quorvel_rank", "(quorvel_size - quorvel_rank + quorvel_m)"
  )
  carried <- paste0(ids, ", quorvel_value, quorvel_m, quorvel_c")
  paste0(
    "WITH quorvel_pooled AS (SELECT ", ids, ", quorvel_v AS quorvel_value, ",
    "SUM(quorvel_w) AS quorvel_m, COUNT(*) AS quorvel_c FROM ", rows$from,
    " WHERE quorvel_v IS NOT NULL AND quorvel_w > 0 GROUP BY ", ids,
    ", quorvel_v), ",
    "quorvel_ranked AS (SELECT ", carried, ", SUM(quorvel_m) OVER ",
    "(PARTITION BY ", ids, " ORDER BY quorvel_value ROWS BETWEEN UNBOUNDED ",
    "PRECEDING AND CURRENT ROW) AS quorvel_rank, SUM(quorvel_m) OVER ",
    "(PARTITION BY ", ids, ") AS quorvel_size FROM quorvel_pooled), ",
    "quorvel_folded AS (SELECT ", carried, ", quorvel_rank, quorvel_size, ",
    tile$p, " AS quorvel_p FROM quorvel_ranked), ",
    "quorvel_stepped AS (SELECT ", carried, ", quorvel_rank, quorvel_size, ",
    tile$step, " AS quorvel_step FROM quorvel_folded), ",
    "quorvel_placed AS (SELECT ", carried, ", ", tile$tile, " AS ",
    "quorvel_tile, ", tile$raw, " AS quorvel_end FROM quorvel_stepped), ",
    "quorvel_centred AS (SELECT ", carried, ", quorvel_tile, quorvel_end, ",
    "SUM(quorvel_m * 1.0 * quorvel_value) OVER (PARTITION BY ", ids,
    ", quorvel_tile) / SUM(quorvel_m) OVER (PARTITION BY ", ids,
    ", quorvel_tile) AS quorvel_centre FROM quorvel_placed) ",
    "SELECT ", ids, ", quorvel_tile AS quorvel_tile, quorvel_centre AS ",
    "quorvel_value, SUM(quorvel_m) AS quorvel_n, SUM(quorvel_m * 1.0 * ",
    "(quorvel_value - quorvel_centre) * (quorvel_value - quorvel_centre)) ",
    "AS quorvel_ss, MIN(quorvel_value) AS quorvel_lo, MAX(quorvel_value) ",
    "AS quorvel_hi, SUM(quorvel_c) AS quorvel_count FROM quorvel_centred ",
    "WHERE quorvel_end = 0 GROUP BY ", ids, ", quorvel_tile, quorvel_centre ",
    "UNION ALL SELECT ", ids, ", quorvel_tile, quorvel_value * 1.0, ",
    "quorvel_m, 0.0, quorvel_value, quorvel_value, quorvel_c FROM ",
    "quorvel_centred WHERE quorvel_end = 1"
  )
}

# counts_sql() with the checks of the weights, each object's count of
# observations of positive weight and their total weight.
weighted_counts_sql <- function(rows) {
  observed <- "CASE WHEN quorvel_v IS NOT NULL"
  paste0(
    "SELECT ", rows$ids, ", COUNT(*) AS quorvel_n, COUNT(quorvel_v) AS ",
    "quorvel_present, MIN(quorvel_v) AS quorvel_min, MAX(quorvel_v) AS ",
    "quorvel_max, COUNT(quorvel_w) AS quorvel_wn, MIN(quorvel_w) AS ",
    "quorvel_wmin, MAX(quorvel_w) AS quorvel_wmax, SUM(", observed,
    " AND quorvel_w > 0 THEN 1 ELSE 0 END) AS quorvel_npos, SUM(", observed,
    " THEN quorvel_w ELSE 0 END) AS quorvel_wsum FROM ", rows$from,
    " GROUP BY ", rows$ids
  )
}
