#' A set of distributions
#'
#' A `wd_set` holds one distribution-valued variable for many objects: a
#' vector of [wd_distribution] objects, optionally named. It is a vector in
#' the sense of the vctrs package (class `c("wd_set", "vctrs_vctr", "list")`),
#' so it behaves like a list (`[`, `[[`, `length()`, `names()`, `rev()`,
#' `c()`, `rep()`, `unique()`, `split()`) and is a column of data frames and
#' tibbles like any other: `data.frame(id = ids, depth = s)` and
#' `tibble::tibble(id = ids, depth = s)` keep `s` as one column, and the dplyr
#' verbs keep it a set. A lone distribution counts as a set of one, so that
#' `dplyr::summarise(proto = mean(depth))` gives a set of prototypes.
#'
#' Subsetting by a position past the end or by a name the set does not have
#' is an error, with `[`, `[[` and `$` alike (`$` never matches partially);
#' an `NA` subscript gives a missing entry (`NULL`), which the computations
#' refuse.
#'
#' `summary()` gives one row of summaries per distribution (mean, standard
#' deviation, median, minimum and maximum of the support with positive mass,
#' number of support points, number of observations and their total weight)
#' as a data frame, ready to print or to write out; `summary()` of a data set
#' shows ranges of these, one compact column per variable. The standard
#' deviation is that of the distribution itself, the square root of its
#' mean squared deviation from its mean: for a sample of n values it divides
#' by n, where [stats::sd()] divides by n - 1.
#'
#' `mean()` of a set is its Fréchet mean: the one distribution that
#' minimises the mean squared 2-Wasserstein distance to those of the set, its
#' barycenter ([wd_barycenter()]), whose quantile function is the mean of
#' theirs. It is not an elementwise mean, as `mean()` of a column of
#' distributions is in some other packages; `vapply(s, mean, numeric(1))`
#' gives the mean of each distribution. dplyr's `summarise(p = mean(depth))`
#' gives one barycenter per group. data.table evaluates `mean()` by groups
#' with its own code, for numbers only, so there write
#' `DT[, .(p = list(wd_barycenter(depth))), by = g]`: the list column it
#' makes is read as a set by every function of the package, and
#' [as_wd_data()] turns it into one. `median()` of a set is its Fréchet
#' median ([wd_median()]). A set has no order, so `sort()`, `order()`,
#' `rank()`, `min()`, `max()` and `range()` are refused with a message;
#' order by a summary instead (`s[order(summary(s)$mean)]`).
#'
#' @param ... Distributions, sets of distributions, or lists of
#'   distributions. Names are kept.
#' @param object A `wd_set`.
#' @return `wd_set()` and `c()` return a `wd_set`.
#' @examples
#' s <- wd_set(a = wd_sample(c(1, 2, 3)), b = wd_sample(c(2, 5)))
#' s
#' s[["b"]]
#' c(s, c = wd_sample(10))
#' summary(s)
#' data.frame(id = c("a", "b"), v = s)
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
      "distributions, not ", describe_value(item), ".",
      class = "quorvel_error_type"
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

# `id_columns` names the id column(s) of the data set the set is a column of
# (see wd_data()). It is part of the set's type, so vctrs keeps it through
# slicing, combining and the dplyr verbs, and base R keeps it through `[`.
new_wd_set <- function(distributions, id_columns = NULL) {
  distributions <- unclass(distributions)
  attributes(distributions) <- list(names = names(distributions))
  vctrs::new_vctr(distributions, id_columns = id_columns, class = "wd_set")
}

set_class <- c("wd_set", "vctrs_vctr", "list")

#' @rdname wd_set
#' @export
is_wd_set <- function(object) inherits(object, "wd_set")

# Every element of a set, checked again before native code sees it. A set of
# well-formed distributions passes one vectorised sweep and comes back as it
# is; otherwise the checked copies (with rounding noise at 1 removed) are what
# native code gets, and the first fault in order is reported.
check_set <- function(s, arg) {
  if (is_wd_distribution(s)) s <- new_wd_set(list(s))
  if (!is_wd_set(s)) {
    stop_arg(
      arg, "must be a <wd_set> of distributions, not ", describe_value(s), ".",
      class = "quorvel_error_type"
    )
  }
  items <- unclass(s)
  if (all_well_formed(items) && identical(class(s), set_class)) {
    return(s)
  }
  for (i in seq_along(items)) {
    items[[i]] <- check_distribution(items[[i]], sprintf("%s[[%d]]", arg, i))
  }
  new_wd_set(items, attr(s, "id_columns", exact = TRUE))
}

# The tests of check_distribution() over a whole list at once: all the
# support values and all the cumulative probabilities are laid end to end,
# and each must rise within its own distribution.
all_well_formed <- function(items) {
  if (length(items) == 0) {
    return(TRUE)
  }
  # Subclasses and forgeries take the slow path.
  classes <- unlist(lapply(items, oldClass), use.names = FALSE)
  if (length(classes) != length(items) || any(classes != "wd_distribution") ||
    !all(vapply(items, is.list, logical(1)))) {
    return(FALSE)
  }
  # Laid end to end a chunk of about 250,000 values at a time, so that the
  # sweep's temporaries stay small beside a large set.
  sizes <- lengths(lapply(items, .subset2, "x"), use.names = FALSE)
  for (rows in value_chunks(sizes)) {
    if (!chunk_well_formed(items[rows])) {
      return(FALSE)
    }
  }
  TRUE
}

chunk_well_formed <- function(items) {
  flat <- flat_layout(items)
  xs <- flat$pieces$x
  cdfs <- flat$pieces$cdf
  n <- flat$sizes
  if (!all(vapply(xs, is.double, logical(1))) ||
    !all(vapply(cdfs, is.double, logical(1))) || any(n == 0L) ||
    !identical(lengths(cdfs, use.names = FALSE), n) ||
    anyNA(flat$x) || anyNA(flat$cdf)) {
    return(FALSE)
  }
  x <- flat$x
  cdf <- flat$cdf
  last <- flat$ends
  first <- flat_starts(flat)
  all(x[first] > -Inf) && all(x[last] < Inf) && all(cdf[first] >= 0) &&
    all(cdf[last] == 1) && rises_within(x, last) && rises_within(cdf, last)
}

# Every fall of `v` is from the last value of one piece to the first of the
# next.
rises_within <- function(v, last) {
  falls <- which(diff(v) < 0)
  all(falls %in% last)
}

#' @export
c.wd_set <- function(...) wd_set(...)

#' @export
c.wd_distribution <- function(...) wd_set(...)

# Positions past the end and names the set does not have are errors, for `[`,
# `[[` and `$` alike; NA subscripts select a missing entry.
check_subscript <- function(x, i) {
  unknown <- if (is.character(i)) {
    !is.na(i) & !(i %in% names(x))
  } else if (is.logical(i)) {
    length(i) > length(x) & seq_along(i) > length(x) & i %in% TRUE
  } else if (is.numeric(i)) {
    !is.na(i) & i > length(x)
  } else {
    FALSE
  }
  if (any(unknown)) {
    first <- which(unknown)[1]
    where <- if (is.character(i)) {
      sprintf("named \"%s\"", i[first])
    } else {
      paste("at position", if (is.logical(i)) first else i[first])
    }
    stop_quorvel(sprintf(
      "subscript out of bounds: the set of %d has no distribution %s.",
      length(x), where
    ), class = "quorvel_error_subscript", arg = "i")
  }
}

#' @export
`[.wd_set` <- function(x, i, ...) {
  if (missing(i)) {
    return(x)
  }
  check_subscript(x, i)
  new_wd_set(unclass(x)[i], attr(x, "id_columns", exact = TRUE))
}

#' @export
`[[.wd_set` <- function(x, i, ...) {
  if (length(i) != 1 || is.na(i)) {
    stop_quorvel(sprintf(
      "subscript must select one distribution; it has %s.",
      if (length(i) == 1) "NA" else paste(length(i), "elements")
    ), class = "quorvel_error_subscript", arg = "i")
  }
  check_subscript(x, i)
  .subset2(x, i)
}

#' @export
`$.wd_set` <- function(x, name) x[[name]]

#' @export
`[[<-.wd_set` <- function(x, i, value) {
  value <- check_distribution(value, "value")
  out <- unclass(x)
  out[[i]] <- value
  new_wd_set(out, attr(x, "id_columns", exact = TRUE))
}

#' @export
`[<-.wd_set` <- function(x, i, value) {
  value <- unclass(check_set(value, "value"))
  out <- unclass(x)
  out[i] <- value
  new_wd_set(out, attr(x, "id_columns", exact = TRUE))
}

#' @export
`$<-.wd_set` <- function(x, name, value) {
  x[[name]] <- value
  x
}

#' @export
format.wd_set <- function(x, ...) {
  items <- present_items(x, "x")
  stats::setNames(paste0("<", describe_distributions(items), ">"), names(x))
}

# The distributions of a set, checked, with its missing entries (NULL, from
# NA subscripts) left as they are.
present_items <- function(x, arg) {
  items <- unclass(x)
  present <- !vapply(items, is.null, logical(1))
  if (!all(present)) {
    checked <- unclass(check_set(new_wd_set(items[present]), arg))
    items[present] <- checked
    return(items)
  }
  unclass(check_set(x, arg))
}

#' @rdname wd_set
#' @param x For `print()`, a set.
#' @param n How many distributions `print()` shows (10 by default), as
#'   `print()` of a data set takes it.
#' @param max The old name of `n`: it still works, and says it is
#'   deprecated.
#' @export
print.wd_set <- function(x, ..., n = 10, max) {
  if (!missing(max)) {
    warn_deprecated("print(max = )", "print(n = )")
    n <- max
  }
  max <- check_count(n, "n")
  n <- length(x)
  shown <- seq_len(min(n, max))
  text <- format(x[shown], ...)
  cat(
    "<wd_set of ", n, " distribution", if (n == 1) "" else "s", ">\n",
    sep = ""
  )
  if (n > 0) {
    labels <- names(x)[shown]
    if (is.null(labels)) labels <- paste0("[[", shown, "]]")
    cat(paste0(format(labels), " ", text), sep = "\n")
    if (n > max) cat("... and ", n - max, " more\n", sep = "")
  }
  invisible(x)
}

#' @rdname wd_set
#' @param maxsum Left `NULL` by a direct call. `summary()` of a data frame
#'   passes it, and then gets one compact line per statistic (the range of
#'   the means, of the standard deviations, of the numbers of observations and
#'   of support points across the set), so that the summary of a data set
#'   fits the console.
#' @return `summary()` returns a data frame with one row per distribution.
#' @export
summary.wd_set <- function(object, maxsum = NULL, ...) {
  table <- summary_table(check_set(object, "object"))
  if (is.null(maxsum)) table else summary_ranges(table)
}

summary_table <- function(x) {
  columns <- c("mean", "sd", "median", "min", "max", "points", "nobs", "weight")
  m <- matrix(
    as.double(unlist(lapply(unclass(x), distribution_summary))),
    ncol = length(columns), byrow = TRUE, dimnames = list(NULL, columns)
  )
  table <- as.data.frame(m)
  table$points <- as.integer(table$points)
  row.names(table) <- names(x)
  table
}

# "objects: 15", "obs: 11 to 212", ...: a few characters per line.
summary_ranges <- function(table) {
  range_of <- function(v) {
    v <- v[!is.na(v)]
    if (length(v) == 0) {
      return("NA")
    }
    r <- format(signif(range(v), 4), big.mark = ",", trim = TRUE)
    if (r[1] == r[2]) r[1] else paste(r, collapse = " to ")
  }
  c(
    objects = format(nrow(table)), obs = range_of(table$nobs),
    points = range_of(table$points), mean = range_of(table$mean),
    sd = range_of(table$sd)
  )
}

# vctrs: a set is a list-based vector whose type carries the id columns of
# its data set. A lone distribution is a vector of size one whose type is a
# set, so that vctrs combines results such as summarise(mean(depth)) into a
# set.

#' @importFrom vctrs vec_ptype_abbr
#' @export
vec_ptype_abbr.wd_set <- function(x, ...) "wd_set"

#' @importFrom vctrs vec_ptype2
#' @method vec_ptype2 wd_set.wd_set
#' @export
vec_ptype2.wd_set.wd_set <- function(x, y, ...) {
  new_wd_set(list(), common_id_columns(x, y))
}

#' @method vec_ptype2 wd_set.wd_distribution
#' @export
vec_ptype2.wd_set.wd_distribution <- function(x, y, ...) {
  new_wd_set(list(), attr(x, "id_columns", exact = TRUE))
}

#' @method vec_ptype2 wd_distribution.wd_set
#' @export
vec_ptype2.wd_distribution.wd_set <- function(x, y, ...) {
  new_wd_set(list(), attr(y, "id_columns", exact = TRUE))
}

#' @method vec_ptype2 wd_distribution.wd_distribution
#' @export
vec_ptype2.wd_distribution.wd_distribution <- function(x, y, ...) {
  new_wd_set(list())
}

common_id_columns <- function(x, y) {
  id <- attr(x, "id_columns", exact = TRUE)
  if (identical(id, attr(y, "id_columns", exact = TRUE))) id else NULL
}

#' @importFrom vctrs vec_cast
#' @method vec_cast wd_set.wd_set
#' @export
vec_cast.wd_set.wd_set <- function(x, to, ...) {
  attr(x, "id_columns") <- attr(to, "id_columns", exact = TRUE)
  x
}

#' @method vec_cast wd_set.wd_distribution
#' @export
vec_cast.wd_set.wd_distribution <- function(x, to, ...) {
  new_wd_set(list(x), attr(to, "id_columns", exact = TRUE))
}

#' @importFrom vctrs vec_proxy
#' @export
vec_proxy.wd_distribution <- function(x, ...) list(x)

#' @importFrom vctrs vec_restore
#' @export
vec_restore.wd_distribution <- function(x, to, ...) new_wd_set(x)

#' @export
nobs.wd_set <- function(object, ...) {
  vapply(unclass(object), count_field, numeric(1), field = "nobs")
}

# Distributions have no order of their own (one may lie to the left of
# another in its lower quantiles and to the right in its upper ones), so
# sorting a set, ranking it or taking its extremes is refused rather than
# done by some arbitrary rule.
refuse_order <- function(what) {
  stop_quorvel(
    paste0(
      what, " needs an order, and a set of distributions has none. Order ",
      "by a summary instead, such as `order(summary(x)$mean)`, or compare ",
      "quantiles with wd_quantile()."
    ),
    class = "quorvel_error_unsupported", call = ordering_call()
  )
}

# The call that asked for an order: the outermost sort(), order(), rank()
# and the like, which are not this package's functions.
ordering_call <- function() {
  asking <- c(
    "sort", "order", "rank", "xtfrm", "range", "max", "min", "arrange",
    "vec_order", "vec_sort", "vec_rank", "median"
  )
  for (call in sys.calls()) {
    head <- if (is.call(call)) call[[1]]
    if (is.call(head) && identical(head[[1]], quote(`::`))) head <- head[[3]]
    if (is.symbol(head) && as.character(head) %in% asking) {
      return(call)
    }
  }
  user_call()
}

#' @importFrom vctrs vec_proxy_compare
#' @export
vec_proxy_compare.wd_set <- function(x, ...) {
  refuse_order("Comparing or sorting distributions")
}

#' @importFrom vctrs vec_proxy_order
#' @export
vec_proxy_order.wd_set <- function(x, ...) {
  refuse_order("Sorting distributions")
}

#' @export
xtfrm.wd_set <- function(x) refuse_order("Sorting or ranking distributions")

#' @export
Summary.wd_set <- function(..., na.rm = FALSE) {
  refuse_order(sprintf("`%s()` of distributions", .Generic))
}
