# 64-bit integers (bit64's integer64), which RSQLite, RPostgres and duckdb
# return for integer columns holding values beyond 2^31. They are doubles
# underneath, holding the integers' bits, so base R's order() and
# arithmetic on the bare type are wrong for them (every negative one sorts
# after the positive ones).

# Values of a variable as doubles: exact up to 2^53; beyond, each is read as
# the nearest double, as as.double() reads it from a data frame, with a
# warning that names the column.
integer64_doubles <- function(values, column) {
  # bit64's own warning would not name the column.
  x <- suppressWarnings(as.double(values))
  beyond <- which(!is.na(x) & abs(x) >= 2^53)
  if (length(beyond) > 0) {
    # Both as exact decimals: bit64 prints its integers exactly, and a
    # double this large is a whole number that "%.0f" prints exactly.
    differs <- as.character(values[beyond]) != sprintf("%.0f", x[beyond])
    changed <- beyond[differs]
    if (length(changed) > 0) {
      k <- changed[1]
      warn_quorvel(
        "quorvel_warning_precision",
        "Column \"", column, "\" holds whole numbers beyond 2^53, which ",
        "a double holds only to the nearest one it can: ",
        as.character(values[k]), " is read as ",
        sprintf("%.0f", x[k]), "."
      )
    }
  }
  x
}

# An id column as order() can sort it: 64-bit integers by their ranks.
sortable_key <- function(column) {
  if (!inherits(column, "integer64")) {
    return(column)
  }
  vctrs::vec_rank(column, ties = "dense")
}
