#' Distributions as a long table
#'
#' `wd_long()` turns a distribution, a set or a data set into a plain data
#' frame with one row per support point, ready for [utils::write.csv()],
#' ggplot2 or any tool that takes tidy data.
#'
#' Each step function starts with a row at its smallest value with
#' cumulative probability 0 and mass 0, so that the rows of one distribution
#' trace its whole step function:
#'
#' * the distribution function is
#'   `ggplot2::geom_step(ggplot2::aes(x, cdf))`, and
#' * the quantile function is
#'   `ggplot2::geom_step(ggplot2::aes(cdf, x), direction = "vh")`,
#'
#' one line per `id` (and facets per `variable`).
#'
#' @param x A [wd_distribution], a [wd_set], or a data set of
#'   distribution-valued columns (see [wd_data()]).
#' @return A data frame with the columns
#'   * `id`: the object, as a character string. Objects of a data set are
#'     named by their ids, those of a set by its names; unnamed ones by their
#'     position.
#'   * for a data set, its id columns (see [wd_data()]), with their types
#'     (factors stay factors, dates dates), so that the table joins back to
#'     other tables by them. An id column named like a column of the long
#'     table (`x`, say) is named with `"_id"` appended (`x_id`).
#'   * `variable`: the distribution-valued column of a data set; for a set or
#'     a distribution, the name it was taken from (`"depth"` for
#'     `data$depth`), or `NA`.
#'   * `x`: the support value.
#'   * `cdf`: the cumulative probability at `x`.
#'   * `mass`: the probability of `x` itself (0 on the starting rows).
#'
#'   Objects come in their order in `x`, variables in their column order.
#' @seealso [plot.wd_set()] and [autoplot.wd_set()] draw these step
#'   functions.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' long <- wd_long(regions)
#' head(long)
#' csv <- tempfile(fileext = ".csv")
#' write.csv(long, csv, row.names = FALSE)
#' head(read.csv(csv))
#' wd_long(wd_sample(c(1, 2, 2, 5)))
#' @export
wd_long <- function(x) {
  variable <- variable_name(substitute(x), is_wd_distribution(x))
  rows <- long_rows(x, "x", variable)
  rows$object <- NULL
  rows
}

# The rows of wd_long(), with `object`: the position of each row's
# distribution in its set, which tells apart objects sharing a name.
long_rows <- function(x, arg, variable = NULL) {
  columns <- distribution_sets(x, arg, variable)
  n <- length(columns$variables[[1]])
  ids <- columns$labels
  if (is.null(ids)) ids <- as.character(seq_len(n))
  per_variable <- Map(
    function(s, v) set_rows(s, as.character(ids), v),
    columns$variables,
    names(columns$variables)
  )
  out <- do.call(rbind, unname(per_variable))
  row.names(out) <- NULL
  with_id_columns(out, x, columns$id_columns)
}

# The id columns of a data set, with their types, after `id`: one value per
# row, that of the row's object. A name the long table uses already gets
# "_id" appended.
with_id_columns <- function(rows, data, id_columns) {
  if (length(id_columns) == 0) {
    return(rows)
  }
  kept <- lapply(stats::setNames(id_columns, id_columns), function(k) {
    column <- data[[k]]
    column[rows$object]
  })
  clash <- names(kept) %in% names(rows)
  names(kept)[clash] <- paste0(names(kept)[clash], "_id")
  c_rows <- c(rows["id"], kept, rows[setdiff(names(rows), "id")])
  new_data_frame(c_rows)
}

# The sets to draw or export and the ids of their objects. A lone set or
# distribution becomes one variable named `variable` (NA when unknown).
distribution_sets <- function(x, arg, variable = NULL) {
  if (is_wd_distribution(x)) x <- new_wd_set(list(check_distribution(x, arg)))
  columns <- distribution_columns(x, arg)
  if (is.null(names(columns$variables))) {
    names(columns$variables) <- if (is.null(variable)) NA else variable
  }
  columns
}

# The rows of one set, built on the flat vectors of all its points: each
# distribution's start row goes before its first point, and a mass is the
# difference of successive cumulative probabilities, as point_masses() takes
# it.
set_rows <- function(s, ids, variable) {
  distributions <- unclass(s)
  flat <- flat_layout(distributions)
  x <- flat$x
  cdf <- flat$cdf
  points <- flat$sizes
  first_point <- flat_starts(flat)
  below <- c(0, cdf[-length(cdf)])
  below[first_point] <- 0
  rows <- points + 1L
  start <- rep(FALSE, sum(rows))
  start[cumsum(rows) - rows + 1L] <- TRUE
  object <- rep(seq_along(distributions), rows)
  out_x <- out_cdf <- out_mass <- numeric(length(start))
  out_x[start] <- x[first_point]
  out_x[!start] <- x
  out_cdf[!start] <- cdf
  out_mass[!start] <- cdf - below
  data.frame(
    id = as.character(ids[object]),
    variable = rep(as.character(variable), length(object)),
    x = out_x,
    cdf = out_cdf,
    mass = out_mass,
    object = object,
    stringsAsFactors = FALSE
  )
}

