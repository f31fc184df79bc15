#' A data set of distribution-valued variables
#'
#' `wd_data()` turns long-format observations (one row per observation) into
#' a data set with one row per object: the id column(s) named by `id`, then
#' one [wd_set] per variable in `vars`, holding the empirical distribution
#' ([wd_sample()]) of that variable's observations for each object, with its
#' number of observations ([nobs()]).
#'
#' An object is one value of `id`, or with several id columns one
#' combination of their values that occurs in `data` (`id = c("cut",
#' "color")`). Id columns may be character, factor, integer, double, logical,
#' `Date` or `POSIXct`, and keep their type in the result. Objects come in
#' the order of their ids (by the levels for a factor), sorted by the first id
#' column, then the next.
#'
#' # Reading a data frame
#' Each variable's rows are sorted once, by object and then by value (a
#' radix sort), the runs of equal values of all objects are found together,
#' and the distributions are made from them without a call per object; each
#' is, bit for bit, the [wd_sample()] of its object's observations in the
#' order of the rows. On 100,000 objects of 100 values each (10^7 rows) this
#' takes about twice as long as data.table's sorted values by group (on 2
#' threads), and time grows about in proportion to the rows
#' (`bench/reading.R`).
#'
#' # Ids and labels
#' The result is a plain `data.frame`, so base R, dplyr, tibble and
#' data.table handle it: subsetting, `merge()`, `rbind()`, `split()`,
#' `dplyr::filter()`, `dplyr::left_join()` and the like keep it a valid data
#' set. The computations ([wd_distmat()], [wd_dist_to_protos()],
#' [wd_kmeans()], the plots) label their results from its id column(s), never
#' from its row names, which such operations renumber:
#'
#' 1. Each set made by `wd_data()` records the names of the id columns, and
#'    keeps that record through subsetting and combining; while the data set
#'    still has those columns, they are the ids.
#' 2. Otherwise (a data set built by hand, or after the id columns were
#'    renamed), the ids are the first of the columns that are not
#'    distribution-valued, or the first two, three and so on: the fewest
#'    leading ones that tell the rows apart, and all of them when none do.
#'    [as_wd_data()] takes `id =` to name them.
#' 3. With no such column, the ids are the row names if they were set, or
#'    else the names of the first set, or else the row numbers.
#'
#' Several id columns give labels joined by `"."`, like [interaction()].
#' Labels are unique whenever the objects are: a number whose usual text
#' would stand for another gets the digits that tell it apart (`0.3` and
#' `0.30000000000000004`), a time keeps its fraction of a second, and when
#' `"."` would give two objects one label (`"x.y"` and `"z"`, `"x"` and
#' `"y.z"`) the columns are joined by the first of `"_"`, `":"`, `"|"`,
#' `"/"`, `"~"` and `" "` that none of their values contains. Distinct values
#' that no text tells apart are an error.
#'
#' Ids must be unique: a data set with two rows of the same id is refused by
#' the computations, with the duplicated ids named.
#'
#' # Observations in a database
#' With `data` a DBI connection and `table` the name of a table, or a dbplyr
#' lazy table (a table, or a query built with dplyr verbs), the grouping,
#' sorting and counting run in the database and only per-object summaries
#' come into R, so the observations may be far more than memory holds. The
#' SQL is portable (`GROUP BY`, `COUNT`, and for a resolution the window
#' functions `ROW_NUMBER`, `COUNT` and `AVG() OVER` with `CASE` on whole
#' numbers); duckdb is the engine to use for large data, as it reads Parquet
#' and CSV files out of core.
#'
#' By default every object is read exactly: the database returns each
#' object's distinct values with their counts, and the result is the same,
#' bit for bit, as `wd_data()` of the same rows in a data frame. With
#' `resolution = K`, each object's sorted observations are cut into tiles,
#' each held by its mean (the closest step function in L2 on those tiles).
#' The middle tiles hold 1/K of the observations each. Towards both ends,
#' where the quantile function of a heavy tail is steep and a mean loses
#' most, the tiles are finer: the first and last c/K of the observations
#' (c = 8, or K/4 rounded down, at least 1, when K < 32) are cut into bands
#' of c tiles whose mass halves from band to band (1/(2K), 1/(4K), ...)
#' down to single observations, and the last few observations at either
#' end are kept as they are. An object then costs about
#' K + 2c log2(n/K) values for n observations. Each distribution records
#' its exact squared 2-Wasserstein distance to the object's observations,
#' the mean within-tile variance, as its `bound` (see [wd_bound()]), so every
#' distance is known to within the sum of the square roots of the two
#' objects' bounds. On Student t observations with 2.5 degrees of freedom
#' the bounds are tens to hundreds of times smaller than those of equal-mass
#' tiles holding as many values. The same `resolution` applied to a data
#' frame gives the same tiles, with means equal to within rounding (the
#' database sums in its own order); it is read from the same sorted rows as
#' an exact read, all objects cut into their tiles together, and takes about
#' as long. An object whose inner tiles would each hold one observation (up
#' to about K observations) keeps its exact distribution, with a bound of 0.
#'
#' @param data A data frame (or tibble, or data.table) of raw observations;
#'   or a table in a database: a DBI connection with `table`, or a dbplyr
#'   lazy table.
#' @param id The names of the column(s) that say which object an
#'   observation belongs to. They must have no missing values.
#' @param vars Names of the numeric columns to describe by distributions. By
#'   default every numeric column but the id columns, with a message that
#'   names them; columns that are not numeric are left out.
#' @param na.rm If `TRUE`, missing observations are dropped variable by
#'   variable; if `FALSE`, they are an error.
#' @param empty What to do with objects that keep no observation of a
#'   variable (all its values are missing): `"error"` reports them all,
#'   `"drop"` leaves them out of the data set, with a message naming them.
#' @param weights `NULL` for observations of equal weight, or the name of a
#'   numeric column of non-negative finite weights, one per observation (a
#'   frequency, a survey weight): each object's distributions are then the
#'   weighted samples of [wd_sample()], whose total weight they record.
#'   Observations of weight 0 are left out; an object whose weights are all 0
#'   for a variable is an error. The column is neither an id nor a variable.
#' @param table With `data` a DBI connection, the name of the table of
#'   observations (or a [DBI::Id()]).
#' @param resolution `NULL` to read every object exactly, or a number K of
#'   tiles to summarise each object by (see "Observations in a database").
#'   A data frame is summarised in the same way as a table in a database.
#' @return A data frame of class `c("wd_data", "data.frame")` with one row
#'   per object, whose row names are the object labels. The subclass only
#'   selects the `plot()` and `autoplot()` methods of a data set; code that
#'   drops it (such as `merge()` or `as_tibble()`) still has a valid data set.
#' @seealso [wd_distmat()] and [wd_dist_to_protos()] take such data sets;
#'   [wd_binned()] builds one from binned counts.
#' @examples
#' obs <- data.frame(
#'   site = rep(c("a", "b", "c"), each = 4),
#'   temp = c(10, 12, 11, 13, 20, 22, 21, 19, 15, 15, 16, 14)
#' )
#' sites <- wd_data(obs, "site", "temp")
#' sites
#' sites[2:3, ]
#' nobs(sites$temp)
#'
#' # Several id columns, and the default choice of variables.
#' quakes_by <- transform(
#'   fiji_quakes,
#'   deep = depth > 300
#' )
#' wd_data(quakes_by, c("region", "deep"), c("mag", "stations"))
#'
#' # Weighted observations: counts of each value.
#' counts <- data.frame(
#'   site = c("a", "a", "b"), temp = c(10, 12, 20), n = c(3, 1, 2)
#' )
#' wd_data(counts, "site", "temp", weights = "n")$temp
#'
#' # A table in a database (here an in-memory SQLite one): exactly, and at a
#' # resolution of 10 tiles an object, with the bound of each.
#' if (requireNamespace("RSQLite", quietly = TRUE)) {
#'   con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
#'   DBI::dbWriteTable(con, "quakes", fiji_quakes)
#'   print(wd_data(con, "region", "depth", table = "quakes")[1:3, ])
#'   tiled <- wd_data(con, "region", "depth", table = "quakes", resolution = 10)
#'   print(wd_bound(tiled)[1:3, ])
#'   DBI::dbDisconnect(con)
#' }
#' @export
wd_data <- function(
  data, id, vars = NULL, na.rm = FALSE, empty = c("error", "drop"),
  weights = NULL, table = NULL, resolution = NULL
) {
  if (is_database_source(data) || !is.null(table) || !is.null(resolution)) {
    return(database_data(
      data, id, vars, na.rm, empty, table, resolution, weights
    ))
  }
  frame_data(data, id, vars, na.rm, empty, weights)
}

# wd_data() of a data frame: exactly, or with `resolution` (a checked count)
# by the tiles of resolved_data().
frame_data <- function(data, id, vars, na.rm, empty, weights,
                       resolution = NULL) {
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of observations, not ",
      describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_column_names(id, data, "id")
  if (anyDuplicated(id)) {
    stop_arg(
      "id", "must name each column once; \"", id[duplicated(id)][1],
      "\" comes twice."
    )
  }
  observation_weights <- weights_column(weights, data, id)
  if (is.null(vars)) vars <- default_vars(data, c(id, weights))
  check_column_names(vars, data, "vars")
  in_id <- intersect(vars, c(id, weights))
  if (length(in_id) > 0) {
    stop_arg(
      "vars", "must not include the ",
      if (in_id[1] %in% id) "id" else "weights", " column \"", in_id[1], "\"."
    )
  }
  check_flag(na.rm, "na.rm")
  empty <- check_choice(empty, c("error", "drop"), "empty")
  for (v in vars) {
    if (!is.numeric(data[[v]])) {
      stop_arg(
        "vars", "must name numeric columns; \"", v, "\" is ",
        describe_type(data[[v]]), ".",
        class = "quorvel_error_type"
      )
    }
  }
  objects <- object_ids(data, id)

  # Exactly, each variable's distributions are made as soon as its rows are
  # sorted; by tiles, the rows wait until the objects to keep are known,
  # since the tiles depend on the largest object kept.
  sets <- list()
  empty_rows <- integer()
  for (v in vars) {
    rows <- sorted_variable(
      data[[v]], observation_weights, objects, v, na.rm, empty,
      runs = is.null(resolution)
    )
    empty_rows <- union(empty_rows, rows$empty)
    sets[[v]] <- if (is.null(resolution)) {
      sample_set(rows, data[[v]], observation_weights, objects, na.rm)
    } else {
      rows
    }
  }
  keep <- setdiff(seq_along(objects$labels), empty_rows)
  if (length(empty_rows) > 0) {
    inform_quorvel(
      "quorvel_message_dropped",
      "Dropped ", count_objects(length(empty_rows)), " with no observations ",
      "of some variable: ", quote_few(objects$labels[sort(empty_rows)]), "."
    )
    if (length(keep) == 0) {
      stop_arg(
        "data", "has no object with observations of every variable.",
        class = "quorvel_error_data"
      )
    }
  }
  out <- lapply(objects$keys, function(k) k[keep])
  for (v in vars) {
    out[[v]] <- if (is.null(resolution)) {
      sets[[v]][keep]
    } else {
      tiled_set(sets[[v]], keep, objects, resolution)
    }
    sets[[v]] <- NULL
  }
  # The subclass only picks the data set's plot() and autoplot() methods;
  # everything else is the data frame's own behaviour.
  structure(
    out,
    class = c("wd_data", "data.frame"), row.names = objects$labels[keep]
  )
}

# The weights of the observations, checked, or NULL.
weights_column <- function(weights, data, id) {
  if (is.null(weights)) {
    return(NULL)
  }
  check_column_names(weights, data, "weights")
  if (length(weights) != 1) {
    stop_arg(
      "weights", "must name one column, not ", length(weights), ".",
      class = "quorvel_error_size"
    )
  }
  if (weights %in% id) {
    stop_arg("weights", "must not be an id column; it is \"", weights, "\".")
  }
  values <- data[[weights]]
  if (!is.numeric(values)) {
    stop_arg(
      "weights", "must name a numeric column; \"", weights, "\" is ",
      describe_type(values), ".",
      class = "quorvel_error_type"
    )
  }
  check_weights(values, nrow(data), arg = "weights", what = "observation")
}

# Every numeric column but the ids; says which, since the choice matters.
default_vars <- function(data, id) {
  numeric <- vapply(data, is.numeric, logical(1))
  vars <- setdiff(names(data)[numeric], id)
  if (length(vars) == 0) {
    stop_arg(
      "data", "has no numeric column besides the id; name the variables ",
      "with `vars`."
    )
  }
  inform_quorvel(
    "quorvel_message_vars",
    "Distributions of ", paste0("\"", vars, "\"", collapse = ", "),
    " (the numeric columns besides the id); choose others with `vars`."
  )
  vars
}

# The objects: one per combination of id values present, in sorted order.
# `keys` holds the id columns (one row per object), `group` the object of each
# observation, `labels` the objects' labels.
object_ids <- function(data, id) {
  keys <- lapply(stats::setNames(id, id), function(k) data[[k]])
  for (k in id) {
    column <- keys[[k]]
    if (!is.atomic(column) || !is.null(dim(column))) {
      stop_arg(
        "id", "must name columns of single values; \"", k, "\" is ",
        describe_type(column), ".",
        class = "quorvel_error_type"
      )
    }
    missing_id <- which(is.na(column))
    if (length(missing_id) > 0) {
      stop_arg(
        "id", "column \"", k, "\" must not contain NA; it has one in row ",
        missing_id[1], "."
      )
    }
  }
  keys <- structure(
    keys,
    class = "data.frame", row.names = .set_row_names(NROW(keys[[1]]))
  )
  unique_keys <- vctrs::vec_unique(keys)
  sortable <- lapply(unname(as.list(unique_keys)), sortable_key)
  unique_keys <- unique_keys[do.call(order, sortable), , drop = FALSE]
  group <- vctrs::vec_match(keys, unique_keys)
  unique_keys <- lapply(as.list(unique_keys), function(k) {
    if (is.factor(k)) droplevels(k) else k
  })
  list(
    keys = unique_keys, group = group, labels = key_labels(unique_keys, "id")
  )
}

# One variable's set over all the objects (NULL for those with no
# observation), from its sorted rows.
sample_set <- function(rows, values, weights, objects, na.rm) {
  distributions <- sample_distributions(rows, values, weights, objects, na.rm)
  names(distributions) <- objects$labels
  new_wd_set(distributions, names(objects$keys))
}

# Missing values are an error unless dropped, and so are objects left with
# none (`none`) unless they are to be dropped.
check_observed <- function(v, labels, has_na, none, na.rm, empty) {
  if (!na.rm && any(has_na)) {
    stop_arg(
      "data", "column \"", v, "\" has missing values for ",
      name_objects(labels[has_na]), "; use `na.rm = TRUE` to drop them."
    )
  }
  if (length(none) > 0 && empty == "error") {
    stop_arg(
      "data", "column \"", v, "\" has no observations for ",
      name_objects(labels[none]), "; use `empty = \"drop\"` to leave ",
      if (length(none) == 1) "it" else "them", " out."
    )
  }
}

check_column_names <- function(value, data, arg) {
  if (!is.character(value)) {
    stop_arg(
      arg, "must be a character vector of column names, not ",
      describe_value(value), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(value) == 0) {
    stop_arg(
      arg, "must name at least one column; it is empty.",
      class = "quorvel_error_size"
    )
  }
  if (anyNA(value)) {
    stop_arg(
      arg, "must name columns; it has NA at position ", which(is.na(value))[1],
      "."
    )
  }
  unknown <- setdiff(value, names(data))
  if (length(unknown) > 0) {
    stop_arg(
      arg, "names a column that `data` does not have: \"", unknown[1], "\"."
    )
  }
}

#' @rdname wd_data
#' @param x A `wd_data` data set.
#' @param n How many objects to print: by default all of them up to 20, and
#'   the first 10 of a larger data set, which is then followed by a count of
#'   the objects left out. Printing formats only the rows it shows, so that a
#'   data set of any size prints at once.
#' @param ... Passed to [print.data.frame()].
#' @export
print.wd_data <- function(x, ..., n = NULL) {
  rows <- .row_names_info(x, 2L)
  if (is.null(n)) {
    n <- if (rows > 20) 10L else rows
  } else {
    n <- min(check_count(n, "n"), rows)
  }
  shown <- x[seq_len(n), , drop = FALSE]
  class(shown) <- "data.frame"
  print(shown, ...)
  if (rows > n) {
    cat(sprintf(
      "# ... and %s more object%s\n", count_label(rows - n),
      if (rows - n == 1) "" else "s"
    ))
  }
  invisible(x)
}

#' Make a data set of distribution-valued columns
#'
#' `as_wd_data()` gives any data frame, tibble or data.table that holds
#' distribution-valued columns ([wd_set]s, or lists of distributions such as
#' `lapply()` over a set makes) the class of a data set made by [wd_data()],
#' and with it its `plot()`, `autoplot()` and `print()` methods. Code such as
#' `merge()`, `tibble::as_tibble()`, `dplyr::summarise()` or `rbind()` of
#' pieces keeps the columns a valid data set but may drop the class; this
#' puts it back. List columns become sets, every distribution is checked, the
#' other columns are kept as they are, and the rows are named by the objects'
#' labels (see "Ids and labels" in [wd_data()]).
#'
#' A lone set becomes a data set of one variable, named after the expression
#' it came from (`"depth"` for `regions$depth`, else `"value"`), with an `id`
#' column holding its names (or positions).
#'
#' @param x A data frame with distribution-valued columns, or a [wd_set].
#' @param id The id column(s) of `x`, by name: recorded in its sets, so that
#'   they label the objects (see "Ids and labels" in [wd_data()]). `NULL`
#'   keeps the ids `x` has.
#' @return A data frame of class `c("wd_data", "data.frame")`.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' merged <- merge(regions, data.frame(region = "Tonga", big = TRUE))
#' class(merged)
#' as_wd_data(merged)
#' as_wd_data(regions$depth[1:3])
#' @export
as_wd_data <- function(x, id = NULL) {
  if (is_wd_set(x) || is_wd_distribution(x)) {
    s <- check_set(x, "x")
    variable <- variable_name(substitute(x))
    ids <- names(s)
    if (is.null(ids)) ids <- as.character(seq_along(s))
    columns <- list(id = ids, value = new_wd_set(unname(unclass(s)), "id"))
    names(columns)[2] <- if (is.null(variable) || variable == "id") {
      "value"
    } else {
      variable
    }
    x <- new_data_frame(columns)
  }
  if (!is.null(id)) x <- with_recorded_ids(x, id)
  read <- distribution_columns(x, "x")
  columns <- as.list(x)
  attributes(columns) <- list(names = names(x))
  for (v in names(read$variables)) {
    columns[[v]] <- new_wd_set(
      unclass(read$variables[[v]]),
      if (length(read$id_columns) > 0) read$id_columns
    )
  }
  labels <- read$labels
  rows <- if (is.null(labels) || anyDuplicated(labels)) {
    .set_row_names(length(read$variables[[1]]))
  } else {
    labels
  }
  structure(columns, class = c("wd_data", "data.frame"), row.names = rows)
}

# `x` with its distribution-valued columns recording `id` as the id columns.
with_recorded_ids <- function(x, id) {
  if (!is.data.frame(x)) {
    stop_arg("x", "must be a data frame to take `id`, not ", describe_type(x), ".",
      class = "quorvel_error_type")
  }
  is_set <- vapply(x, is_distribution_valued, logical(1))
  ok <- is.character(id) && length(id) > 0 && !anyNA(id) && !anyDuplicated(id)
  if (!ok) {
    stop_arg("id", "must be the names of columns of `x`, not ", describe_value(id), ".",
      class = "quorvel_error_type")
  }
  unknown <- setdiff(id, names(x))
  if (length(unknown) > 0) {
    stop_arg("id", "must name columns of `x`; ", quote_few(unknown), " is not one.")
  }
  valued <- intersect(id, names(x)[is_set])
  if (length(valued) > 0) {
    stop_arg("id", "must name columns that are not distribution-valued; ",
      quote_few(valued), " holds distributions.")
  }
  for (v in names(x)[is_set]) {
    x[[v]] <- new_wd_set(unclass(x[[v]]), id)
  }
  x
}

#' @rdname as_wd_data
#' @param y,... For `merge()`, as for [merge.data.frame()].
#' @details `merge()` of a data set returns a data set, so that it plots as
#'   one; when the merge repeats objects (one row per match), it returns the
#'   plain data frame [merge.data.frame()] makes, which the computations
#'   refuse until each object has one row.
#' @export
merge.wd_data <- function(x, y, ...) {
  out <- NextMethod()
  tryCatch(as_wd_data(out), quorvel_error = function(e) out)
}
