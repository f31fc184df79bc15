# wd_data() on a data frame: the observations checked once, the objects
# found from the id columns, and each variable's rows sorted and cut into
# distributions (see read-sorted-rows.R), exactly or by tiles.

# wd_data() of a data frame: exactly, or with `resolution` (a checked count)
# by the tiles of resolved_data().
frame_data <- function(data, id, vars, na.rm, empty, weights,
                       resolution = NULL) {
  check_observation_frame(data, id)
  observation_weights <- weights_column(weights, data, id)
  vars <- frame_vars(data, vars, id, weights)
  check_flag(na.rm, "na.rm")
  empty <- check_choice(empty, c("error", "drop"), "empty")
  check_numeric_vars(data, vars)
  objects <- object_ids(data, id)

  # Exactly, each variable's distributions are made as soon as its rows are
  # sorted; by tiles, the rows wait until the objects to keep are known,
  # since the tiles depend on the largest object kept.
  sets <- list()
  empty_rows <- integer()
  for (v in vars) {
    rows <- sorted_variable(
      data[[v]], observation_weights, objects, v, na.rm, empty
    )
    empty_rows <- union(empty_rows, rows$empty)
    sets[[v]] <- if (is.null(resolution)) {
      sample_set(rows, data[[v]], observation_weights, objects, na.rm)
    } else {
      rows
    }
  }
  keep <- objects_kept(objects, empty_rows)
  out <- lapply(objects$keys, function(k) k[keep])
  for (v in vars) {
    out[[v]] <- if (is.null(resolution)) {
      sets[[v]][keep]
    } else {
      tiled_set(sets[[v]], keep, objects, resolution)
    }
    sets[[v]] <- NULL
  }
  # The subclass only picks the data set's plot() and autoplot() methods;
  # everything else is the data frame's own behaviour.
  new_wd_data(out, objects$labels[keep])
}

check_observation_frame <- function(data, id) {
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame of observations, not ",
      describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_column_names(id, data, "id")
  if (anyDuplicated(id)) {
    stop_arg(
      "id", "must name each column once; \"", id[duplicated(id)][1],
      "\" comes twice."
    )
  }
}

# The columns to read: those named, or by default every numeric column
# that is neither an id nor the weights.
frame_vars <- function(data, vars, id, weights) {
  if (is.null(vars)) vars <- default_vars(data, c(id, weights))
  check_column_names(vars, data, "vars")
  in_id <- intersect(vars, c(id, weights))
  if (length(in_id) > 0) {
    stop_arg(
      "vars", "must not include the ",
      if (in_id[1] %in% id) "id" else "weights", " column \"", in_id[1], "\"."
    )
  }
  vars
}

check_numeric_vars <- function(data, vars) {
  for (v in vars) {
    if (!is.numeric(data[[v]])) {
      stop_arg(
        "vars", "must name numeric columns; \"", v, "\" is ",
        describe_type(data[[v]]), ".",
        class = "quorvel_error_type"
      )
    }
  }
}

# The objects with observations of every variable, after a note naming the
# others; an error when none is left.
objects_kept <- function(objects, empty_rows) {
  keep <- setdiff(seq_along(objects$labels), empty_rows)
  if (length(empty_rows) > 0) {
    inform_quorvel(
      "quorvel_message_dropped",
      "Dropped ", count_objects(length(empty_rows)), " with no observations ",
      "of some variable: ", quote_few(objects$labels[sort(empty_rows)]), "."
    )
    if (length(keep) == 0) {
      stop_arg(
        "data", "has no object with observations of every variable.",
        class = "quorvel_error_data"
      )
    }
  }
  keep
}

# The weights of the observations, checked, or NULL.
weights_column <- function(weights, data, id) {
  if (is.null(weights)) {
    return(NULL)
  }
  check_column_names(weights, data, "weights")
  if (length(weights) != 1) {
    stop_arg(
      "weights", "must name one column, not ", length(weights), ".",
      class = "quorvel_error_size"
    )
  }
  if (weights %in% id) {
    stop_arg("weights", "must not be an id column; it is \"", weights, "\".")
  }
  values <- data[[weights]]
  if (!is.numeric(values)) {
    stop_arg(
      "weights", "must name a numeric column; \"", weights, "\" is ",
      describe_type(values), ".",
      class = "quorvel_error_type"
    )
  }
  check_weights(values, nrow(data), arg = "weights", what = "observation")
}

# Every numeric column but the ids; says which, since the choice matters.
default_vars <- function(data, id) {
  numeric <- vapply(data, is.numeric, logical(1))
  vars <- setdiff(names(data)[numeric], id)
  if (length(vars) == 0) {
    stop_arg(
      "data", "has no numeric column besides the id; name the variables ",
      "with `vars`.",
      class = "quorvel_error_data"
    )
  }
  inform_quorvel(
    "quorvel_message_vars",
    "Distributions of ", paste0("\"", vars, "\"", collapse = ", "),
    " (the numeric columns besides the id); choose others with `vars`."
  )
  vars
}

# The objects: one per combination of id values present, in sorted order.
# `keys` holds the id columns (one row per object), `group` the object of each
# observation, `labels` the objects' labels.
object_ids <- function(data, id) {
  keys <- lapply(stats::setNames(id, id), function(k) data[[k]])
  for (k in id) {
    column <- keys[[k]]
    if (!is.atomic(column) || !is.null(dim(column))) {
      stop_arg(
        "id", "must name columns of single values; \"", k, "\" is ",
        describe_type(column), ".",
        class = "quorvel_error_type"
      )
    }
    missing_id <- which(is.na(column))
    if (length(missing_id) > 0) {
      stop_arg(
        "id", "column \"", k, "\" must not contain NA; it has one in row ",
        missing_id[1], ".",
        class = "quorvel_error_data"
      )
    }
  }
  if (length(keys) == 1 && is_code_column(keys[[1]])) {
    return(code_object_ids(keys))
  }
  keys <- structure(
    keys,
    class = "data.frame", row.names = .set_row_names(NROW(keys[[1]]))
  )
  unique_keys <- vctrs::vec_unique(keys)
  sortable <- lapply(unname(as.list(unique_keys)), sortable_key)
  unique_keys <- unique_keys[do.call(order, sortable), , drop = FALSE]
  group <- vctrs::vec_match(keys, unique_keys)
  unique_keys <- lapply(as.list(unique_keys), function(k) {
    if (is.factor(k)) droplevels(k) else k
  })
  list(
    keys = unique_keys, group = group, labels = key_labels(unique_keys, "id")
  )
}

# A single id column of small whole numbers, the usual case: a plain integer
# vector whose range is no wider than its length, or a factor. Their
# objects are found by counting codes, where hashing every row (vec_unique(),
# vec_match()) took a seventh of wd_data() on many small objects.
is_code_column <- function(column) {
  if (is.factor(column)) {
    return(TRUE)
  }
  if (!is.integer(column) || !is.null(attributes(column)) ||
    length(column) == 0) {
    return(FALSE)
  }
  range <- range(column)
  range[2] - as.double(range[1]) < length(column)
}

# object_ids() of one such column, the same result: the objects are the
# codes present, in increasing order (a factor's levels' order, as order()
# sorts factors). Ids 1 to n, all present, are their own groups.
code_object_ids <- function(keys) {
  column <- keys[[1]]
  if (is.factor(column)) {
    code <- as.integer(column)
    span <- length(levels(column))
  } else {
    low <- min(column)
    # No difference overflows: the range is narrower than the length.
    code <- if (low == 1L) column else (column - low) + 1L
    span <- max(code)
  }
  present <- tabulate(code, span) > 0
  group <- if (all(present)) code else cumsum(present)[code]
  if (is.factor(column)) {
    # A row of each object gives its key, with the factor's attributes.
    row <- integer(span)
    row[code] <- seq_along(code)
    unique_keys <- droplevels(column[row[present]])
  } else {
    unique_keys <- (which(present) - 1L) + low
  }
  unique_keys <- stats::setNames(list(unique_keys), names(keys))
  list(
    keys = unique_keys, group = group, labels = key_labels(unique_keys, "id")
  )
}

# One variable's set over all the objects (NULL for those with no
# observation), from its sorted rows.
sample_set <- function(rows, values, weights, objects, na.rm) {
  distributions <- sample_distributions(rows, values, weights, objects, na.rm)
  names(distributions) <- objects$labels
  new_wd_set(distributions, names(objects$keys))
}

check_column_names <- function(value, data, arg) {
  if (!is.character(value)) {
    stop_arg(
      arg, "must be a character vector of column names, not ",
      describe_value(value), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(value) == 0) {
    stop_arg(
      arg, "must name at least one column; it is empty.",
      class = "quorvel_error_size"
    )
  }
  if (anyNA(value)) {
    stop_arg(
      arg, "must name columns; it has NA at position ", which(is.na(value))[1],
      "."
    )
  }
  unknown <- setdiff(value, names(data))
  if (length(unknown) > 0) {
    stop_arg(
      arg, "names a column that `data` does not have: \"", unknown[1], "\"."
    )
  }
}

# `resolution = K` for observations in a data frame: the same summary the
# database computes (see tiles_sql()), so that a data set in memory and one
# in a database are read alike, tile for tile (see tile_schedule()). The
# data frame is checked and sorted as for an exact read, then every object
# is cut into its tiles at once, from the sorted rows, without making its
# exact distribution first. Weighted observations are tiled by runs of
# weight from their exact distributions (see weighted_tiles()).
resolved_data <- function(data, id, vars, na.rm, empty, resolution,
                          weights = NULL) {
  resolution <- check_count(resolution, "resolution")
  if (is.null(weights)) {
    return(frame_data(data, id, vars, na.rm, empty, NULL, resolution))
  }
  exact <- frame_data(data, id, vars, na.rm, empty, weights)
  whole <- all(data[[weights]] == trunc(data[[weights]]))
  for (v in names(exact)[vapply(exact, is_wd_set, logical(1))]) {
    items <- weighted_tiles(exact[[v]], resolution, whole)
    id_columns <- attr(exact[[v]], "id_columns", exact = TRUE)
    exact[[v]] <- new_wd_set(items, id_columns)
  }
  exact
}
