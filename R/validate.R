# Argument checks shared by the constructors and the computations. Every
# message names the argument in backticks and says what it must be and what
# it was, so that it points at the user's code.

# How far the last cumulative probability may sit from 1 and still be taken
# as 1; values that far above 1 are taken as 1 too.
cdf_tolerance <- sqrt(.Machine$double.eps)

# Errors of the package's R layer carry the class "quorvel_error", so that
# callers can catch them apart from R's own; the call is left out so that the
# message points at the user's code.
stop_arg <- function(arg, ...) {
  stop_quorvel(sprintf("`%s` %s", arg, paste0(...)))
}

stop_quorvel <- function(message) {
  stop(structure(
    class = c("quorvel_error", "error", "condition"),
    list(message = message, call = NULL)
  ))
}

describe_type <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  if (is.object(value)) {
    return(sprintf("an object of class <%s>", class(value)[1]))
  }
  type <- typeof(value)
  article <- if (grepl("^[aeiou]", type)) "an" else "a"
  sprintf("%s %s vector", article, type)
}

# What a value that should have been a single flag or name was: "NA", "a
# character vector of length 2", "a double vector".
describe_scalar <- function(value) {
  if (length(value) == 1 && is.atomic(value) && is.na(value)) {
    return("NA")
  }
  if (length(value) != 1 && (is.atomic(value) || is.list(value))) {
    return(sprintf("%s of length %d", describe_type(value), length(value)))
  }
  describe_type(value)
}

# A plain numeric vector: integer or double, no NA, NaN or infinite values.
check_finite_numeric <- function(value, arg, min_length = 1L) {
  if (!is.numeric(value)) {
    stop_arg(arg, "must be a numeric vector, not ", describe_type(value), ".")
  }
  if (length(value) < min_length) {
    stop_arg(
      arg, "must have at least ", min_length, " element",
      if (min_length != 1) "s", "; it is empty."
    )
  }
  check_no_missing(value, arg)
  bad <- which(is.infinite(value))
  if (length(bad) > 0) {
    stop_arg(
      arg, "must be finite; it is ", value[bad[1]], " at position ", bad[1], "."
    )
  }
  invisible(as.double(value))
}

check_no_missing <- function(value, arg) {
  bad <- which(is.na(value))
  if (length(bad) > 0) {
    what <- if (is.nan(value[bad[1]])) "NaN" else "NA"
    stop_arg(
      arg, "must not contain NA or NaN; it has ", what, " at position ", bad[1],
      "."
    )
  }
}

check_non_decreasing <- function(value, arg) {
  falls <- which(diff(value) < 0)
  if (length(falls) > 0) {
    k <- falls[1]
    stop_arg(
      arg, "must be non-decreasing; it falls from ",
      format(value[k], digits = 15), " to ", format(value[k + 1], digits = 15),
      " at position ", k + 1, "."
    )
  }
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    stop_arg(arg, "must be TRUE or FALSE, not ", describe_scalar(value), ".")
  }
}

# Cumulative probabilities: within [0, 1], non-decreasing, ending at 1.
# Rounding noise of up to `cdf_tolerance` above 1, or below 1 at the end, is
# taken as 1 exactly.
check_cdf <- function(cdf, arg) {
  cdf <- check_finite_numeric(cdf, arg)
  cdf[cdf > 1 & cdf <= 1 + cdf_tolerance] <- 1
  n <- length(cdf)
  if (abs(cdf[n] - 1) <= cdf_tolerance) cdf[n] <- 1
  out <- which(cdf < 0 | cdf > 1)
  if (length(out) > 0) {
    stop_arg(
      arg, "must lie within [0, 1]; it is ", format(cdf[out[1]], digits = 15),
      " at position ", out[1], "."
    )
  }
  check_non_decreasing(cdf, arg)
  if (cdf[n] != 1) {
    stop_arg(
      arg, "must end at 1; its last value is ", format(cdf[n], digits = 15), "."
    )
  }
  cdf
}

# Non-negative weights, one per item.
check_weights <- function(weights, n, arg = "weights", what = "element") {
  weights <- check_finite_numeric(weights, arg, min_length = 0L)
  if (length(weights) != n) {
    stop_arg(
      arg, "must have one value per ", what, " (", n, "); it has ",
      length(weights), "."
    )
  }
  negative <- which(weights < 0)
  if (length(negative) > 0) {
    stop_arg(
      arg, "must be non-negative; it is ", weights[negative[1]],
      " at position ", negative[1], "."
    )
  }
  weights
}

check_probs <- function(probs, arg = "probs") {
  probs <- check_finite_numeric(probs, arg, min_length = 0L)
  # Like stats::quantile(), a little rounding outside [0, 1] is accepted.
  eps <- 100 * .Machine$double.eps
  out <- which(probs < -eps | probs > 1 + eps)
  if (length(out) > 0) {
    stop_arg(
      arg, "must lie within [0, 1]; it is ", probs[out[1]], " at position ",
      out[1], "."
    )
  }
  pmin(pmax(probs, 0), 1)
}

# A count such as a number of clusters or iterations, within the range of
# R's integers.
check_count <- function(value, arg) {
  whole <- is.numeric(value) && length(value) == 1 && !is.na(value) &&
    value >= 1 && value == round(value)
  if (!whole) {
    stop_arg(arg, "must be a single positive whole number.")
  }
  if (value > .Machine$integer.max) {
    stop_arg(
      arg, "must be a single positive whole number of at most ",
      .Machine$integer.max, ", not ", format(value, digits = 15), "."
    )
  }
  as.integer(value)
}

# One of a few strings, the first being the default.
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) {
    return(choices[1])
  }
  if (!is.character(value) || length(value) != 1 || !(value %in% choices)) {
    stop_arg(
      arg, "must be one of ", paste0("\"", choices, "\"", collapse = ", "),
      ", not ", if (is.character(value) && length(value) == 1) {
        paste0("\"", value, "\"")
      } else {
        describe_scalar(value)
      }, "."
    )
  }
  value
}
