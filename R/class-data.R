# The data set: a data frame of class c("wd_data", "data.frame") with one row
# per object, id columns and one set per distribution-valued variable. As
# for the set and the distribution, new_wd_data() only assembles (its caller
# has checked the columns), and validate_wd_data() checks a data set made by
# other means, by the rules every computation reads data sets with.

# `columns`: a named list of columns of equal length; `row_names`: the
# objects' labels, or NULL for row numbers.
new_wd_data <- function(columns, row_names = NULL) {
  n <- if (length(columns) > 0) NROW(columns[[1]]) else 0L
  if (is.null(row_names)) row_names <- .set_row_names(n)
  structure(columns, class = c("wd_data", "data.frame"), row.names = row_names)
}

validate_wd_data <- function(x, arg = "x") {
  distribution_columns(x, arg)
  invisible(x)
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
  new_wd_data(columns, rows)
}

# `x` with its distribution-valued columns recording `id` as the id columns.
with_recorded_ids <- function(x, id) {
  if (!is.data.frame(x)) {
    stop_arg("x", "must be a data frame to take `id`, not ", describe_value(x), ".",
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
