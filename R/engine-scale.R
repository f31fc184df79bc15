# Extreme scales. Squares of values beyond about 1e154 overflow and those of
# values below about 1e-154 underflow, so the native routines would return
# Inf, or 0 between distributions that differ. Multiplying by a power of two
# is exact, so such data are computed on rescaled values and the result is
# scaled back; a result that does not fit in double precision is refused.
# Data within the ordinary range are left as they are, and their results
# stay bit for bit the same.

# The power of two that brings the largest absolute value of a set near 1
# when it lies where squares overflow or underflow; 0 otherwise.
scale_exponent <- function(s) {
  top <- max(abs(range(flat_layout(s, cdf = FALSE)$x)))
  if (top > 2^250 || (top > 0 && top < 2^-250)) floor(log2(top)) else 0
}

# x * 2^k in two steps, so that neither factor overflows or underflows on its
# own when k is beyond the exponents of double precision.
times_power_of_two <- function(x, k) {
  half <- trunc(k / 2)
  x * 2^half * 2^(k - half)
}

# Every value of a set divided by 2^e: exact, as the cdf does not change.
scale_set <- function(s, e) {
  if (e == 0) {
    return(s)
  }
  new_wd_set(stats::setNames(lapply(unclass(s), function(d) {
    new_wd_distribution(
      times_power_of_two(d$x, -e), d$cdf, count_field(d, "nobs"),
      count_field(d, "weight")
    )
  }), names(s)))
}

# Variables and weights whose weighted squared distances, times
# 2^(2 * exponent), are those of `variables` under `weights`, with every
# square and every weighted sum within double precision: each variable is
# rescaled to values near 1, and the weights absorb its scale and then a
# common power of two that brings the largest near 1. Within the ordinary
# range (values and weights between 2^-250 and 2^250) nothing can overflow,
# and everything comes back as it was, with a NULL exponent.
#
# `others`, variables measured against these (prototypes), share each
# variable's power of two and come back rescaled as `others`.
rescaled_variables <- function(variables, weights, others = NULL) {
  used <- weights > 0
  e <- vapply(seq_along(variables), function(v) {
    if (!used[v]) {
      return(0)
    }
    pooled <- variables[[v]]
    if (!is.null(others)) pooled <- c(unclass(pooled), unclass(others[[v]]))
    scale_exponent(pooled)
  }, numeric(1))
  size <- log2(weights[used]) + 2 * e[used]
  if (all(e == 0) && all(size > -250 & size < 250)) {
    return(list(
      variables = variables, weights = weights, exponent = NULL,
      others = others
    ))
  }
  g <- ceiling(max(size) / 2)
  scaled <- weights
  scaled[used] <- times_power_of_two(weights[used], 2 * e[used] - 2 * g)
  list(
    variables = Map(scale_set, variables, e), weights = scaled,
    exponent = g, others = if (!is.null(others)) Map(scale_set, others, e)
  )
}

# Distances (or squared distances) computed on rescaled variables, scaled
# back; squared distances beyond double precision, or that underflow to 0
# where the data differ, are refused.
scaled_back <- function(out, exponent, squared, arg = "data") {
  if (is.null(exponent)) {
    return(out)
  }
  back <- times_power_of_two(out, if (squared) 2 * exponent else exponent)
  lost <- out > 0 & !(back >= .Machine$double.xmin)
  if (!all(is.finite(range(back, 0))) || any(lost)) {
    largest <- log2(max(out)) + (if (squared) 2 else 1) * exponent
    stop_arg(
      arg, "has ", if (squared) "squared ", "distances beyond double ",
      "precision (", if (any(lost)) {
        "some fall below 2^-1022"
      } else if (is.finite(largest)) {
        sprintf("the largest is about 2^%d", round(largest))
      } else {
        "some reach 2^1024"
      }, "); ", if (squared) "use squared = FALSE, or ",
      "rescale its values or weights."
    )
  }
  back
}
