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
