#' Sets of distributions from other representations
#'
#' `as_wd_set()` converts distributions held in other forms into a [wd_set]:
#'
#' * a plain list whose elements are numeric samples (each read by
#'   [wd_sample()]), [wd_distribution]s or [stats::ecdf()] objects; names are
#'   kept;
#' * an [stats::ecdf()] object, exactly: the same distribution as
#'   [wd_sample()] of the sample it was made from, with its count;
#' * a vector of the distributional package (methods registered when it is
#'   installed): `dist_sample()` exactly, as [wd_sample()] of its values;
#'   `dist_degenerate()` as a point mass; a mixture of point masses exactly,
#'   with the mixture's weights; `dist_quantile()`, `dist_percentile()` and
#'   `dist_cdf()` by their linear interpolation, as [wd_quantile_table()] reads a
#'   table with `reading = "linear"` (with `lower` and `upper` for tails the
#'   table leaves open); every other family (normal, gamma, ...) by its L2
#'   projection onto `steps` equal-mass steps, the value of step j being
#'   \eqn{K \int Q(t) dt} over \eqn{((j - 1) / K, j / K]}, computed by
#'   tanh-sinh quadrature;
#' * an `Empirical` vector of the distributions3 package exactly (the `NA`
#'   that pads shorter samples is dropped), and its parametric
#'   distributions by their L2 projection as above.
#'
#' Distributions read linearly or projected record their `bound`, the
#' squared 2-Wasserstein distance from the stored steps to the distribution
#' they stand for (see [wd_bound()]). Families without a finite variance
#' (Cauchy, Student's t with 2 degrees of freedom or fewer) have no
#' 2-Wasserstein distance and are refused, as are missing distributions: the
#' error names the element.
#'
#' `as_distributional()` goes back: a set becomes a vector of the
#' distributional package, so that ggdist can draw it. A distribution whose
#' masses are all multiples of 1/n (every sample, with or without ties) is a
#' `dist_sample()` of n values, which converts back exactly; any other is a
#' mixture of point masses (`dist_degenerate()`) with its masses as weights.
#'
#' @param x For `as_wd_set()`, the distributions to convert; for
#'   `as_distributional()`, a [wd_set] or [wd_distribution].
#' @param ... For vectors of distributional or distributions3, `steps`: the
#'   number of equal-mass steps of a projected parametric distribution (1000
#'   by default). For distributional vectors also `lower` and `upper`: the
#'   smallest and largest values, for quantile tables that do not reach
#'   probabilities 0 or 1 (`NULL`, one number, or one per element).
#' @return `as_wd_set()` returns a [wd_set], named like `x`;
#'   `as_distributional()` a vector of class `distribution`.
#' @examples
#' as_wd_set(list(a = c(1, 2, 2, 5), b = c(3, 4)))
#' as_wd_set(ecdf(c(3, 1, 2, 2)))
#'
#' if (requireNamespace("distributional", quietly = TRUE)) {
#'   d <- c(
#'     sample = distributional::dist_sample(list(c(1, 2, 2, 4))),
#'     normal = distributional::dist_normal(2, 1),
#'     point = distributional::dist_degenerate(3)
#'   )
#'   s <- as_wd_set(d)
#'   s
#'   wd_bound(s)
#'   as_distributional(s[c("sample", "point")])
#' }
#' @name as_wd_set
#' @export
as_wd_set <- function(x, ...) UseMethod("as_wd_set")

#' @export
as_wd_set.default <- function(x, ...) {
  stop_arg(
    "x", "must be a list of samples or distributions, an ecdf, or a vector ",
    "of distributions from distributional or distributions3, not ",
    describe_value(x), ".",
    class = "quorvel_error_type"
  )
}

#' @export
as_wd_set.wd_set <- function(x, ...) check_set(x, "x")

#' @export
as_wd_set.wd_distribution <- function(x, ...) {
  new_wd_set(list(check_distribution(x, "x")))
}

#' @export
as_wd_set.ecdf <- function(x, ...) wd_set(ecdf_distribution(x, "x"))

#' @export
as_wd_set.list <- function(x, ...) {
  items <- Map(function(item, i) {
    what <- sprintf("x[[%s]]", element_label(x, i))
    if (is_wd_distribution(item)) {
      return(check_distribution(item, what))
    }
    if (inherits(item, "ecdf")) {
      return(ecdf_distribution(item, what))
    }
    if (!is.numeric(item) || is.object(item)) {
      stop_arg(
        what, "must be a numeric sample, a <wd_distribution> or an ecdf, ",
        "not ", describe_value(item), ".",
        class = "quorvel_error_type"
      )
    }
    convert_element(wd_sample(item), what)
  }, x, seq_along(x))
  names(items) <- names(x)
  new_wd_set(items)
}

# The distribution of an ecdf: its knots with the steps it takes there, and
# the sample size it records.
ecdf_distribution <- function(e, what) {
  n <- environment(e)$nobs
  values <- stats::knots(e)
  cdf <- e(values)
  counts <- round(diff(c(0, cdf)) * n)
  if (!is.numeric(n) || length(n) != 1 || !identical(cumsum(counts) / n, cdf)) {
    stop_arg(what, "is not an ecdf made by stats::ecdf().")
  }
  sample_distribution(values, counts, what)
}

# The distribution wd_sample() makes of a sample given as its distinct
# values with their counts, computed as wd_sample() computes it.
sample_distribution <- function(values, counts, what) {
  convert_element(wd_sample(rep.int(values, counts)), what)
}

# "2" or "\"b\"": how an element is named in a message.
element_label <- function(x, i) {
  name <- names(x)[i]
  if (is.null(name) || is.na(name) || name == "") i else sprintf("\"%s\"", name)
}

# A conversion whose failure names the element it failed on.
convert_element <- function(expr, what) {
  tryCatch(expr, quorvel_error = function(e) {
    # A refusal for want of memory is about the call, not the element.
    if (inherits(e, "quorvel_error_memory") ||
      startsWith(conditionMessage(e), sprintf("`%s`", what))) {
      stop(e)
    }
    stop_arg(what, "cannot be converted: ", conditionMessage(e))
  })
}

# Vectors of the distributional package: one distribution per element,
# converted by its family.
set_from_distributional <- function(x, ..., steps = 1000, lower = NULL,
                                    upper = NULL) {
  steps <- check_count(steps, "steps")
  n <- length(x)
  lower <- rep_edge(check_edge(lower, n, "lower"), n)
  upper <- rep_edge(check_edge(upper, n, "upper"), n)
  parts <- unclass(x)
  items <- lapply(seq_len(n), function(i) {
    what <- sprintf("x[[%s]]", element_label(x, i))
    convert_element(
      distributional_element(parts[[i]], steps, lower[[i]], upper[[i]], what),
      what
    )
  })
  names(items) <- names(x)
  new_wd_set(items)
}

# Each element is converted through its own family's methods (quantile() of
# a `dist_normal`, ...), which no other package's methods for the class
# "distribution" can mask.
distributional_element <- function(part, steps, lower, upper, what) {
  family <- class(part)[1]
  if (is.null(part) || family %in% c("dist_na", "dist_missing")) {
    stop_arg(what, "is a missing distribution.")
  }
  switch(family,
    dist_sample = wd_sample(part$x),
    dist_degenerate = wd_distribution(part$x, 1),
    dist_quantile = linear_quantiles(part$quantile, part$x, lower, upper, NULL),
    dist_cdf = linear_quantiles(part$cdf, part$x, lower, upper, NULL),
    dist_mixture = if (all(vapply(part$dist, inherits, logical(1),
      "dist_degenerate"
    ))) {
      points <- vapply(part$dist, function(p) as.double(p$x), numeric(1))
      point_masses_distribution(points, part$w)
    } else {
      projection_in_memory(part, steps, what, distributional_quantile)
    },
    projection_in_memory(part, steps, what, distributional_quantile)
  )
}

# The L2 projection, once its quadrature nodes (40 a step) are known to fit
# in the memory available.
projection_in_memory <- function(single, steps, what, quantile_of) {
  check_result_size(
    peak_factors[["projection_steps"]] * steps, "steps",
    sprintf("the quadrature nodes of %s steps", count_label(steps)),
    "Use fewer `steps` (1000 by default)."
  )
  projected_distribution(single, steps, what, quantile_of)
}

distributional_quantile <- function(part, p) {
  as.double(stats::quantile(part, p))
}

# Point masses with their weights, as a distribution with no count.
point_masses_distribution <- function(points, weights) {
  d <- wd_sample(points, weights = weights)
  d$nobs <- NA_real_
  d$weight <- NA_real_
  d
}

# distributions3 vectors: Empirical samples exactly, other families by
# projection.
set_from_distributions3 <- function(x, ..., steps = 1000) {
  steps <- check_count(steps, "steps")
  n <- length(x)
  empirical <- inherits(x, "Empirical")
  columns <- unclass(x)
  items <- lapply(seq_len(n), function(i) {
    what <- sprintf("x[[%s]]", element_label(x, i))
    if (empirical) {
      values <- vapply(columns, function(v) v[[i]], numeric(1))
      return(convert_element(wd_sample(values[!is.na(values)]), what))
    }
    convert_element(
      projection_in_memory(x[i], steps, what, distributions3_quantile),
      what
    )
  })
  names(items) <- names(x)
  new_wd_set(items)
}

distributions3_quantile <- function(single, p) {
  as.double(stats::quantile(single, p))
}
