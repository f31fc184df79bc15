# The linear reading of a quantile table: the quantile function through the
# points (probs[k], values[k]), linear between them, with the tails closed at
# the given smallest and largest values. Each piece between two points is a
# bin of mass probs[k] - probs[k - 1] spread uniformly between values[k - 1]
# and values[k], so the table is read exactly as a histogram is.
linear_quantiles <- function(probs, values, lower, upper, steps) {
  probs <- check_finite_numeric(probs, "probs")
  out <- which(probs < 0 | probs > 1)
  if (length(out) > 0) {
    stop_arg(
      "probs", "must lie within [0, 1]; it is ",
      describe_value(probs[out[1]]), " at position ", out[1], "."
    )
  }
  check_non_decreasing(probs, "probs")
  values <- check_quantile_values(values, probs)
  steps <- check_steps(steps)
  n <- length(probs)
  if (probs[1] > 0) {
    probs <- c(0, probs)
    values <- c(tail_value(lower, "lower", values[1], probs[2], TRUE), values)
  } else if (!is.null(lower)) {
    stop_arg("lower", "must be NULL when `probs` starts at 0.")
  }
  if (probs[length(probs)] < 1) {
    probs <- c(probs, 1)
    values <- c(values, tail_value(upper, "upper", values[n], probs[n], FALSE))
  } else if (!is.null(upper)) {
    stop_arg("upper", "must be NULL when `probs` ends at 1.")
  }
  k <- length(probs)
  linear_reading(values[-k], values[-1], diff(probs), steps)
}

# The end of a tail the table leaves open: required, one finite number, and
# on the right side of the nearest quantile.
tail_value <- function(value, arg, nearest, prob, below) {
  if (is.null(value)) {
    stop_arg(
      arg, "is needed: the table ", if (below) "starts" else "ends",
      " at probability ", describe_value(prob), ", so the ",
      if (below) "smallest" else "largest", " value must be given (",
      if (below) "at or below " else "at or above ",
      describe_value(nearest), ")."
    )
  }
  value <- check_finite_numeric(value, arg)
  if (length(value) != 1) {
    stop_arg(arg, "must be one number, not ", length(value), ".",
      class = "quorvel_error_size")
  }
  wrong <- if (below) value > nearest else value < nearest
  if (wrong) {
    stop_arg(
      arg, "must be ", if (below) "at or below the first" else
        "at or above the last", " quantile (", describe_value(nearest),
      "), not ", describe_value(value), "."
    )
  }
  value
}

# The values of a quantile table: finite, one per probability, in order.
check_quantile_values <- function(values, probs) {
  values <- check_finite_numeric(values, "values")
  if (length(values) != length(probs)) {
    stop_arg(
      "values", "must have one value per probability (", length(probs),
      "); it has ", length(values), ".",
      class = "quorvel_error_size"
    )
  }
  check_non_decreasing(values, "values")
  values
}

#' @rdname wd_distribution
#' @export
wd_quantile_table <- function(probs, values, reading = c("step", "linear"),
                              lower = NULL, upper = NULL, steps = NULL) {
  reading <- check_choice(reading, c("step", "linear"), "reading")
  if (reading == "linear") {
    return(linear_quantiles(probs, values, lower, upper, steps))
  }
  probs <- check_cdf(probs, "probs")
  new_wd_distribution(check_quantile_values(values, probs), probs)
}

#' @rdname wd_distribution
#' @details `wd_quantiles()` is the old name of `wd_quantile_table()`, easily
#'   confused with [wd_quantile()], which evaluates quantiles: it still
#'   works, and says it is deprecated.
#' @export
wd_quantiles <- function(probs, values, reading = c("step", "linear"),
                         lower = NULL, upper = NULL, steps = NULL) {
  warn_deprecated("wd_quantiles()", "wd_quantile_table()")
  wd_quantile_table(probs, values, reading, lower, upper, steps)
}
