# The reading functions as they were before wd_data() sorted all rows at
# once (each object read by its own wd_sample() call, each tiled object by
# its own data frame, each quantile row by a copy of the whole set), kept
# here only so that bench/reading.R and bench/reading_identical.R can time
# them and compare their results with the package's. Source it into an
# environment whose parent is the package namespace, so that every other
# helper is the package's own:
#   old <- new.env(parent = asNamespace("QUORVEL"))
#   sys.source("bench/reading_old.R", envir = old)
#   old$wd_data(...); old$wd_sample(...); old$wd_quantile(...)

# The database reader of a data frame with a resolution was resolved_data().
database_data <- function(data, id, vars, na.rm, empty, table, resolution) {
  resolved_data(data, id, vars, na.rm, empty, resolution)
}

wd_data <- function(
  data, id, vars = NULL, na.rm = FALSE, empty = c("error", "drop"),
  weights = NULL, table = NULL, resolution = NULL
) {
  if (is_database_source(data) || !is.null(table) || !is.null(resolution)) {
    if (!is.null(weights)) {
      # The database reader counts distinct values; weighted counts would
      # need a SUM in its SQL, which it does not have yet.
      stop_arg(
        "weights", "must be NULL when reading a database table or with ",
        "`resolution`, not ", describe_value(weights), ".",
        class = "quorvel_error_unsupported"
      )
    }
    return(database_data(data, id, vars, na.rm, empty, table, resolution))
  }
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
  observation_weights <- weights_column(weights, data, id)
  if (is.null(vars)) vars <- default_vars(data, c(id, weights))
  check_column_names(vars, data, "vars")
  in_id <- intersect(vars, c(id, weights))
  if (length(in_id) > 0) {
    stop_arg(
      "vars", "must not include the ",
      if (in_id[1] %in% id) "id" else "weights", " column \"", in_id[1], "\"."
    )
  }
  check_flag(na.rm, "na.rm")
  empty <- check_choice(empty, c("error", "drop"), "empty")
  for (v in vars) {
    if (!is.numeric(data[[v]])) {
      stop_arg(
        "vars", "must name numeric columns; \"", v, "\" is ",
        describe_type(data[[v]]), ".",
        class = "quorvel_error_type"
      )
    }
  }
  objects <- object_ids(data, id)

  sets <- list()
  empty_rows <- integer()
  for (v in vars) {
    built <- variable_set(
      data[[v]], observation_weights, objects, v, na.rm, empty
    )
    sets[[v]] <- built$set
    empty_rows <- union(empty_rows, built$empty)
  }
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
  out <- lapply(objects$keys, function(k) k[keep])
  for (v in vars) out[[v]] <- sets[[v]][keep]
  # The subclass only picks the data set's plot() and autoplot() methods;
  # everything else is the data frame's own behaviour.
  structure(
    out,
    class = c("wd_data", "data.frame"), row.names = objects$labels[keep]
  )
}

variable_set <- function(values, weights, objects, v, na.rm, empty) {
  by_object <- split(values, objects$group)
  weights_by_object <- if (!is.null(weights)) split(weights, objects$group)
  labels <- objects$labels
  has_na <- vapply(by_object, anyNA, logical(1), USE.NAMES = FALSE)
  none <- which(vapply(
    by_object, function(obs) all(is.na(obs)), logical(1),
    USE.NAMES = FALSE
  ))
  check_observed(v, labels, has_na, none, na.rm, empty)
  distributions <- vector("list", length(labels))
  names(distributions) <- labels
  for (i in setdiff(seq_along(labels), none)) {
    distributions[[i]] <- tryCatch(
      wd_sample(
        by_object[[i]],
        weights = weights_by_object[[i]], na.rm = na.rm
      ),
      error = function(e) {
        stop_arg(
          "data", "column \"", v, "\", object \"", labels[i], "\": ",
          conditionMessage(e),
          class = if (inherits(e, "quorvel_error")) class(e)[1] else
            "quorvel_error_value"
        )
      }
    )
  }
  list(set = new_wd_set(distributions, names(objects$keys)), empty = none)
}

wd_sample <- function(x, weights = NULL, na.rm = FALSE) {
  check_flag(na.rm, "na.rm")
  if (is.logical(x) && all(is.na(x))) x <- as.double(x)
  if (!is.numeric(x)) {
    stop_arg(
      "x", "must be a numeric vector, not ", describe_value(x), ".",
      class = "quorvel_error_type"
    )
  }
  weighted <- !is.null(weights)
  if (weighted && (!is.numeric(weights) || length(weights) != length(x))) {
    stop_arg(
      "weights",
      "must be NULL or a numeric vector with one weight per observation (",
      length(x), "), not ", describe_value(weights), ".",
      class = if (is.numeric(weights)) "quorvel_error_size" else
        "quorvel_error_type"
    )
  }
  if (na.rm) {
    keep <- !is.na(x)
    x <- x[keep]
    if (weighted) weights <- weights[keep]
  }
  x <- check_finite_numeric(x, "x")
  if (weighted) {
    weights <- check_weights(weights, length(x), what = "observation")
    if (!(max(weights) > 0)) {
      stop_arg("weights", "must not be all zero.")
    }
  }
  checked_sample(x, if (weighted) weights)
}

checked_sample <- function(x, weights = NULL) {
  weighted <- !is.null(weights)
  scale <- 1
  if (weighted) {
    keep <- weights > 0
    if (!all(keep)) {
      x <- x[keep]
      weights <- weights[keep]
    }
    rm(keep)
    total <- sum(weights)
    if (!is_safe_total(total)) {
      # The sum overflows (or underflows); relative to the largest weight it
      # cannot, and the masses keep their ratios.
      scale <- max(weights)
      weights <- weights / scale
      total <- sum(weights)
    }
    o <- order(x)
    x <- x[o]
    weights <- weights[o]
    rm(o)
  } else {
    x <- sort(x)
    total <- length(x)
  }
  n <- length(x)
  # Ranges index without laying out an index vector.
  first <- c(TRUE, x[seq.int(2L, length.out = n - 1L)] != x[seq_len(n - 1L)])
  support <- x[first]
  rm(x)
  cdf <- if (!weighted) {
    which(c(first[seq.int(2L, length.out = n - 1L)], TRUE)) / total
  } else if (length(support) == n) {
    cumsum(weights) / total
  } else {
    cumsum(rowsum(weights, cumsum(first), reorder = FALSE)[, 1]) / total
  }
  cdf[length(cdf)] <- 1
  new_wd_distribution(
    support, unname(pmin(cdf, 1)),
    nobs = n, weight = if (weighted) scale * total else NA_real_
  )
}

resolved_data <- function(data, id, vars, na.rm, empty, resolution) {
  resolution <- check_count(resolution, "resolution")
  exact <- wd_data(data, id, vars, na.rm, empty)
  for (v in names(exact)[vapply(exact, is_wd_set, logical(1))]) {
    schedule <- tile_schedule(resolution, max(nobs(exact[[v]])))
    items <- lapply(unclass(exact[[v]]), tiled_distribution, schedule)
    id_columns <- attr(exact[[v]], "id_columns", exact = TRUE)
    exact[[v]] <- new_wd_set(items, id_columns)
  }
  exact
}

tiled_distribution <- function(d, schedule) {
  n <- nobs(d)
  counts <- round(point_masses(d) * n)
  value <- rep.int(d$x, counts)
  tile <- tile_of_rank(n, schedule)
  end <- tile == 1 | tile == schedule$tiles
  if (schedule$tiles == 1) end[] <- FALSE
  # Inner tiles by their means; end tiles by their distinct values.
  inner <- !end
  size <- tabulate(tile[inner], schedule$tiles)
  used <- which(size > 0)
  centre <- numeric(schedule$tiles)
  centre[used] <- rowsum(value[inner], tile[inner])[, 1] / size[used]
  deviation <- value[inner] - centre[tile[inner]]
  summaries <- data.frame(
    tile = used, value = centre[used], n = size[used],
    ss = rowsum(deviation^2, tile[inner])[, 1],
    lo = vapply(split(value[inner], tile[inner]), min, 1, USE.NAMES = FALSE),
    hi = vapply(split(value[inner], tile[inner]), max, 1, USE.NAMES = FALSE)
  )
  # The observations are sorted, so equal values of a tile are adjacent.
  end_tile <- tile[end]
  end_value <- value[end]
  starts <- which(c(TRUE, diff(end_tile) != 0 | diff(end_value) != 0))
  starts <- starts[starts <= length(end_value)]
  raw <- data.frame(
    tile = end_tile[starts], value = end_value[starts],
    n = diff(c(starts, length(end_value) + 1)), ss = rep(0, length(starts)),
    lo = end_value[starts], hi = end_value[starts]
  )
  rows <- rbind(summaries, raw)
  summary_distribution(rows[order(rows$tile, rows$value), ], TRUE)
}

wd_quantile <- function(d, probs) quantile_values(d, probs, "d")

quantile_values <- function(d, probs, arg) {
  probs <- check_probs(probs)
  if (is_wd_set(d)) {
    s <- check_set(d, arg)
    out <- matrix(0, length(s), length(probs), dimnames = list(names(s), NULL))
    for (i in seq_along(s)) {
      out[i, ] <- native_quantile(unclass(s)[[i]], probs)
    }
    return(out)
  }
  native_quantile(check_distribution(d, arg), probs)
}

# The tile of each of n sorted observations.
tile_of_rank <- function(n, schedule) {
  i <- seq_len(n)
  from_top <- n + 1 - i
  lower <- i <= from_top
  p <- pmin(i, from_top)
  # The last rank inside each upper fraction, floor(n a / b), exactly.
  na <- n * schedule$a
  last <- na %/% schedule$b
  last <- last - (last * schedule$b > na) + ((last + 1) * schedule$b <= na)
  step <- findInterval(p, last, left.open = TRUE) + 1
  ifelse(lower, step, schedule$tiles + 1 - step)
}
