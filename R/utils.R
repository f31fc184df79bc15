# Utilities every layer uses, which belong to none of them.

# A data frame from a list of equal-length columns, without the checks and
# copies of data.frame().
new_data_frame <- function(columns) {
  structure(
    columns,
    class = "data.frame",
    row.names = .set_row_names(if (length(columns)) NROW(columns[[1]]) else 0L)
  )
}

# Runs of consecutive distributions (of `sizes` points each) holding about
# 2^18 values together: pieces in which to lay a large set end to end.
value_chunks <- function(sizes) {
  chunk <- findInterval(cumsum(as.double(sizes)) - 1, seq(0, sum(sizes), 2^18))
  unname(split(seq_along(sizes), chunk))
}

# A count as text with thousands separators ("37,852").
count_label <- function(n) format(n, big.mark = ",", scientific = FALSE)
