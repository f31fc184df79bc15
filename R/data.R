#' A data set of distribution-valued variables
#'
#' `wd_data()` turns long-format observations (one row per observation) into
#' a data set with one row per object: a column of object ids, named after
#' `id`, and one [wd_set] per variable in `vars`, holding the empirical
#' distribution ([wd_sample()]) of that variable's observations for each
#' object. Row names are the object ids, and the computations label their
#' results with them.
#'
#' The result is a plain `data.frame`: subsetting rows (`data[1:3, ]`) and
#' selecting columns (`data[c("id", "depth")]`) keep it a valid data set.
#' Objects come in the order of `sort(unique(id))`, or of the levels when
#' `id` is a factor.
#'
#' @param data A data frame of raw observations.
#' @param id The name of the column that says which object an observation
#'   belongs to. It must have no missing values.
#' @param vars Names of the numeric columns to describe by distributions;
#'   by default every numeric column but `id`.
#' @param na.rm If `TRUE`, missing observations are dropped variable by
#'   variable; if `FALSE`, they are an error. An object must keep at least one
#'   observation of every variable.
#' @return A `data.frame` with one row per object.
#' @seealso [wd_distmat()] and [wd_dist_to_protos()] take such data sets.
#' @examples
#' obs <- data.frame(
#'   site = rep(c("a", "b", "c"), each = 4),
#'   temp = c(10, 12, 11, 13, 20, 22, 21, 19, 15, 15, 16, 14)
#' )
#' sites <- wd_data(obs, "site", "temp")
#' sites
#' sites[2:3, ]
#' @export
wd_data <- function(data, id, vars = NULL, na.rm = FALSE) {
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of observations, not ", describe_type(data),
      "."
    )
  }
  check_column_names(id, data, "id", single = TRUE)
  if (is.null(vars)) {
    vars <- setdiff(names(data)[vapply(data, is.numeric, logical(1))], id)
  }
  check_column_names(vars, data, "vars")
  if (id %in% vars) {
    stop_arg("vars", "must not include the id column \"", id, "\".")
  }
  check_flag(na.rm, "na.rm")
  ids <- data[[id]]
  missing_id <- which(is.na(ids))
  if (length(missing_id) > 0) {
    stop_arg(
      "id", "column \"", id, "\" must not contain NA; it has one in row ",
      missing_id[1], "."
    )
  }
  # One id per object, of the type the column has.
  if (is.factor(ids)) {
    groups <- droplevels(ids)
    object_ids <- factor(levels(groups), levels = levels(groups))
  } else {
    object_ids <- sort(unique(ids))
    groups <- factor(ids, levels = object_ids)
  }
  labels <- levels(groups)

  out <- list()
  out[[id]] <- object_ids
  for (v in vars) {
    values <- data[[v]]
    if (!is.numeric(values)) {
      stop_arg(
        "vars", "must name numeric columns; \"", v, "\" is ",
        describe_type(values), "."
      )
    }
    by_object <- split(values, groups)
    out[[v]] <- new_wd_set(Map(function(obs, object) {
      if (!na.rm && anyNA(obs)) {
        stop_arg(
          "data", "column \"", v, "\" has missing values for object \"", object,
          "\"; use `na.rm = TRUE` to drop them."
        )
      }
      if (all(is.na(obs))) {
        stop_arg(
          "data", "column \"", v, "\" has no observations for object \"",
          object, "\"."
        )
      }
      tryCatch(
        wd_sample(obs, na.rm = na.rm),
        error = function(e) {
          stop_arg(
            "data", "column \"", v, "\", object \"", object, "\": ",
            conditionMessage(e)
          )
        }
      )
    }, by_object, labels))
  }
  structure(out, class = "data.frame", row.names = labels)
}

check_column_names <- function(value, data, arg, single = FALSE) {
  ok <- is.character(value) && !anyNA(value) && length(value) > 0 &&
    (!single || length(value) == 1)
  if (!ok) {
    stop_arg(
      arg, "must be ",
      if (single) "one column name" else "a character vector of column names",
      ", not ", describe_type(value), "."
    )
  }
  unknown <- setdiff(value, names(data))
  if (length(unknown) > 0) {
    stop_arg(
      arg, "names a column that `data` does not have: \"", unknown[1], "\"."
    )
  }
}

# The distribution-valued columns of a data set (a lone set counts as one).
distribution_columns <- function(data, arg) {
  if (is_wd_set(data) || is_wd_distribution(data)) {
    return(list(variables = list(check_set(data, arg)), labels = names(data)))
  }
  if (!is.data.frame(data)) {
    stop_arg(
      arg,
      "must be a data frame of distribution-valued columns (see wd_data()) ",
      "or a <wd_set>, not ",
      describe_type(data), "."
    )
  }
  is_set <- vapply(data, is_wd_set, logical(1))
  if (!any(is_set)) {
    stop_arg(
      arg, "has no distribution-valued columns; build it with wd_data()."
    )
  }
  variables <- Map(
    function(s, v) check_set(s, sprintf("%s$%s", arg, v)), data[is_set],
    names(data)[is_set]
  )
  labels <- row.names(data)
  list(variables = variables, labels = labels)
}
