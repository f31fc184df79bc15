# Labels of objects from their id columns: each column's values as text,
# joined by "." like interaction() when there are several ("Fair.D"). Labels
# name the rows of data sets and the results of every computation, so they
# are unique whenever the objects are:
#
# * a number whose usual text (15 significant digits) would stand for
#   another number is written with the digits that tell it apart (0.3 and
#   0.1 + 0.2 give "0.3" and "0.30000000000000004");
# * a time with a fraction of a second keeps the fraction;
# * when "." would join distinct combinations into one label ("x.y" and "z",
#   "x" and "y.z"), the columns are joined by a separator that none of their
#   values contains.
#
# Distinct values that still share a text (two times an hour apart shown
# alike in a time zone's fall-back hour) are an error naming `arg`.
key_labels <- function(keys, arg = NULL) {
  columns <- names(keys)
  text <- Map(
    function(column, name) column_labels(column, name, arg),
    unname(keys), if (is.null(columns)) rep("", length(keys)) else columns
  )
  if (length(text) == 1) {
    return(text[[1]])
  }
  joined <- do.call(paste, c(text, sep = "."))
  if (is.null(arg) || !anyDuplicated(joined) ||
    vctrs::vec_duplicate_any(new_data_frame(keys))) {
    return(joined)
  }
  unused <- Filter(
    function(sep) !any(grepl(sep, unlist(text), fixed = TRUE)),
    label_separators
  )
  if (length(unused) == 0) {
    stop_arg(
      arg, "columns ", paste0("\"", columns, "\"", collapse = ", "),
      " give distinct objects the same label ",
      quote_few(unique(joined[duplicated(joined)])), ", and every separator ",
      "of labels occurs in their values; recode them.",
      class = "quorvel_error_data"
    )
  }
  do.call(paste, c(text, sep = unused[1]))
}

label_separators <- c(".", "_", ":", "|", "/", "~", " ")

# One id column as text, one label per value, checked to tell its distinct
# values apart.
column_labels <- function(column, name, arg) {
  text <- if (inherits(column, "POSIXct")) {
    time_labels(column)
  } else if (is.double(column) && !is.object(column)) {
    number_labels(column)
  } else {
    as.character(column)
  }
  if (!is.null(arg)) {
    group <- vctrs::vec_group_id(column)
    first <- text[!duplicated(group)]
    shared <- first[duplicated(first)]
    if (length(shared) > 0) {
      stop_arg(
        arg, "column \"", name, "\" has distinct values that read alike as ",
        "labels, such as \"", shared[1], "\"; recode them so that they ",
        "differ as text.",
        class = "quorvel_error_data"
      )
    }
  }
  text
}

# as.character(), which gives 15 significant digits, and for the numbers it
# does not give back exactly the fewest digits that do.
number_labels <- function(x) {
  text <- as.character(x)
  for (digits in 16:17) {
    inexact <- which(as.double(text) != x)
    if (length(inexact) == 0) break
    text[inexact] <- sprintf(paste0("%.", digits, "g"), x[inexact])
  }
  text
}

# format() of the times, with the fraction of a second where there is one:
# "2024-05-01 12:00:00.4". The fraction is read off the number of seconds,
# since "%OS" truncates it.
time_labels <- function(x) {
  text <- format(x)
  seconds <- unclass(x)
  whole <- floor(seconds)
  fraction <- which(is.finite(seconds) & seconds != whole)
  if (length(fraction) > 0) {
    digits <- sprintf("%.6f", seconds[fraction] - whole[fraction])
    digits <- sub("0+$", "", substring(digits, 2))
    base <- format(
      .POSIXct(whole[fraction], tz = attr(x, "tzone")), "%Y-%m-%d %H:%M:%S"
    )
    text[fraction] <- paste0(base, digits)
  }
  text
}

# The variable a set was taken from, read off the caller's expression:
# `data$depth`, `data[["depth"]]`, `data[, "depth"]` and subsets of them such
# as `data$depth[1:4]` name "depth"; a bare symbol names itself. `element`
# says that the expression gives one distribution, so that its last `$` or
# `[[` picks an element of a set (`s$a`, `s[["a"]]`), not a column. NULL when
# the expression says nothing (a call, or the `.` of a pipe).
variable_name <- function(expr, element = FALSE) {
  if (is.symbol(expr)) {
    name <- as.character(expr)
    return(if (name %in% c("", ".")) NULL else name)
  }
  if (!is.call(expr) || length(expr) < 3) {
    return(NULL)
  }
  f <- expr[[1]]
  # Indices are read in place: an empty one (`data[0, ]`) cannot be bound to
  # a variable.
  last <- length(expr)
  named <- is.character(expr[[last]]) && length(expr[[last]]) == 1
  if (identical(f, quote(`$`)) || identical(f, quote(`[[`))) {
    if (!element && last == 3) {
      if (identical(f, quote(`$`))) {
        return(as.character(expr[[3]]))
      }
      if (named) {
        return(expr[[3]])
      }
    }
    return(variable_name(expr[[2]]))
  }
  if (identical(f, quote(`[`))) {
    if (last == 4 && named) {
      return(expr[[4]])
    }
    return(variable_name(expr[[2]]))
  }
  NULL
}
