# The one reader of data-set arguments (`data`, `x`, `protos`, `centers`,
# `newdata`) and the one test that a data set is like another. Everything the
# computations, the plots and the exports take as objects passes here once.

# The distribution-valued columns of a data set, checked, and the objects'
# labels from its id columns (see wd_data()). A lone set or distribution is a
# data set of one variable. A column is distribution-valued when it is a
# <wd_set> or a plain list of distributions (what `lapply()` over a set
# gives); a list column of anything else is refused, never skipped.
# `expected` says what the argument may be, for the message when it is none.
distribution_columns <- function(data, arg, expected = NULL) {
  if (is_wd_set(data) || is_wd_distribution(data)) {
    s <- check_set(data, arg)
    return(list(variables = list(s), labels = names(s), is_frame = FALSE))
  }
  if (!is.data.frame(data)) {
    if (is.null(expected)) {
      expected <- paste(
        "a data frame of distribution-valued columns (see wd_data())",
        "or a <wd_set>"
      )
    }
    stop_arg(
      arg, "must be ", expected, ", not ", describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_data_shape(data, arg)
  is_set <- vapply(
    seq_along(data),
    function(k) is_distribution_column(.subset2(data, k), arg, names(data)[k]),
    logical(1)
  )
  if (!any(is_set)) {
    stop_arg(
      arg, "has no distribution-valued columns; build it with wd_data().",
      class = "quorvel_error_data"
    )
  }
  variables <- Map(
    function(s, v) check_set(as_column_set(s), sprintf("%s$%s", arg, v)),
    as.list(data)[is_set], names(data)[is_set]
  )
  ids <- data_ids(data, is_set)
  list(
    variables = variables, labels = data_labels(data, ids, is_set, arg),
    id_columns = ids, is_frame = TRUE
  )
}

# Whether a column holds distributions: a set, or a list (not a data frame)
# every element of which is a distribution, an empty list included. The one
# rule every reader of data sets applies.
is_distribution_valued <- function(column) {
  is_wd_set(column) || (is.list(column) && !is.data.frame(column) &&
    all(vapply(unclass(column), is_wd_distribution, logical(1))))
}

# TRUE for a set or a list of distributions, FALSE for an id column; an
# error for a list column that holds something else.
is_distribution_column <- function(column, arg, name) {
  if (is_distribution_valued(column)) {
    return(TRUE)
  }
  if (!is.list(column) || is.data.frame(column)) {
    return(FALSE)
  }
  items <- unclass(column)
  first <- which(!vapply(items, is_wd_distribution, logical(1)))[1]
  stop_arg(
    sprintf("%s$%s", arg, name),
    "must be a set of distributions or a column of ids; it is a list whose ",
    "element ", first, " is ", describe_value(items[[first]]), ".",
    class = "quorvel_error_data"
  )
}

# Whether a data frame has a distribution-valued column, for the methods
# that serve data frames of every kind.
holds_distributions <- function(data) {
  any(vapply(data, is_distribution_valued, logical(1)))
}

as_column_set <- function(column) {
  if (is_wd_set(column)) column else new_wd_set(unclass(column))
}

# `x` read as a data set like the one `like` was read from (the result of
# distribution_columns() for it, described as `like_name` in messages): of
# the same kind, with each of its distribution-valued columns, matched by
# name and returned in its order.
match_columns <- function(x, like, arg, like_name, expected = NULL) {
  cols <- distribution_columns(x, arg, expected)
  if (!identical(cols$is_frame, like$is_frame)) {
    stop_arg(
      arg, "must be of the same kind as ", like_name, ": ",
      if (like$is_frame) "a data set" else "a <wd_set>", ", not ",
      describe_value(x), ".",
      class = "quorvel_error_data"
    )
  }
  if (like$is_frame) {
    missing <- setdiff(names(like$variables), names(cols$variables))
    if (length(missing) > 0) {
      stop_arg(
        arg, "must have the distribution-valued columns of ", like_name,
        "; it lacks ", quote_few(missing), ".",
        class = "quorvel_error_data"
      )
    }
    cols$variables <- cols$variables[names(like$variables)]
  }
  cols
}

# Every column named, and every column as long as the data set.
check_data_shape <- function(data, arg) {
  columns <- names(data)
  if (is.null(columns)) columns <- rep("", length(data))
  unnamed <- which(is.na(columns) | columns == "")
  if (length(unnamed) > 0) {
    stop_arg(
      arg, "must have a name for every column; column ", unnamed[1], " has ",
      if (is.na(columns[unnamed[1]])) "NA" else "none", ".",
      class = "quorvel_error_data"
    )
  }
  n <- .row_names_info(data, 2L)
  sizes <- vapply(data, NROW, integer(1), USE.NAMES = FALSE)
  wrong <- which(sizes != n)
  if (length(wrong) > 0) {
    stop_arg(
      arg, "column \"", columns[wrong[1]], "\" has ", sizes[wrong[1]],
      " entries, but `", arg, "` has ", n, " rows.",
      class = "quorvel_error_data"
    )
  }
}

# The names of the id columns, by the rules of wd_data()'s "Ids and labels":
# those the sets recorded while the data set has them, else the shortest
# leading run of the columns that are not distribution-valued that tells the
# rows apart (a title, not the title joined with every other field), else
# all of those columns, whose repeats data_labels() then refuses.
data_ids <- function(data, is_set) {
  columns <- names(data)
  recorded <- lapply(as.list(data)[is_set], attr, "id_columns", exact = TRUE)
  for (r in recorded) {
    if (!is.null(r) && all(r %in% columns[!is_set])) {
      return(r)
    }
  }
  others <- columns[!is_set]
  for (k in seq_along(others)[-length(others)]) {
    keys <- as.list(data)[others[seq_len(k)]]
    if (!vctrs::vec_duplicate_any(new_data_frame(keys))) {
      return(others[seq_len(k)])
    }
  }
  others
}

# The objects' labels: from the id columns `id`, or without any from the row
# names or the names of the first set.
data_labels <- function(data, id, is_set, arg) {
  if (length(id) == 0) {
    set_names <- names(data[[which(is_set)[1]]])
    if (.row_names_info(data) > 0 || is.null(set_names)) {
      return(row.names(data))
    }
    return(set_names)
  }
  keys <- lapply(stats::setNames(id, id), function(k) data[[k]])
  repeated <- vctrs::vec_duplicate_detect(new_data_frame(keys))
  if (any(repeated)) {
    labels <- key_labels(keys)
    repeated <- unique(labels[repeated])
    stop_arg(
      arg, "must have one row per object; ",
      if (length(repeated) == 1) "the id " else "the ids ",
      quote_few(repeated), " in ",
      paste0("\"", id, "\"", collapse = ", "),
      if (length(repeated) == 1) " repeats." else " repeat.",
      class = "quorvel_error_data"
    )
  }
  key_labels(keys, arg)
}

