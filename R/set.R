#' A set of distributions
#'
#' A `wd_set` holds one distribution-valued variable for many objects: a list
#' of [wd_distribution] objects, optionally named. It behaves like a list
#' (`[`, `[[`, `[[<-`, `length()`, `names()`, `rev()`, `c()`), and it can be a
#' column of a data frame, so that the rows of a data set stay objects and
#' its columns stay variables (see [wd_data()]).
#'
#' `as.data.frame()` gives one row of summaries per distribution (mean,
#' standard deviation, median, minimum and maximum of the support with
#' positive mass, number of support points). Because `data.frame()` calls
#' `as.data.frame()` on its arguments, add a set to an existing data frame with
#' `df$name <- set`, or build the whole data set with [wd_data()].
#'
#' @param ... Distributions, sets of distributions, or lists of
#'   distributions. Names are kept.
#' @param x,object A `wd_set`.
#' @return `wd_set()` and `c()` return a `wd_set`.
#' @examples
#' s <- wd_set(a = wd_sample(c(1, 2, 3)), b = wd_sample(c(2, 5)))
#' s
#' s[["b"]]
#' c(s, c = wd_sample(10))
#' as.data.frame(s)
#' summary(s)
#' @export
wd_set <- function(...) {
  items <- list(...)
  pieces <- Map(
    set_items, items, names_or_blank(items), paste0("..", seq_along(items))
  )
  out <- do.call(c, c(list(list()), unname(pieces)))
  if (!is.null(names(out)) && all(names(out) == "")) names(out) <- NULL
  new_wd_set(out)
}

# The distributions one argument of wd_set() contributes, named.
set_items <- function(item, name, arg) {
  if (is_wd_distribution(item)) {
    out <- list(check_distribution(item, arg))
    names(out) <- name
    return(out)
  }
  if (!is.list(item) || is.data.frame(item)) {
    stop_arg(
      arg, "must be a <wd_distribution>, a <wd_set> or a list of ",
      "distributions, not ", describe_type(item), "."
    )
  }
  item <- unclass(item)
  item <- Map(
    function(d, i) check_distribution(d, sprintf("%s[[%d]]", arg, i)),
    item, seq_along(item)
  )
  if (length(item) > 0 && name != "") {
    # Named like c() names the elements of a named list argument.
    inner <- names_or_blank(item)
    names(item) <- ifelse(
      inner == "", paste0(name, seq_along(item)), paste(name, inner, sep = ".")
    )
  }
  item
}

names_or_blank <- function(x) {
  if (is.null(names(x))) rep("", length(x)) else names(x)
}

new_wd_set <- function(distributions) {
  structure(distributions, class = "wd_set")
}

#' @rdname wd_set
#' @export
is_wd_set <- function(object) inherits(object, "wd_set")

# Every element of a set, checked again before native code sees it; the
# checked copies (with rounding noise at 1 removed) are what native code gets.
check_set <- function(s, arg) {
  if (is_wd_distribution(s)) s <- new_wd_set(list(s))
  if (!is_wd_set(s)) {
    stop_arg(
      arg, "must be a <wd_set> of distributions, not ", describe_type(s), "."
    )
  }
  checked <- Map(
    function(d, i) check_distribution(d, sprintf("%s[[%d]]", arg, i)),
    unclass(s), seq_along(s)
  )
  new_wd_set(stats::setNames(checked, names(s)))
}

#' @export
c.wd_set <- function(...) wd_set(...)

#' @export
c.wd_distribution <- function(...) wd_set(...)

#' @export
`[.wd_set` <- function(x, i) {
  out <- unclass(x)[i]
  if (any(vapply(out, is.null, logical(1)))) {
    stop(
      "subscript out of bounds: a set has no distribution there.",
      call. = FALSE
    )
  }
  new_wd_set(out)
}

#' @export
`[[<-.wd_set` <- function(x, i, value) {
  value <- check_distribution(value, "value")
  out <- unclass(x)
  out[[i]] <- value
  new_wd_set(out)
}

#' @export
`[<-.wd_set` <- function(x, i, value) {
  value <- unclass(check_set(value, "value"))
  out <- unclass(x)
  out[i] <- value
  new_wd_set(out)
}

#' @export
`$<-.wd_set` <- function(x, name, value) {
  x[[name]] <- value
  x
}

#' @export
format.wd_set <- function(x, ...) {
  vapply(
    unclass(x),
    function(d) sprintf("<%s>", describe_distribution(d, "pt", "pts")),
    character(1)
  )
}

#' @export
print.wd_set <- function(x, ..., max = 10) {
  n <- length(x)
  cat(
    "<wd_set of ", n, " distribution", if (n == 1) "" else "s", ">\n",
    sep = ""
  )
  if (n > 0) {
    shown <- seq_len(min(n, max))
    labels <- names(x)[shown]
    if (is.null(labels)) labels <- paste0("[[", shown, "]]")
    cat(paste0(format(labels), " ", format(x[shown], ...)), sep = "\n")
    if (n > max) cat("... and ", n - max, " more\n", sep = "")
  }
  invisible(x)
}

#' @rdname wd_set
#' @param row.names,optional Passed on to the data frame of summaries.
#' @export
as.data.frame.wd_set <- function(x, row.names = NULL, optional = FALSE, ...) {
  summary_table(check_set(x, "x"), row.names)
}

summary_table <- function(x, row.names = NULL) {
  rows <- lapply(unclass(x), distribution_summary)
  table <- if (length(rows) == 0) {
    data.frame(
      mean = numeric(), sd = numeric(), median = numeric(), min = numeric(),
      max = numeric(), points = integer()
    )
  } else {
    m <- do.call(rbind, rows)
    out <- as.data.frame(
      m[, c("mean", "sd", "median", "min", "max"), drop = FALSE]
    )
    out$points <- as.integer(m[, "points"])
    out
  }
  row.names(table) <- if (is.null(row.names)) names(x) else row.names
  table
}

#' @export
summary.wd_set <- function(object, ...) {
  object <- check_set(object, "object")
  structure(
    list(n = length(object), table = summary_table(object)),
    class = "summary.wd_set"
  )
}

#' @export
print.summary.wd_set <- function(x, ...) {
  cat(
    "A set of ", x$n, " distribution", if (x$n == 1) "" else "s",
    "; summaries across the set:\n",
    sep = ""
  )
  if (x$n > 0) print(summary(x$table), ...)
  invisible(x)
}
