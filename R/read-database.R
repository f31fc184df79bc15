# wd_data() on a table in a database, through DBI: the grouping, sorting
# and counting run in the database and only per-object summaries come into
# R, so the observations may be far larger than memory. Each variable is
# read in one query (two with a resolution: its counts, then its tiles),
# all of them in one read transaction; the SQL, in database_sql.R, is
# portable, so that SQLite, duckdb, PostgreSQL, Spark SQL and the like all
# run it.

#' @name wd_data
#' @rdname wd_data
#' @section Reading a database faithfully:
#' The rows of a table are read as [DBI::dbReadTable()] or
#' `dplyr::collect()` brings them into R, and the result is that of
#' `wd_data()` on that data frame, bit for bit. Ids keep the type the
#' database gives them: SQLite has no date, logical or factor type, so a
#' `Date` written to it comes back as a number of days (as a `Date` on a
#' connection made with `extended_types = TRUE`), a logical as 0 and 1, and
#' a factor as text, sorted as text; duckdb keeps `DATE`, `BOOLEAN` and
#' `ENUM` (a factor, in the order of its levels). Computed columns of a
#' dbplyr query (`mutate()`, `as.numeric()`) and the columns of a
#' `tbl(con, sql(...))` are read like stored ones, and any column name the
#' database allows works, quoted by the connection. Missing values (`NULL`,
#' and `NaN`, which SQLite stores as `NULL`) are missing values; infinite
#' values are refused as from a data frame, naming the object (a table's
#' rows have no order, so the message gives no position).
#'
#' Integer columns holding values beyond 2^31 come back as 64-bit integers
#' (bit64's `integer64`, from RSQLite, RPostgres and duckdb). A variable of
#' them is read as doubles, which hold every whole number up to 2^53 =
#' 9007199254740992 exactly; beyond, each is read as the nearest double
#' (as `as.double()` reads it from a data frame), so that distinct integers
#' may become one value, and a warning of class `"quorvel_warning_precision"`
#' names the column. Ids of 64-bit integers are kept as they are, sorted by
#' their values.
#'
#' All the queries of one call run in one read transaction
#' ([DBI::dbBegin()], rolled back after, as nothing is written), so that
#' they see one state of the database while others write to it: SQLite (in
#' WAL mode; otherwise writers wait for the reader) and duckdb hold one
#' snapshot for a transaction, and on PostgreSQL the reader asks for
#' `REPEATABLE READ`. Where the connection gives no transaction (Spark SQL,
#' or a connection already inside a transaction of the caller's, which
#' then decides what is seen), each variable is still read exactly in one
#' query, whose parts cannot disagree, and the reader checks that the
#' queries of all the variables (and, with a resolution, the counts and the
#' tiles) found the same objects with the same numbers of rows; if not, it
#' stops with an error of class `"quorvel_error_data"`. Rows changed in
#' place between two such queries, keeping their number, are not noticed
#' there.
#'
#' With `weights`, the database sums each distinct value's weights and
#' counts those above zero, so that only those sums come into R. The
#' weights are checked as a data frame's (missing, infinite and negative
#' ones are refused, naming an object). Whole-number weights (counts, up to
#' 2^53 in all) give the data frame's result bit for bit; other weights
#' agree to within rounding, as the database adds them in its own order.
#' With a `resolution`, the tiles of weighted observations are runs of
#' weight where unweighted ones are runs of observations: each distinct
#' value is placed by its cumulative weight (so tied values stay in one
#' tile; with weights of 1 and no ties the tiles are those without
#' weights), each inner tile is held by its weighted mean, and the bound is
#' the exact squared distance to the weighted sample. A data frame gives the
#' same tiles, exactly for whole-number weights.
NULL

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
        describe_value(table), ".",
        class = "quorvel_error_type"
      )
    }
    from <- as.character(DBI::dbQuoteIdentifier(data, table))
    return(list(con = data, from = from))
  }
  stop_arg(
    "data", "must be a data frame of observations or a table in a database ",
    "(a DBI connection with `table`, or a dbplyr lazy table), not ",
    describe_value(data), ".",
    class = "quorvel_error_type"
  )
}

database_data <- function(data, id, vars, na.rm, empty, table, resolution,
                          weights = NULL) {
  if (is.data.frame(data)) {
    if (!is.null(table)) {
      stop_arg("table", "must be NULL unless `data` is a DBI connection.")
    }
    return(resolved_data(data, id, vars, na.rm, empty, resolution, weights))
  }
  source <- database_source(data, table)
  read_snapshot(source$con, function(snapshot) {
    read_database(source, id, vars, na.rm, empty, resolution, weights, snapshot)
  })
}

# Runs `read(snapshot)` in a read transaction where the connection gives
# one, so that all its queries see one state of the database even while
# others write to it (SQLite in WAL mode, duckdb and PostgreSQL at
# REPEATABLE READ hold one snapshot for the whole transaction). Where it
# gives none (Spark SQL, or a connection already inside a transaction of
# the caller's), the queries run as they are and the reader checks that
# their parts agree. Nothing is written, so the transaction is rolled back.
read_snapshot <- function(con, read) {
  began <- begin_read(con)
  if (began) {
    on.exit(tryCatch(DBI::dbRollback(con), error = function(e) NULL))
    # PostgreSQL's default, READ COMMITTED, takes a snapshot per statement.
    if (inherits(con, c("PqConnection", "PostgreSQLConnection"))) {
      DBI::dbExecute(con, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")
    }
  }
  read(began)
}

# TRUE when a transaction began, FALSE where the connection gives none.
begin_read <- function(con) {
  tryCatch(
    {
      DBI::dbBegin(con)
      TRUE
    },
    error = function(e) FALSE
  )
}

read_database <- function(source, id, vars, na.rm, empty, resolution,
                          weights, snapshot) {
  con <- source$con
  # The arguments are checked, and the variables chosen, exactly as for a
  # data frame, on the table's columns without their rows.
  columns <- probe_columns(con, source$from, vars, weights)
  shape <- frame_data(columns, id, vars, na.rm, empty, weights)
  vars <- names(shape)[vapply(shape, is_wd_set, logical(1))]
  empty <- check_choice(empty, c("error", "drop"), "empty")
  if (!is.null(resolution)) resolution <- check_count(resolution, "resolution")
  state <- list(con = con, from = source$from, id = id, snapshot = snapshot)
  sets <- list()
  none <- integer()
  if (is.null(resolution)) {
    for (v in vars) {
      part <- exact_variable(state, v, weights, na.rm, empty)
      state <- part$state
      sets[[v]] <- part$items
      none <- union(none, part$none)
    }
  } else {
    counted <- list()
    size <- list()
    for (v in vars) {
      part <- counted_variable(state, v, weights, na.rm, empty)
      state <- part$state
      counted[[v]] <- part$counted
      size[[v]] <- part$size
      none <- union(none, part$none)
    }
  }
  labels <- state$objects$labels
  keep <- objects_kept(state$objects, none)
  if (!is.null(resolution) && length(keep) > 0) {
    for (v in vars) {
      schedule <- tile_schedule(resolution, max(size[[v]][keep]))
      sets[[v]] <- tiled_variable(
        state, v, weights, schedule, counted[[v]], keep
      )
    }
  }
  out <- lapply(state$objects$keys, function(k) k[keep])
  for (v in vars) {
    items <- if (length(keep) > 0) sets[[v]][keep] else list()
    names(items) <- labels[keep]
    out[[v]] <- new_wd_set(items, id)
  }
  new_wd_data(out, labels[keep])
}

# The table's columns with their types, without their rows. A zero-row
# result has no type for a computed column (SQLite types values, not
# expressions), which then comes back logical; such columns take their
# type from the first rows instead. A named variable or weight whose type
# is still unknown (no value among those rows) is judged by the values the
# reader gets.
probe_columns <- function(con, from, vars, weights) {
  columns <- DBI::dbGetQuery(con, paste("SELECT * FROM", from, "WHERE 1 = 0"))
  unknown <- names(columns)[vapply(columns, is.logical, logical(1))]
  if (length(unknown) > 0) {
    result <- DBI::dbSendQuery(con, paste("SELECT * FROM", from))
    first <- tryCatch(
      DBI::dbFetch(result, n = 100),
      finally = DBI::dbClearResult(result)
    )
    for (k in unknown) {
      if (!is.logical(first[[k]])) columns[[k]] <- first[[k]][0]
    }
  }
  for (k in intersect(c(vars, weights), names(columns))) {
    if (is.logical(columns[[k]])) columns[[k]] <- double()
  }
  columns
}

# The objects of one query's rows: the first query names them (in the
# order of wd_data()), the others must hold the same objects with the same
# number of rows each, as queries of one state of a table do.
match_objects <- function(state, rows, n, what) {
  keys <- rows[paste0("quorvel_k", seq_along(state$id))]
  names(keys) <- state$id
  if (is.null(state$objects)) {
    state$objects <- object_ids(keys, state$id)
    state$key_frame <- new_data_frame(state$objects$keys)
    group <- state$objects$group
  } else {
    group <- tryCatch(
      vctrs::vec_match(keys, state$key_frame),
      error = function(e) rep(NA_integer_, nrow(keys))
    )
    if (anyNA(group)) {
      data_changed(state, paste("objects appeared while", what, "was read"))
    }
  }
  counts <- per_object(as.double(n), group, length(state$objects$labels))
  if (is.null(state$rows)) {
    state$rows <- counts
  } else if (!identical(counts, state$rows)) {
    data_changed(state, paste("objects' rows changed while", what, "was read"))
  }
  list(state = state, group = group)
}

data_changed <- function(state, what) {
  stop_arg(
    "data", "changed while it was read: ", what,
    if (!state$snapshot) {
      paste0(
        ". The connection gave no read transaction (one snapshot for all ",
        "the queries), as it does not support one or is already inside a ",
        "transaction"
      )
    },
    "; read it again when no one writes to it.",
    class = "quorvel_error_data"
  )
}

# Sums of `x` by object, 0 for objects with no rows.
per_object <- function(x, group, n_objects) {
  out <- numeric(n_objects)
  if (length(x) == 0) {
    return(out)
  }
  sums <- rowsum(x, group)
  out[as.integer(rownames(sums))] <- sums[, 1]
  out
}

# One query's rows for variable `v` (the SQL from `query` of the rows'
# projection), matched to the objects; the weights of every row are checked
# with the first query, as for a data frame.
variable_rows <- function(state, v, weights, query) {
  rows_sql <- projected_rows(state$con, state$from, state$id, v, weights)
  rows <- DBI::dbGetQuery(state$con, query(rows_sql))
  matched <- match_objects(state, rows, rows$quorvel_n, paste0("\"", v, "\""))
  state <- matched$state
  group <- matched$group
  if (!is.null(weights) && is.null(state$weights_checked)) {
    check_database_weights(rows, group, state$objects$labels, weights)
    state$weights_checked <- TRUE
  }
  list(state = state, rows = rows, group = group)
}

# One variable read exactly, in one query: each object's distinct values
# with their counts (and weights), checked as a data frame's observations
# are, in the same order.
exact_variable <- function(state, v, weights, na.rm, empty) {
  fetched <- variable_rows(state, v, weights, distinct_values_sql)
  state <- fetched$state
  rows <- fetched$rows
  group <- fetched$group
  rm(fetched)
  labels <- state$objects$labels
  n_objects <- length(labels)
  weighted <- !is.null(weights)
  value <- database_numbers(rows$quorvel_value, v)
  n <- as.double(rows$quorvel_n)
  observed <- !is.na(value)
  # A missing value is one row of the result (its group), as is each value.
  has_na <- logical(n_objects)
  has_na[group[!observed]] <- TRUE
  none <- rep(TRUE, n_objects)
  none[group[observed]] <- FALSE
  none <- which(none)
  check_observed(v, labels, has_na, none, na.rm, empty)

  # The observed values in order, each column taken once by position, so
  # that no copy of the whole result is made.
  o <- which(observed)
  rm(observed)
  o <- o[order(group[o], value[o])]
  fields <- list(value = value[o], n = n[o])
  rm(value, n)
  if (weighted) {
    fields$wsum <- as.double(rows$quorvel_wsum[o])
    fields$npos <- as.double(rows$quorvel_npos[o])
    fields$wmax <- as.double(rows$quorvel_wmax[o])
  }
  rm(rows)
  group <- group[o]
  rm(o)
  fields <- pool_equal_values(fields, group)
  group <- fields$group
  fields$group <- NULL
  check_exact_values(fields, group, none, weighted, v, labels)
  by_object <- factor(group, levels = seq_len(n_objects))
  pieces <- lapply(fields, split, by_object)
  items <- vector("list", n_objects)
  for (i in setdiff(seq_len(n_objects), none)) {
    items[[i]] <- exact_distribution(lapply(pieces, `[[`, i), weighted, v)
  }
  list(state = state, items = items, none = none)
}

# The objects observed (all but `none`) must have finite values and, when
# weighted, some positive weight; the first that does not is named.
check_exact_values <- function(fields, group, none, weighted, v, labels) {
  n_objects <- length(labels)
  infinite <- logical(n_objects)
  infinite[group[is.infinite(fields$value)]] <- TRUE
  all_zero <- if (weighted) {
    per_object(fields$npos, group, n_objects) == 0
  } else {
    logical(n_objects)
  }
  bad <- setdiff(which(infinite | all_zero), none)
  if (length(bad) > 0) {
    i <- bad[1]
    problem <- if (infinite[i]) {
      values <- fields$value[group == i]
      paste0(
        "`x` must be finite; it is ",
        describe_value(values[is.infinite(values)][1]), "."
      )
    } else {
      "`weights` must not be all zero."
    }
    stop_arg(
      "data", "column \"", v, "\", object \"", labels[i], "\": ", problem
    )
  }
}

# Distinct values in the database that are one double in R (whole numbers
# beyond 2^53) pool their counts, as equal observations of a data frame do.
pool_equal_values <- function(fields, group) {
  m <- length(group)
  same <- m > 1 &&
    any(group[-1] == group[-m] & fields$value[-1] == fields$value[-m])
  if (!same) {
    return(c(fields, list(group = group)))
  }
  first <- c(
    TRUE, group[-1] != group[-m] | fields$value[-1] != fields$value[-m]
  )
  run <- cumsum(first)
  pooled <- lapply(fields, function(f) rowsum(f, run, reorder = FALSE)[, 1])
  pooled$value <- fields$value[first]
  if (!is.null(fields$wmax)) {
    pooled$wmax <- vapply(split(fields$wmax, run), max, 1, USE.NAMES = FALSE)
  }
  c(pooled, list(group = group[first]))
}

# One object's distribution from its distinct values in order: exactly
# what wd_sample() makes of the observations they count (with weights, of
# the observations of positive weight).
exact_distribution <- function(rows, weighted, v) {
  if (!weighted) {
    total <- sum(rows$n)
    cdf <- cumsum(rows$n) / total
    cdf[length(cdf)] <- 1
    return(new_wd_distribution(rows$value, unname(pmin(cdf, 1)), nobs = total))
  }
  keep <- rows$npos > 0
  mass <- rows$wsum[keep]
  scale <- 1
  total <- sum(mass)
  if (!is_safe_total(total)) {
    if (!all(is.finite(mass))) {
      stop_arg(
        "weights", "of \"", v, "\" sum beyond the largest double in the ",
        "database; divide them by a constant (only their ratios matter)."
      )
    }
    # As wd_sample() does: relative to the largest weight the sum cannot
    # overflow.
    scale <- max(rows$wmax[keep])
    mass <- mass / scale
    total <- sum(mass)
  }
  cdf <- cumsum(mass) / total
  cdf[length(cdf)] <- 1
  new_wd_distribution(
    rows$value[keep], unname(pmin(cdf, 1)),
    nobs = sum(rows$npos[keep]), weight = scale * total
  )
}

# The weights of every row, as wd_data() checks a data frame's: present,
# finite, non-negative (in that order), naming the first object that
# breaks the rule.
check_database_weights <- function(rows, group, labels, weights) {
  low <- database_numbers(rows$quorvel_wmin, weights, "weights")
  high <- database_numbers(rows$quorvel_wmax, weights, "weights")
  first_object <- function(bad) labels[min(group[bad])]
  missing <- as.double(rows$quorvel_wn) < as.double(rows$quorvel_n)
  if (any(missing)) {
    stop_arg(
      "weights", "must not contain NA or NaN; column \"", weights,
      "\" has NA for object \"", first_object(missing), "\"."
    )
  }
  infinite <- is.infinite(low) | is.infinite(high)
  if (any(infinite)) {
    k <- which(infinite)[which.min(group[infinite])]
    stop_arg(
      "weights", "must be finite; column \"", weights, "\" has ",
      if (is.infinite(low[k])) low[k] else high[k], " for object \"",
      labels[group[k]], "\"."
    )
  }
  negative <- low < 0
  if (any(negative)) {
    k <- which(negative)[which.min(group[negative])]
    stop_arg(
      "weights", "must be non-negative; column \"", weights, "\" has ",
      low[k], " for object \"", labels[group[k]], "\"."
    )
  }
}

# The values of a numeric column as the database returns them, as doubles:
# R's integers and doubles, and 64-bit integers (bit64's integer64, which
# RSQLite, RPostgres and duckdb return for integers beyond 2^31), which a
# double holds exactly up to 2^53; beyond, each is read as the nearest
# double, as as.double() reads them from a data frame, with a warning. A
# computed column of no value at all comes back logical, and has no
# observations.
database_numbers <- function(values, column, arg = "vars") {
  if (inherits(values, "integer64")) {
    return(integer64_doubles(values, column))
  }
  if (is.logical(values) && all(is.na(values))) {
    return(as.double(values))
  }
  if (!is.numeric(values)) {
    stop_arg(
      arg, "must name ", if (arg == "vars") "numeric columns" else
        "a numeric column", "; \"", column, "\" is ", describe_type(values),
      ".",
      class = "quorvel_error_type"
    )
  }
  as.double(values)
}

# One variable's counts of rows and observations by object, for tiles:
# checked as a data frame's observations are. `counted` is what the tiles
# must hold of each object (its observations, those of positive weight
# with weights), `size` what sets the depth of the tiles (with weights,
# also the total weight, which keeps the comparisons of whole-number
# weights exact; see tile_schedule()).
counted_variable <- function(state, v, weights, na.rm, empty) {
  weighted <- !is.null(weights)
  fetched <- variable_rows(
    state, v, weights, if (weighted) weighted_counts_sql else counts_sql
  )
  state <- fetched$state
  rows <- fetched$rows
  group <- fetched$group
  labels <- state$objects$labels
  n_objects <- length(labels)
  low <- database_numbers(rows$quorvel_min, v)
  high <- database_numbers(rows$quorvel_max, v)
  present <- per_object(as.double(rows$quorvel_present), group, n_objects)
  has_na <- state$rows > present
  none <- which(present == 0)
  check_observed(v, labels, has_na, none, na.rm, empty)
  infinite <- logical(n_objects)
  infinite[group] <- (!is.na(low) & low == -Inf) | (!is.na(high) & high == Inf)
  counted <- present
  size <- present
  if (weighted) {
    counted <- per_object(as.double(rows$quorvel_npos), group, n_objects)
    size <- pmax(counted, per_object(
      as.double(rows$quorvel_wsum), group, n_objects
    ))
  }
  bad <- setdiff(which(infinite | counted == 0), none)
  if (length(bad) > 0) {
    i <- bad[1]
    k <- match(i, group)
    problem <- if (infinite[i]) {
      paste0(
        "`x` must be finite; it is ",
        describe_value(if (low[k] == -Inf) low[k] else high[k]), "."
      )
    } else {
      "`weights` must not be all zero."
    }
    stop_arg(
      "data", "column \"", v, "\", object \"", labels[i], "\": ", problem
    )
  }
  list(state = state, counted = counted, size = size, none = none)
}

# One variable's distributions by the tiles of `schedule`, for the objects
# `keep`; they must hold what was counted before.
tiled_variable <- function(state, v, weights, schedule, counted, keep) {
  weighted <- !is.null(weights)
  rows_sql <- projected_rows(state$con, state$from, state$id, v, weights)
  rows <- DBI::dbGetQuery(state$con, if (weighted) {
    weighted_tiles_sql(rows_sql, schedule)
  } else {
    tiles_sql(rows_sql, schedule)
  })
  keys <- rows[rows_sql$keys]
  names(keys) <- state$id
  group <- tryCatch(
    vctrs::vec_match(keys, state$key_frame),
    error = function(e) rep(NA_integer_, nrow(keys))
  )
  n_objects <- length(state$objects$labels)
  count <- if (weighted) rows$quorvel_count else rows$quorvel_n
  held <- if (anyNA(group)) {
    NA
  } else {
    per_object(as.double(count), group, n_objects)
  }
  if (!identical(held, counted)) {
    data_changed(state, paste0("\"", v, "\" changed between its queries"))
  }
  o <- order(group, rows$quorvel_tile, as.double(rows$quorvel_value))
  by_object <- factor(group[o], levels = seq_len(n_objects))
  fields <- c(value = "quorvel_value", n = "quorvel_n", ss = "quorvel_ss",
    lo = "quorvel_lo", hi = "quorvel_hi")
  pieces <- lapply(fields, function(f) {
    split(as.double(rows[[f]])[o], by_object)
  })
  items <- vector("list", n_objects)
  for (i in keep) {
    tiles <- lapply(pieces, `[[`, i)
    items[[i]] <- if (weighted) {
      weighted_summary_distribution(tiles, counted[i])
    } else {
      summary_distribution(tiles, TRUE)
    }
  }
  items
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
