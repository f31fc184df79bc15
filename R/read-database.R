# wd_data() on a table in a database, through DBI: the grouping, sorting
# and counting run in the database and only per-object summaries come into
# R, so the observations may be far larger than memory. The SQL is plain
# (GROUP BY, COUNT, and for `resolution` the window functions ROW_NUMBER,
# COUNT and AVG OVER, and CASE on products of whole numbers), so that
# SQLite, duckdb, PostgreSQL and the like all run it.

is_database_source <- function(data) {
  inherits(data, "DBIConnection") || inherits(data, "tbl_sql")
}

# The connection and the SQL text of the rows: a table of a connection, or
# the query of a dbplyr lazy table.
database_source <- function(data, table) {
  if (inherits(data, "tbl_sql")) {
    if (!is.null(table)) {
      stop_arg("table", "must be NULL when `data` is a lazy table.")
    }
    con <- dbplyr::remote_con(data)
    sql <- as.character(dbplyr::sql_render(data))
    return(list(con = con, from = paste0("(", sql, ") AS quorvel_source")))
  }
  if (inherits(data, "DBIConnection")) {
    if (is.null(table)) {
      stop_arg(
        "table", "must name the table of observations when `data` is a ",
        "database connection."
      )
    }
    valid <- inherits(table, "Id") ||
      (is.character(table) && length(table) == 1 && !is.na(table))
    if (!valid) {
      stop_arg(
        "table", "must be one table name or a DBI::Id(), not ",
        describe_scalar(table), "."
      )
    }
    from <- as.character(DBI::dbQuoteIdentifier(data, table))
    return(list(con = data, from = from))
  }
  stop_arg(
    "data", "must be a data frame of observations or a table in a database ",
    "(a DBI connection with `table`, or a dbplyr lazy table), not ",
    describe_type(data), "."
  )
}

database_data <- function(data, id, vars, na.rm, empty, table, resolution) {
  if (is.data.frame(data)) {
    if (!is.null(table)) {
      stop_arg("table", "must be NULL unless `data` is a DBI connection.")
    }
    return(resolved_data(data, id, vars, na.rm, empty, resolution))
  }
  source <- database_source(data, table)
  con <- source$con
  # The arguments are checked, and the variables chosen, exactly as for a
  # data frame, on the table's columns without their rows.
  columns <- DBI::dbGetQuery(
    con, paste("SELECT * FROM", source$from, "WHERE 1 = 0")
  )
  shape <- wd_data(columns, id, vars, na.rm, empty)
  vars <- names(shape)[vapply(shape, is_wd_set, logical(1))]
  empty <- check_choice(empty, c("error", "drop"), "empty")
  if (!is.null(resolution)) resolution <- check_count(resolution, "resolution")
  q <- function(name) as.character(DBI::dbQuoteIdentifier(con, name))
  ids <- paste(vapply(id, q, character(1)), collapse = ", ")
  objects <- object_ids(
    DBI::dbGetQuery(con, paste("SELECT DISTINCT", ids, "FROM", source$from)),
    id
  )
  keys <- as.data.frame(objects$keys, stringsAsFactors = FALSE)
  sql <- list(con = con, from = source$from, ids = ids, q = q)
  # Which objects keep observations of every variable is known from the
  # counts alone, before any values are read.
  present <- lapply(vars, function(v) {
    observed_counts(sql, v, keys, objects$labels, na.rm, empty)
  })
  names(present) <- vars
  dropped <- which(Reduce(`|`, lapply(present, `==`, 0)))
  keep <- setdiff(seq_along(objects$labels), dropped)
  if (length(dropped) > 0) {
    message(
      "Dropped ", count_objects(length(dropped)), " with no observations ",
      "of some variable: ", quote_few(objects$labels[sort(dropped)]), "."
    )
    if (length(keep) == 0) {
      stop_arg("data", "has no object with observations of every variable.")
    }
  }
  out <- lapply(objects$keys, function(k) k[keep])
  labels <- objects$labels[keep]
  for (v in vars) {
    schedule <- if (!is.null(resolution)) {
      tile_schedule(resolution, max(present[[v]][keep]))
    }
    distributions <- read_variable(
      sql, v, keys[keep, , drop = FALSE], schedule
    )
    names(distributions) <- labels
    out[[v]] <- new_wd_set(distributions, id)
  }
  structure(out, class = c("wd_data", "data.frame"), row.names = labels)
}

# Each object's count of observations of a variable, after the checks of
# missing values a data frame gets.
observed_counts <- function(sql, v, keys, labels, na.rm, empty) {
  column <- sql$q(v)
  counts <- DBI::dbGetQuery(sql$con, paste0(
    "SELECT ", sql$ids, ", COUNT(*) AS quorvel_rows, COUNT(", column,
    ") AS quorvel_present FROM ", sql$from, " GROUP BY ", sql$ids
  ))
  at <- vctrs::vec_match(counts[names(keys)], keys)
  present <- numeric(nrow(keys))
  present[at] <- counts$quorvel_present
  has_na <- logical(nrow(keys))
  has_na[at] <- counts$quorvel_rows > counts$quorvel_present
  none <- which(present == 0)
  check_observed(v, labels, has_na, none, na.rm, empty)
  present
}

# One variable's distributions for the objects of `keys`, each of which has
# observations of it: exactly, or by the tiles of `schedule`.
read_variable <- function(sql, v, keys, schedule) {
  column <- sql$q(v)
  tiled <- !is.null(schedule)
  rows <- DBI::dbGetQuery(sql$con, if (tiled) {
    tiles_sql(sql, column, schedule)
  } else {
    distinct_values_sql(sql, column)
  })
  group <- vctrs::vec_match(rows[names(keys)], keys)
  # Rows of dropped objects match no key and are left out. Each column is
  # split once, since slicing a data frame per object would cost more than
  # the rest of the work for many small objects.
  o <- if (tiled) {
    order(group, rows$tile, rows$value, na.last = NA)
  } else {
    order(group, rows$value, na.last = NA)
  }
  by_object <- factor(group[o], levels = seq_len(nrow(keys)))
  fields <- intersect(c("value", "n", "ss", "lo", "hi"), names(rows))
  pieces <- lapply(rows[fields], function(column) {
    split(as.double(column[o]), by_object)
  })
  lapply(seq_len(nrow(keys)), function(i) {
    summary_distribution(lapply(pieces, `[[`, i), tiled)
  })
}

# Every distinct value of an object with its count.
distinct_values_sql <- function(sql, column) {
  paste0(
    "SELECT ", sql$ids, ", ", column, " AS value, COUNT(*) AS n FROM ",
    sql$from, " WHERE ", column, " IS NOT NULL GROUP BY ", sql$ids, ", ",
    column
  )
}

# Each object's observations cut in order into the tiles of `schedule`:
# the inner tiles by their mean, count and sum of squared deviations from
# the mean (with their extremes, which bound the rounded mean), the two end
# tiles by their distinct values. Ranks come from ROW_NUMBER(); ties split
# across tiles arbitrarily, which changes nothing, as tied values are equal.
tiles_sql <- function(sql, column, schedule) {
  rank <- "quorvel_rank"
  from_top <- "(quorvel_size + 1 - quorvel_rank)"
  tile <- tile_sql(schedule, rank, from_top)
  paste0(
    "WITH quorvel_ranked AS (SELECT ", sql$ids, ", ", column,
    " AS quorvel_value, ROW_NUMBER() OVER (PARTITION BY ", sql$ids,
    " ORDER BY ", column, ") AS quorvel_rank, COUNT(*) OVER (PARTITION BY ",
    sql$ids, ") AS quorvel_size FROM ", sql$from, " WHERE ", column,
    " IS NOT NULL), quorvel_folded AS (SELECT ", sql$ids, ", quorvel_value, ",
    "quorvel_rank, quorvel_size, ", tile$p, " AS quorvel_p FROM ",
    "quorvel_ranked), quorvel_stepped AS (SELECT ", sql$ids,
    ", quorvel_value, quorvel_rank, quorvel_size, ", tile$step,
    " AS quorvel_step FROM quorvel_folded), quorvel_placed AS (SELECT ",
    sql$ids, ", quorvel_value, ", tile$tile, " AS quorvel_tile, ", tile$raw,
    " AS quorvel_end FROM quorvel_stepped), quorvel_centred AS (SELECT ",
    sql$ids, ", quorvel_value, quorvel_tile, quorvel_end, ",
    "AVG(quorvel_value) OVER (PARTITION BY ", sql$ids, ", quorvel_tile) ",
    "AS quorvel_centre FROM quorvel_placed) ",
    "SELECT ", sql$ids, ", quorvel_tile AS tile, quorvel_centre AS value, ",
    "COUNT(*) AS n, SUM((quorvel_value - quorvel_centre) * (quorvel_value - ",
    "quorvel_centre)) AS ss, MIN(quorvel_value) AS lo, MAX(quorvel_value) ",
    "AS hi FROM quorvel_centred WHERE quorvel_end = 0 GROUP BY ", sql$ids,
    ", quorvel_tile, quorvel_centre UNION ALL SELECT ", sql$ids,
    ", quorvel_tile, quorvel_value, COUNT(*), 0, quorvel_value, ",
    "quorvel_value FROM quorvel_centred WHERE quorvel_end = 1 GROUP BY ",
    sql$ids, ", quorvel_tile, quorvel_value"
  )
}

# One object's distribution from its rows in order: exactly what
# wd_sample() makes of the observations they count, and from tiles the
# tiles' means with the bound. Equal neighbouring values (a tile's mean on a
# raw value, or one-observation tiles of a tie) are merged, so that the
# steps do not depend on where the ties fell.
summary_distribution <- function(rows, tiled) {
  n <- as.double(rows$n)
  x <- as.double(rows$value)
  if (tiled) {
    x <- pmin(pmax(x, as.double(rows$lo)), as.double(rows$hi))
    first <- c(TRUE, diff(x) != 0)
    n <- rowsum(n, cumsum(first), reorder = FALSE)[, 1]
    x <- x[first]
  }
  total <- sum(n)
  cdf <- cumsum(n) / total
  cdf[length(cdf)] <- 1
  d <- new_wd_distribution(x, unname(pmin(cdf, 1)), nobs = total)
  if (tiled) d$bound <- sum(as.double(rows$ss)) / total
  d
}
