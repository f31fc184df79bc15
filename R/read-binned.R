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
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of binned counts, not ",
      describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_column_names(id, data, "id")
  for (arg in c("lower", "upper", "count")) {
    column <- get(arg)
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
  steps <- histogram_steps(steps, reading)
  objects <- object_ids(data, id)
  labels <- objects$labels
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
  n_objects <- length(labels)
  rows_of <- split(
    seq_len(nrow(data)),
    factor(
      (which_variable - 1L) * n_objects + objects$group,
      levels = seq_len(n_objects * length(names_of))
    )
  )
  out <- lapply(objects$keys, identity)
  for (j in seq_along(names_of)) {
    cells <- rows_of[(j - 1L) * n_objects + seq_len(n_objects)]
    empty <- which(vapply(
      cells, function(r) !any(data[[count]][r] > 0), logical(1),
      USE.NAMES = FALSE
    ))
    if (length(empty) > 0) {
      stop_arg(
        "data", "has no counts",
        if (!is.null(variable)) paste0(" of \"", names_of[j], "\""),
        " for ", name_objects(labels[empty]), ".",
        class = "quorvel_error_data"
      )
    }
    items <- Map(function(r, label) {
      object_bins(
        data[[lower]][r], data[[upper]][r], data[[count]][r], steps,
        sprintf("object \"%s\"", label)
      )
    }, cells, labels)
    names(items) <- labels
    out[[names_of[j]]] <- new_wd_set(items, names(objects$keys))
  }
  new_wd_data(out, labels)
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
