# Argument checks shared by the constructors and the computations. Every
# message names the argument in backticks and says what it must be and what
# it was, so that it points at the user's code.

# How far the last cumulative probability may sit from 1 and still be taken
# as 1; values that far above 1 are taken as 1 too.
cdf_tolerance <- sqrt(.Machine$double.eps)

# Conditions of the package's R layer. Errors carry the class
# "quorvel_error" and a subclass saying what kind of fault it is, so that
# callers can catch them apart from R's own and from each other:
#
# * "quorvel_error_type": a value of the wrong type or shape;
# * "quorvel_error_size": a value of the wrong length;
# * "quorvel_error_value": a value that breaks a rule (range, order, NA);
# * "quorvel_error_data": a data set that is malformed or unlike the one it
#   must match.
#
# The offending argument is in the field `arg`, as rlang's errors have it.
# The call is the one the user made to an exported function (see
# user_call()), so that the header of the message names it.
stop_arg <- function(arg, ..., class = "quorvel_error_value") {
  stop_quorvel(sprintf("`%s` %s", arg, paste0(...)), class = class, arg = arg)
}

stop_quorvel <- function(message, class = "quorvel_error_value", arg = NULL,
                         call = user_call()) {
  stop(structure(
    class = c(class, "quorvel_error", "error", "condition"),
    list(message = message, call = call, arg = arg)
  ))
}

# Warnings carry the class "quorvel_warning" and a subclass of their own.
warn_quorvel <- function(class, ...) {
  warning(structure(
    class = c(class, "quorvel_warning", "warning", "condition"),
    list(message = paste0(...), call = user_call())
  ))
}

# A name or argument that has a new one still works, once per call, with a
# warning of class "quorvel_warning_deprecated" that names the replacement.
warn_deprecated <- function(old, new) {
  warn_quorvel(
    "quorvel_warning_deprecated",
    "`", old, "` is deprecated; use `", new, "` instead."
  )
}

# Messages (what wd_data() chose, what it dropped) carry "quorvel_message",
# so that suppressMessages(classes = ) can pick them.
inform_quorvel <- function(class, ...) {
  message(structure(
    class = c(class, "quorvel_message", "message", "condition"),
    list(message = paste0(..., "\n"), call = NULL)
  ))
}

# The call the user made: the outermost frame running a function of this
# package. An S3 method is shown under its generic (`print(x)`, not
# `print.wd_set(x)`), and an exported function under its own name when it
# was called through another (`FUN(X[[i]], ...)` in lapply()).
user_call <- function() {
  ns <- topenv(environment(user_call))
  calls <- sys.calls()
  for (i in seq_along(calls)) {
    f <- sys.function(i)
    if (!is.function(f) || is.primitive(f) ||
      !identical(topenv(environment(f)), ns)) {
      next
    }
    call <- calls[[i]]
    generic <- get0(".Generic", envir = sys.frame(i), inherits = FALSE)
    name <- if (is.character(generic)) generic[1] else exported_name(f, ns)
    if (!is.null(name) && is.call(call)) call[[1]] <- as.name(name)
    return(call)
  }
  NULL
}

exported_name <- function(f, ns) {
  for (name in getNamespaceExports(ns)) {
    if (identical(get0(name, envir = ns, inherits = FALSE), f)) {
      return(name)
    }
  }
  NULL
}

# Lists of objects in messages.
# 'object "b"', or '3 objects: "b", "c", "e"' (the first five, and a count).
name_objects <- function(labels) {
  if (length(labels) == 1) {
    return(sprintf("object \"%s\"", labels))
  }
  paste0(count_objects(length(labels)), ": ", quote_few(labels))
}

count_objects <- function(n) paste(n, if (n == 1) "object" else "objects")

quote_few <- function(labels, few = 5) {
  shown <- paste0("\"", utils::head(labels, few), "\"", collapse = ", ")
  if (length(labels) > few) {
    shown <- paste0(shown, " and ", length(labels) - few, " more")
  }
  shown
}

# The one account of a bad value in messages, so that a value reads the
# same whichever check refuses it: the value itself, as it would be typed,
# when it is a short plain vector ("c(2, 3)", "3e+09", "NA", "\"yes\"",
# numbers to 15 significant digits); otherwise what it is: "an empty
# list", "a double matrix with 3 rows and 2 columns", "a character vector
# of length 12", "an object of class <wd_set>", "NULL".
describe_value <- function(value) {
  plain <- is.atomic(value) && !is.null(value) && !is.object(value) &&
    is.null(dim(value))
  if (plain && length(value) %in% 1:4) {
    text <- deparse(unname(value), width.cutoff = 500L, control = NULL)
    if (length(text) == 1 && nchar(text) <= 60) {
      return(text)
    }
  }
  if ((plain || (is.list(value) && !is.object(value))) &&
    length(value) == 0) {
    return(if (is.list(value)) "an empty list" else
      sprintf("an empty %s vector", typeof(value)))
  }
  if (is.matrix(value) && !is.object(value)) {
    return(sprintf(
      "a %s matrix with %d rows and %d columns", typeof(value), nrow(value),
      ncol(value)
    ))
  }
  describe_scalar(value)
}

# The steps of describe_value() for a value it does not show as typed: its
# kind, and for a plain vector its length when that is not 1 ("a character
# vector of length 2"); an object by its class alone. Messages call
# describe_value().
describe_scalar <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  if (length(value) == 1 && is.atomic(value) && is.na(value)) {
    return("NA")
  }
  if (length(value) != 1 && !is.object(value) &&
    (is.atomic(value) || is.list(value))) {
    return(sprintf("%s of length %d", describe_type(value), length(value)))
  }
  describe_type(value)
}

# The kind of a value alone ("a character vector"): also what a message
# says of a data column whose type breaks a rule, where the column's values
# are not the fault and may not have been read (a database's probe of no
# rows).
describe_type <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  if (is.object(value)) {
    return(sprintf("an object of class <%s>", class(value)[1]))
  }
  type <- typeof(value)
  if (type == "list") {
    return("a list")
  }
  article <- if (grepl("^[aeiou]", type)) "an" else "a"
  sprintf("%s %s vector", article, type)
}

# A plain numeric vector: integer or double, no NA, NaN or infinite values.
check_finite_numeric <- function(value, arg, min_length = 1L) {
  if (!is.numeric(value)) {
    stop_arg(
      arg, "must be a numeric vector, not ", describe_value(value), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(value) < min_length) {
    stop_arg(
      arg, "must have at least ", min_length, " element",
      if (min_length != 1) "s", "; it is empty.",
      class = "quorvel_error_size"
    )
  }
  check_no_missing(value, arg)
  bad <- which(is.infinite(value))
  if (length(bad) > 0) {
    stop_arg(
      arg, "must be finite; it is ", describe_value(value[bad[1]]),
      " at position ", bad[1], "."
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
      describe_value(value[k]), " to ", describe_value(value[k + 1]),
      " at position ", k + 1, "."
    )
  }
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    stop_arg(
      arg, "must be TRUE or FALSE, not ", describe_value(value), ".",
      class = "quorvel_error_type"
    )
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
      arg, "must lie within [0, 1]; it is ", describe_value(cdf[out[1]]),
      " at position ", out[1], "."
    )
  }
  check_non_decreasing(cdf, arg)
  if (cdf[n] != 1) {
    stop_arg(
      arg, "must end at 1; its last value is ", describe_value(cdf[n]), "."
    )
  }
  cdf
}

check_probs <- function(probs, arg = "probs") {
  probs <- check_finite_numeric(probs, arg, min_length = 0L)
  # Like stats::quantile(), a little rounding outside [0, 1] is accepted.
  eps <- 100 * .Machine$double.eps
  out <- which(probs < -eps | probs > 1 + eps)
  if (length(out) > 0) {
    stop_arg(
      arg, "must lie within [0, 1]; it is ", describe_value(probs[out[1]]),
      " at position ", out[1], "."
    )
  }
  pmin(pmax(probs, 0), 1)
}

# A count such as a number of clusters or iterations: a whole number that
# R's integers hold.
check_count <- function(value, arg) {
  whole <- is.numeric(value) && length(value) == 1 && !is.na(value) &&
    value >= 1 && value == round(value)
  if (!whole) {
    stop_arg(
      arg, "must be a single positive whole number, not ",
      describe_value(value), ".",
      class = scalar_class(value, is.numeric)
    )
  }
  if (value > .Machine$integer.max) {
    stop_arg(
      arg, "must be a whole number no larger than ", .Machine$integer.max,
      ", not ", describe_value(value), "."
    )
  }
  as.integer(value)
}

# A number of permutations: 0 for none, or a count.
check_nperm <- function(nperm, arg = "nperm") {
  ok <- is.numeric(nperm) && length(nperm) == 1 && !is.na(nperm) &&
    nperm >= 0 && nperm == round(nperm) && nperm < .Machine$integer.max
  if (!ok) {
    stop_arg(
      arg, "must be a single non-negative whole number, not ",
      describe_value(nperm), ".",
      class = scalar_class(nperm, is.numeric)
    )
  }
  as.integer(nperm)
}

# A single finite number greater than `above`.
check_positive_number <- function(value, arg, above) {
  ok <- is.numeric(value) && length(value) == 1 && is.finite(value) &&
    value > above
  if (!ok) {
    stop_arg(
      arg, "must be a single finite number greater than ", above, ", not ",
      describe_value(value), ".",
      class = scalar_class(value, is.numeric)
    )
  }
  as.double(value)
}

# One of a few strings, the first being the default.
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) {
    return(choices[1])
  }
  if (!is.character(value) || length(value) != 1 || !(value %in% choices)) {
    stop_arg(
      arg, "must be one of ", paste0("\"", choices, "\"", collapse = ", "),
      ", not ", describe_value(value), ".",
      class = scalar_class(value, is.character)
    )
  }
  value
}

# The class of an error about a value that should have been a single one of
# some type: a type error when it is not one such value at all, a value
# error when it is, but breaks the rule.
scalar_class <- function(value, is_type) {
  if (is_type(value) && !is.object(value) && length(value) == 1) {
    "quorvel_error_value"
  } else {
    "quorvel_error_type"
  }
}

# The same for a vector of some type: a type error when it is not of that
# type at all, a size error when its length is wrong (`n` values, or at
# least one), a value error when it breaks the rule.
vector_class <- function(value, is_type, n = NULL) {
  if (!is_type(value) || is.object(value)) {
    "quorvel_error_type"
  } else if (if (is.null(n)) length(value) == 0 else length(value) != n) {
    "quorvel_error_size"
  } else {
    "quorvel_error_value"
  }
}

check_bounds <- function(lower, upper) {
  for (arg in c("lower", "upper")) {
    value <- get(arg)
    if (!is.null(value) && (!is.numeric(value) || length(value) != 1 ||
      !is.finite(value))) {
      stop_arg(
        arg, "must be NULL or a single finite number, not ",
        describe_value(value), ".",
        class = scalar_class(value, is.numeric)
      )
    }
  }
  if (!is.null(lower) && !is.null(upper) && !(lower < upper)) {
    stop_arg(
      "upper", "must be greater than `lower` (", describe_value(lower),
      "); it is ", describe_value(upper), "."
    )
  }
  list(lower = lower, upper = upper)
}
