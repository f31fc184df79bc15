#' One distribution as a step quantile function
#'
#' A `wd_distribution` holds support values `x` and cumulative probabilities
#' `cdf` of equal length. Its quantile function is the step function
#' \eqn{Q(t) = x_k} for \eqn{t \in (cdf_{k-1}, cdf_k]}, with \eqn{cdf_0 = 0}.
#'
#' * `wd_distribution()` takes the support values and cumulative
#'   probabilities directly.
#' * `wd_sample()` gives the empirical distribution of a sample: values are
#'   sorted, equal values merged, and each carries its weight (or an equal
#'   share) of the mass. Values of zero weight are dropped.
#' * `wd_quantiles()` reads a table of quantiles, such as published deciles:
#'   the distribution takes the value `values[k]` on `(probs[k - 1],
#'   probs[k]]`, so its quantile function passes through every point of the
#'   table.
#'
#' Each constructor validates its input once and fails with a message that
#' names the argument and the fault. Cumulative probabilities must be finite,
#' within \[0, 1\], non-decreasing and end at 1. Rounding noise up to
#' `sqrt(.Machine$double.eps)` (about 1.5e-8) is forgiven: a last value that
#' close to 1, and any value that far above 1, is set to exactly 1.
#'
#' @param x For `wd_distribution()`, the support values, sorted ascending.
#'   For `wd_sample()`, the observations.
#' @param cdf Cumulative probabilities, one per support value.
#' @param weights `NULL` for equal weights, or one non-negative finite weight
#'   per observation.
#' @param na.rm If `TRUE`, missing observations (and their weights) are
#'   dropped; if `FALSE`, they are an error.
#' @param probs Probabilities of the quantile table, non-decreasing, ending
#'   at 1.
#' @param values Quantile values at `probs`, non-decreasing.
#' @return An object of class `wd_distribution`: a list with the numeric
#'   vectors `x` and `cdf`.
#' @seealso [wd_set()] to collect distributions, [wd_quantile()] to evaluate
#'   one.
#' @examples
#' d <- wd_distribution(x = c(1, 2, 4), cdf = c(0.25, 0.5, 1))
#' d
#' wd_sample(c(3, 1, 2, 2))
#' wd_sample(c(10, 20), weights = c(3, 1))
#' deciles <- wd_quantiles(
#'   probs = seq(0.1, 1, by = 0.1),
#'   values = qnorm(seq(0.05, 0.95, by = 0.1))
#' )
#' mean(wd_quantile(deciles, c(0.05, 0.95)))
#' @export
wd_distribution <- function(x, cdf) {
  x <- check_finite_numeric(x, "x")
  check_non_decreasing(x, "x")
  cdf <- check_cdf(cdf, "cdf")
  if (length(cdf) != length(x)) {
    stop_arg(
      "cdf", "must have one value per support value (", length(x), "); it has ",
      length(cdf), "."
    )
  }
  new_wd_distribution(x, cdf)
}

#' @rdname wd_distribution
#' @export
wd_sample <- function(x, weights = NULL, na.rm = FALSE) {
  check_flag(na.rm, "na.rm")
  if (is.logical(x) && all(is.na(x))) x <- as.double(x)
  if (!is.numeric(x)) {
    stop_arg("x", "must be a numeric vector, not ", describe_type(x), ".")
  }
  if (is.null(weights)) {
    weights <- rep(1, length(x))
  } else if (!is.numeric(weights) || length(weights) != length(x)) {
    stop_arg(
      "weights",
      "must be NULL or a numeric vector with one weight per observation (",
      length(x), ")."
    )
  }
  if (na.rm) {
    keep <- !is.na(x)
    x <- x[keep]
    weights <- weights[keep]
  }
  x <- check_finite_numeric(x, "x")
  weights <- check_weights(weights, length(x), what = "observation")
  total <- sum(weights)
  if (!(total > 0)) {
    stop_arg("weights", "must not be all zero.")
  }
  keep <- weights > 0
  x <- x[keep]
  weights <- weights[keep]
  o <- order(x)
  x <- x[o]
  first <- c(TRUE, diff(x) != 0)
  mass <- rowsum(weights[o], cumsum(first), reorder = FALSE)[, 1]
  cdf <- cumsum(mass) / total
  cdf[length(cdf)] <- 1
  new_wd_distribution(x[first], unname(pmin(cdf, 1)))
}

#' @rdname wd_distribution
#' @export
wd_quantiles <- function(probs, values) {
  probs <- check_cdf(probs, "probs")
  values <- check_finite_numeric(values, "values")
  if (length(values) != length(probs)) {
    stop_arg(
      "values", "must have one value per probability (", length(probs),
      "); it has ", length(values), "."
    )
  }
  check_non_decreasing(values, "values")
  new_wd_distribution(values, probs)
}

new_wd_distribution <- function(x, cdf) {
  structure(
    list(x = as.double(x), cdf = as.double(cdf)),
    class = "wd_distribution"
  )
}

#' @export
#' @rdname wd_distribution
#' @param object Any R object.
is_wd_distribution <- function(object) inherits(object, "wd_distribution")

# Re-checks an object of the class before native code sees it: its parts may
# have been edited since it was built.
check_distribution <- function(d, arg) {
  if (!is_wd_distribution(d)) {
    stop_arg(arg, "must be a <wd_distribution>, not ", describe_type(d), ".")
  }
  tryCatch(
    wd_distribution(d$x, d$cdf),
    error = function(e) {
      stop_arg(arg, "is not a valid distribution: ", conditionMessage(e))
    }
  )
}

# Probability mass of each support point.
point_masses <- function(d) diff(c(0, d$cdf))

distribution_mean <- function(d) sum(point_masses(d) * d$x)

distribution_summary <- function(d) {
  mass <- point_masses(d)
  mean <- distribution_mean(d)
  support <- d$x[mass > 0]
  c(
    mean = mean,
    sd = sqrt(sum(mass * (d$x - mean)^2)),
    median = native_quantile(d, 0.5),
    min = support[1],
    max = support[length(support)],
    points = length(d$x)
  )
}

#' @export
format.wd_distribution <- function(x, ...) {
  sprintf("<wd_distribution: %s>", describe_distribution(x, "point", "points"))
}

# "25 points, mean 115.6, sd 46.35": four significant digits whatever the
# digits option, so that sets line up in data frames.
describe_distribution <- function(d, one, many) {
  s <- distribution_summary(d)
  n <- length(d$x)
  sprintf(
    "%d %s, mean %s, sd %s", n, if (n == 1) one else many,
    format(signif(s[["mean"]], 4)), format(signif(s[["sd"]], 4))
  )
}

#' @export
print.wd_distribution <- function(x, ...) {
  cat(format(x, ...), "\n", sep = "")
  invisible(x)
}

#' @export
summary.wd_distribution <- function(object, ...) {
  distribution_summary(check_distribution(object, "object"))
}

#' @rdname wd_distribution
#' @param ... Unused.
#' @return `mean()` of a distribution is its expected value.
#' @export
mean.wd_distribution <- function(x, ...) {
  distribution_mean(check_distribution(x, "x"))
}
