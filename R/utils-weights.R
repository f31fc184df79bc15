# Weights, checked and scaled by one set of rules for every kind: weights of
# observations (wd_sample()), of objects (`object_weights`) and of variables
# (see variable_weights()).

# A sum of weights that can divide them: finite and of full precision.
is_safe_total <- function(total) {
  is.finite(total) && total >= .Machine$double.xmin
}

# Non-negative weights, not all zero, scaled to sum to 1. Ordinary weights are
# divided by their sum as they are; weights whose sum overflows are first
# scaled by the largest, so that c(1e308, 1e308) gives c(0.5, 0.5).
normalise_weights <- function(weights) {
  total <- sum(weights)
  if (!is_safe_total(total)) {
    weights <- weights / max(weights)
    total <- sum(weights)
  }
  weights / total
}

# Non-negative weights, one per item.
check_weights <- function(weights, n, arg = "weights", what = "element") {
  weights <- check_finite_numeric(weights, arg, min_length = 0L)
  if (length(weights) != n) {
    stop_arg(
      arg, "must have one value per ", what, " (", n, "); it has ",
      length(weights), ".",
      class = "quorvel_error_size"
    )
  }
  negative <- which(weights < 0)
  if (length(negative) > 0) {
    stop_arg(
      arg, "must be non-negative; it is ", describe_value(weights[negative[1]]),
      " at position ", negative[1], "."
    )
  }
  weights
}

# Weights that must give some mass: non-negative, one per item, not all zero.
check_positive_weights <- function(weights, n, arg = "weights",
                                   what = "element") {
  weights <- check_weights(weights, n, arg = arg, what = what)
  if (!(max(weights, 0) > 0)) stop_arg(arg, "must not be all zero.")
  weights
}

# Object weights that must give some mass, or a weight of 1 for each of the
# `n` objects when none are given.
object_weights_or_ones <- function(weights, n, what = "object") {
  if (is.null(weights)) {
    return(rep(1, n))
  }
  check_positive_weights(weights, n, arg = "object_weights", what = what)
}
