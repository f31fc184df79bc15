#' A data set from binned counts
#'
#' `wd_binned()` builds a data set like [wd_data()] from rows that each give
#' the count of one bin of one object (and one variable), the shape a
#' database query with `GROUP BY` on a bin produces. Each object's bins are
#' read as [wd_histogram()] reads them: mass spread uniformly within each
#' bin, held as sub-steps with their `bound`. The result works with every
#' computation, plot and test of the package.
#'
#' An object's bins may come in any order and may leave gaps (ranges with no
#' observations); they must not overlap. A bin whose lower and upper ends are
#' equal is a point mass. Bins with a count of zero are left out, so an
#' infinite end is allowed only on them.
#'
#' @param data A data frame with one row per object, variable and bin.
#' @param id The name(s) of the column(s) that say which object a row
#'   belongs to, as for [wd_data()].
#' @param lower,upper,count The names of the columns that hold each bin's
#'   lower end, upper end and count (or any non-negative mass).
#' @param variable `NULL` when the rows describe one variable, which is then
#'   called `"value"`; or the name of the column that says which variable
#'   each row describes, which gives one distribution-valued column per
#'   value. The variables' names must differ from the id columns' (and with
#'   `variable = NULL`, no id column may be called `"value"`).
#' @param steps,reading How each bin is held, as for [wd_histogram()].
#' @return A data frame of class `c("wd_data", "data.frame")` with one row
#'   per object: the id column(s), then one [wd_set] per variable.
#' @seealso [wd_histogram()] for histograms given as vectors, [wd_bound()].
#' @examples
#' bins <- data.frame(
#'   region = rep(c("north", "south"), each = 3),
#'   from = c(0, 10, 20, 0, 15, 30),
#'   to = c(10, 20, 40, 15, 30, 60),
#'   n = c(4, 10, 3, 8, 5, 1)
#' )
#' regions <- wd_binned(bins, "region", "from", "to", "n")
#' regions
#' wd_distmat(regions)
#' @export
wd_binned <- function(data, id, lower, upper, count, variable = NULL,
                      steps = NULL, reading = c("uniform", "midpoint")) {
  check_binned_columns(data, id, lower, upper, count, variable)
  steps <- histogram_steps(steps, reading)
  objects <- object_ids(data, id)
  variables <- binned_variables(data, id, variable)
  n_objects <- length(objects$labels)
  rows_of <- split(
    seq_len(nrow(data)),
    factor(
      (variables$which - 1L) * n_objects + objects$group,
      levels = seq_len(n_objects * length(variables$names))
    )
  )
  columns <- list(lower = lower, upper = upper, count = count)
  out <- lapply(objects$keys, identity)
  for (j in seq_along(variables$names)) {
    name <- variables$names[j]
    cells <- rows_of[(j - 1L) * n_objects + seq_len(n_objects)]
    out[[name]] <- binned_set(
      data, cells, columns, steps, objects, if (!is.null(variable)) name
    )
  }
  new_wd_data(out, objects$labels)
}

# The columns wd_binned() reads: the ids, the bins' ends and counts, and the
# column of variables when there is one.
check_binned_columns <- function(data, id, lower, upper, count, variable) {
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of binned counts, not ",
      describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_column_names(id, data, "id")
  columns <- list(lower = lower, upper = upper, count = count)
  for (arg in names(columns)) {
    column <- columns[[arg]]
    check_single_column(column, data, arg)
    check_numeric_column(data[[column]], column, arg)
  }
  check_weights(data[[count]], nrow(data), paste0("data$", count), "row")
  if (!is.null(variable)) {
    check_single_column(variable, data, "variable")
    if (variable %in% id) {
      stop_arg(
        "variable", "must not be an id column; it is \"", variable, "\"."
      )
    }
  }
}

# The variables' names, in the order of their columns, and which of them
# each row describes.
binned_variables <- function(data, id, variable) {
  if (is.null(variable)) {
    names_of <- "value"
    which_variable <- rep(1L, nrow(data))
  } else {
    v <- data[[variable]]
    check_no_missing(v, variable)
    names_of <- if (is.factor(v)) levels(droplevels(v)) else sort(unique(v))
    which_variable <- match(v, names_of)
    names_of <- as.character(names_of)
  }
  # Each variable becomes a column beside the ids, so no variable may take
  # an id's name, as wd_data() refuses `vars` that are ids.
  clash <- intersect(names_of, id)
  if (length(clash) > 0) {
    if (is.null(variable)) {
      stop_arg(
        "id", "must not name a column \"value\" when `variable` is NULL, ",
        "as the one variable is then called \"value\"; name the variable ",
        "with a column of `variable`, or rename the id."
      )
    }
    stop_arg(
      "variable", "must not give a variable the name of an id column; ",
      "column \"", variable, "\" holds \"", clash[1], "\"."
    )
  }
  list(names = names_of, which = which_variable)
}

# One variable's set: each object's rows (`cells`) read as its bins.
# `name` is the variable's name when the rows describe several, for the
# message about an object without counts.
binned_set <- function(data, cells, columns, steps, objects, name) {
  labels <- objects$labels
  counts <- data[[columns$count]]
  empty <- which(vapply(
    cells, function(r) !any(counts[r] > 0), logical(1),
    USE.NAMES = FALSE
  ))
  if (length(empty) > 0) {
    stop_arg(
      "data", "has no counts",
      if (!is.null(name)) paste0(" of \"", name, "\""),
      " for ", name_objects(labels[empty]), ".",
      class = "quorvel_error_data"
    )
  }
  items <- Map(function(r, label) {
    object_bins(
      data[[columns$lower]][r], data[[columns$upper]][r], counts[r], steps,
      sprintf("object \"%s\"", label)
    )
  }, cells, labels)
  names(items) <- labels
  new_wd_set(items, names(objects$keys))
}

check_single_column <- function(value, data, arg) {
  if (!is.character(value) || length(value) != 1) {
    stop_arg(
      arg, "must be the name of one column, not ", describe_value(value), ".",
      class = "quorvel_error_type"
    )
  }
  check_column_names(value, data, arg)
}

# A numeric column without missing values; infinite ends are judged bin by
# bin, where a bin's count is known.
check_numeric_column <- function(values, column, arg) {
  if (!is.numeric(values)) {
    stop_arg(
      arg, "must name a numeric column; \"", column, "\" is ",
      describe_type(values), ".",
      class = "quorvel_error_type"
    )
  }
  check_no_missing(values, paste0("data$", column))
}

# One object's bins, sorted and checked, read uniformly within each bin.
object_bins <- function(lower, upper, count, steps, what) {
  keep <- count > 0
  lower <- lower[keep]
  upper <- upper[keep]
  count <- count[keep]
  o <- order(lower, upper)
  lower <- lower[o]
  upper <- upper[o]
  count <- count[o]
  open <- which(is.infinite(lower) | is.infinite(upper))
  if (length(open) > 0) {
    stop_arg(
      "data", "has an open bin (", lower[open[1]], ", ", upper[open[1]],
      "] with a count of ", count[open[1]], " for ", what, "; bins with ",
      "counts need finite ends.",
      class = "quorvel_error_data"
    )
  }
  reversed <- which(upper < lower)
  if (length(reversed) > 0) {
    stop_arg(
      "data", "has a bin whose upper end is below its lower end for ", what,
      ": (", lower[reversed[1]], ", ", upper[reversed[1]], "].",
      class = "quorvel_error_data"
    )
  }
  overlap <- which(upper[-length(upper)] > lower[-1])
  if (length(overlap) > 0) {
    k <- overlap[1]
    stop_arg(
      "data", "has overlapping bins for ", what, ": (", lower[k], ", ",
      upper[k], "] and (", lower[k + 1], ", ", upper[k + 1], "].",
      class = "quorvel_error_data"
    )
  }
  linear_reading(lower, upper, count, steps, nobs = whole_total(count))
}
