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
#'    renamed), the columns that are not distribution-valued are the ids.
#' 3. With no such column, the ids are the row names if they were set, or
#'    else the names of the first set, or else the row numbers.
#'
#' Several id columns give labels joined by `"."`, like [interaction()].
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
#' database sums in its own order).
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
  table = NULL, resolution = NULL
) {
  if (is_database_source(data) || !is.null(table) || !is.null(resolution)) {
    return(database_data(data, id, vars, na.rm, empty, table, resolution))
  }
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of observations, not ", describe_type(data),
      "."
    )
  }
  check_column_names(id, data, "id")
  if (anyDuplicated(id)) {
    stop_arg(
      "id", "must name each column once; \"", id[duplicated(id)][1],
      "\" comes twice."
    )
  }
  if (is.null(vars)) vars <- default_vars(data, id)
  check_column_names(vars, data, "vars")
  in_id <- intersect(vars, id)
  if (length(in_id) > 0) {
    stop_arg("vars", "must not include the id column \"", in_id[1], "\".")
  }
  check_flag(na.rm, "na.rm")
  empty <- check_choice(empty, c("error", "drop"), "empty")
  for (v in vars) {
    if (!is.numeric(data[[v]])) {
      stop_arg(
        "vars", "must name numeric columns; \"", v, "\" is ",
        describe_type(data[[v]]), "."
      )
    }
  }
  objects <- object_ids(data, id)

  sets <- list()
  empty_rows <- integer()
  for (v in vars) {
    built <- variable_set(data[[v]], objects, v, na.rm, empty)
    sets[[v]] <- built$set
    empty_rows <- union(empty_rows, built$empty)
  }
  keep <- setdiff(seq_along(objects$labels), empty_rows)
  if (length(empty_rows) > 0) {
    message(
      "Dropped ", count_objects(length(empty_rows)), " with no observations ",
      "of some variable: ", quote_few(objects$labels[sort(empty_rows)]), "."
    )
    if (length(keep) == 0) {
      stop_arg("data", "has no object with observations of every variable.")
    }
  }
  out <- lapply(objects$keys, function(k) k[keep])
  for (v in vars) out[[v]] <- sets[[v]][keep]
  # The subclass only picks the data set's plot() and autoplot() methods;
  # everything else is the data frame's own behaviour.
  structure(
    out,
    class = c("wd_data", "data.frame"), row.names = objects$labels[keep]
  )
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
  message(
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
        describe_type(column), "."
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
  unique_keys <- unique_keys[do.call(order, unname(as.list(unique_keys))), ,
    drop = FALSE
  ]
  group <- vctrs::vec_match(keys, unique_keys)
  unique_keys <- lapply(as.list(unique_keys), function(k) {
    if (is.factor(k)) droplevels(k) else k
  })
  list(keys = unique_keys, group = group, labels = key_labels(unique_keys))
}

# "Afghanistan", "2013-01-01", or "Fair.D" for several id columns.
key_labels <- function(keys) {
  text <- lapply(unname(keys), as.character)
  if (length(text) == 1) text[[1]] else do.call(paste, c(text, sep = "."))
}

# One variable's set over the objects, and the objects left with no
# observation (for empty = "drop"; with "error" they are reported at once).
variable_set <- function(values, objects, v, na.rm, empty) {
  by_object <- split(values, objects$group)
  labels <- objects$labels
  has_na <- vapply(by_object, anyNA, logical(1), USE.NAMES = FALSE)
  none <- which(vapply(
    by_object, function(obs) all(is.na(obs)), logical(1),
    USE.NAMES = FALSE
  ))
  check_observed(v, labels, has_na, none, na.rm, empty)
  distributions <- vector("list", length(labels))
  names(distributions) <- labels
  for (i in setdiff(seq_along(labels), none)) {
    distributions[[i]] <- tryCatch(
      wd_sample(by_object[[i]], na.rm = na.rm),
      error = function(e) {
        stop_arg(
          "data", "column \"", v, "\", object \"", labels[i], "\": ",
          conditionMessage(e)
        )
      }
    )
  }
  list(set = new_wd_set(distributions, names(objects$keys)), empty = none)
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

# 'object "b"', or '3 objects: "b", "c", "e"' (the first five, and a count).
name_objects <- function(labels) {
  if (length(labels) == 1) {
    return(sprintf("object \"%s\"", labels))
  }
  paste0(count_objects(length(labels)), ": ", quote_few(labels))
}

count_objects <- function(n) paste(n, if (n == 1) "object" else "objects")

quote_few <- function(labels, few = 5) {
  shown <- paste0("\"", utils::head(labels, few), "\"", collapse = ", ")
  if (length(labels) > few) {
    shown <- paste0(shown, " and ", length(labels) - few, " more")
  }
  shown
}

check_column_names <- function(value, data, arg) {
  if (!is.character(value)) {
    stop_arg(
      arg, "must be a character vector of column names, not ",
      describe_type(value), "."
    )
  }
  if (length(value) == 0) {
    stop_arg(arg, "must name at least one column; it is empty.")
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

# The distribution-valued columns of a data set (a lone set counts as one),
# checked, and the objects' labels from the id columns (see wd_data()).
distribution_columns <- function(data, arg) {
  if (is_wd_set(data) || is_wd_distribution(data)) {
    s <- check_set(data, arg)
    return(list(variables = list(s), labels = names(s)))
  }
  if (!is.data.frame(data)) {
    stop_arg(
      arg,
      "must be a data frame of distribution-valued columns (see wd_data()) ",
      "or a <wd_set>, not ",
      describe_type(data), "."
    )
  }
  check_data_shape(data, arg)
  is_set <- vapply(data, is_wd_set, logical(1), USE.NAMES = FALSE)
  if (!any(is_set)) {
    stop_arg(
      arg, "has no distribution-valued columns; build it with wd_data()."
    )
  }
  variables <- Map(
    function(s, v) check_set(s, sprintf("%s$%s", arg, v)),
    as.list(data)[is_set], names(data)[is_set]
  )
  list(variables = variables, labels = data_labels(data, is_set, arg))
}

# Every column named, and every column as long as the data set.
check_data_shape <- function(data, arg) {
  columns <- names(data)
  if (is.null(columns)) columns <- rep("", length(data))
  unnamed <- which(is.na(columns) | columns == "")
  if (length(unnamed) > 0) {
    stop_arg(
      arg, "must have a name for every column; column ", unnamed[1], " has ",
      if (is.na(columns[unnamed[1]])) "NA" else "none", "."
    )
  }
  n <- .row_names_info(data, 2L)
  sizes <- vapply(data, NROW, integer(1), USE.NAMES = FALSE)
  wrong <- which(sizes != n)
  if (length(wrong) > 0) {
    stop_arg(
      arg, "column \"", columns[wrong[1]], "\" has ", sizes[wrong[1]],
      " entries, but `", arg, "` has ", n, " rows."
    )
  }
}

data_labels <- function(data, is_set, arg) {
  columns <- names(data)
  recorded <- lapply(as.list(data)[is_set], attr, "id_columns", exact = TRUE)
  id <- NULL
  for (r in recorded) {
    if (!is.null(r) && all(r %in% columns[!is_set])) {
      id <- r
      break
    }
  }
  if (is.null(id)) id <- columns[!is_set]
  if (length(id) == 0) {
    set_names <- names(data[[which(is_set)[1]]])
    if (.row_names_info(data) > 0 || is.null(set_names)) {
      return(row.names(data))
    }
    return(set_names)
  }
  labels <- key_labels(lapply(stats::setNames(id, id), function(k) data[[k]]))
  repeated <- unique(labels[duplicated(labels)])
  if (length(repeated) > 0) {
    stop_arg(
      arg, "must have one row per object; ",
      if (length(repeated) == 1) "the id " else "the ids ",
      quote_few(repeated), " in ",
      paste0("\"", id, "\"", collapse = ", "),
      if (length(repeated) == 1) " repeats." else " repeat."
    )
  }
  labels
}
