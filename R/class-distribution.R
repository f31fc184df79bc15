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
#' * `wd_quantile_table()` reads a table of quantiles. For published quantiles
#'   of a continuous variable (deciles, percentiles, quartiles of incomes or
#'   of heights), use `reading = "linear"`: the quantile function passes
#'   through every point of the table and is linear between them, with the
#'   tails closed at the smallest value `lower` and the largest `upper` where
#'   the table does not reach probabilities 0 and 1 (they are required
#'   then). It is held as sub-steps with a `bound`, as [wd_histogram()]
#'   holds histograms. The default `reading = "step"` is for tables that
#'   are truly steps, such as a discrete distribution's: the distribution
#'   takes the value `values[k]` on `(probs[k - 1], probs[k]]`. Read as
#'   steps, the quantiles of a continuous variable are biased: each value
#'   stands for the whole interval of probabilities below it, so means and
#'   upper quantiles come out too large.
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
#'   dropped; if `FALSE`, they are an error. Unused by `median()`: a
#'   distribution has no missing values.
#' @param probs Probabilities of the quantile table, non-decreasing. Read
#'   as steps they must end at 1; read linearly they lie within \[0, 1\].
#' @param values Quantile values at `probs`, non-decreasing.
#' @param reading `"step"` or `"linear"`, see above.
#' @param lower,upper For the linear reading, the smallest and largest
#'   values, needed when `probs` does not start at 0 (or end at 1) and to be
#'   left `NULL` when it does.
#' @param steps For the linear reading, `NULL` for the default number of
#'   sub-steps between two quantiles (as for [wd_histogram()]) or a positive
#'   whole number.
#' @return An object of class `wd_distribution`: a list with the numeric
#'   vectors `x` and `cdf`, and the number `nobs` of observations it was built
#'   from with their total `weight` (both `NA` where they are not known: for
#'   `wd_distribution()`, `wd_quantile_table()` and barycenters; `weight` also for
#'   unweighted samples). [nobs()] reads the count.
#' @seealso [wd_set()] to collect distributions, [wd_quantile()] to evaluate
#'   one.
#' @examples
#' d <- wd_distribution(x = c(1, 2, 4), cdf = c(0.25, 0.5, 1))
#' d
#' wd_sample(c(3, 1, 2, 2))
#' wd_sample(c(10, 20), weights = c(3, 1))
#' nobs(wd_sample(c(3, 1, 2, 2)))
#' # Published deciles of a variable known to lie within [-5, 5].
#' deciles <- wd_quantile_table(
#'   probs = seq(0.1, 0.9, by = 0.1), values = qnorm(seq(0.1, 0.9, by = 0.1)),
#'   reading = "linear", lower = -5, upper = 5
#' )
#' deciles
#' mean(deciles)
#' wd_quantile(deciles, c(0.25, 0.5, 0.95))
#' @export
wd_distribution <- function(x, cdf) {
  x <- check_finite_numeric(x, "x")
  check_non_decreasing(x, "x")
  cdf <- check_cdf(cdf, "cdf")
  if (length(cdf) != length(x)) {
    stop_arg(
      "cdf", "must have one value per support value (", length(x), "); it has ",
      length(cdf), ".",
      class = "quorvel_error_size"
    )
  }
  new_wd_distribution(x, cdf)
}

#' @rdname wd_distribution
#' @export
wd_sample <- function(x, weights = NULL, na.rm = FALSE) {
  # Plain finite numbers without weights, the common case, pass the checks
  # below in one test: a sum of doubles is finite only when each of them is
  # (a sum that overflows takes the full checks, which accept it).
  if (is.null(weights) && !is.object(x) && length(x) > 0L &&
    ((is.double(x) && is.finite(sum(x))) || (is.integer(x) && !anyNA(x))) &&
    is.logical(na.rm) && length(na.rm) == 1L && !is.na(na.rm)) {
    return(unweighted_sample(as.double(x)))
  }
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
    weights <- check_positive_weights(weights, length(x), what = "observation")
  }
  checked_sample(x, if (weighted) weights)
}

# The empirical distribution of validated observations: finite doubles, and
# NULL or non-negative weights, not all zero. Equal values pool their mass.
# Weighted, a value that does not repeat has its own weight as mass
# (rowsum() adds it to 0), so the weights are summed by group only when some
# values tie. No vector of unit weights, no group labels and no names of
# groups are laid out: a sample of n values peaks at a few vectors of n.
# Vectors no longer needed are dropped by assigning NULL, which costs
# nothing, where rm() would cost more than the rest of a small sample.
checked_sample <- function(x, weights = NULL) {
  if (is.null(weights)) {
    return(unweighted_sample(x))
  }
  scale <- 1
  keep <- weights > 0
  if (!all(keep)) {
    x <- x[keep]
    weights <- weights[keep]
  }
  keep <- NULL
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
  o <- NULL
  n <- length(x)
  # Ranges index without laying out an index vector.
  first <- c(TRUE, x[seq.int(2L, length.out = n - 1L)] != x[seq_len(n - 1L)])
  support <- x[first]
  x <- NULL
  cdf <- if (length(support) == n) {
    cumsum(weights) / total
  } else {
    cumsum(rowsum(weights, cumsum(first), reorder = FALSE)[, 1]) / total
  }
  cdf[length(cdf)] <- 1
  new_wd_distribution(
    support, unname(pmin(cdf, 1)),
    nobs = n, weight = scale * total
  )
}

# The empirical distribution of finite doubles without weights: the mass of
# a run of equal values is its length, so the cumulative probabilities are
# the runs' last positions over the count, exactly what cumulative sums of
# unit masses give, and they are at most 1. The list is made directly, since
# every microsecond counts for a pair of small samples. Equal doubles are the
# same bits but for zeros (-0 == 0): without zeros any sort gives the same
# vector, and quicksort's call costs less than the stable radix sort's that
# sort() makes; with zeros the radix sort keeps them in sort()'s order, and
# each run is represented by its first value. Without zeros a run's last
# value is its first, bit for bit, and without ties the sorted values are
# the support as they are: at 1,000 values, the vectors no longer laid out
# took a fifth of the sample's time.
unweighted_sample <- function(x) {
  n <- length(x)
  zeros <- any(x == 0)
  x <- if (zeros) {
    x[order(x, method = "radix")]
  } else {
    sort.int(x, method = "quick")
  }
  # Strictly increasing sorted values have no ties; the test lays out
  # nothing.
  if (!is.unsorted(x, strictly = TRUE)) {
    out <- list(
      x = x, cdf = seq_len(n) / n, nobs = as.double(n), weight = NA_real_
    )
  } else {
    rises <- x[seq.int(2L, length.out = n - 1L)] != x[seq_len(n - 1L)]
    ends <- which(c(rises, TRUE))
    out <- list(
      x = if (zeros) x[c(TRUE, rises)] else x[ends], cdf = ends / n,
      nobs = as.double(n), weight = NA_real_
    )
  }
  class(out) <- "wd_distribution"
  out
}

new_wd_distribution <- function(x, cdf, nobs = NA_real_, weight = NA_real_) {
  structure(
    list(
      x = as.double(x), cdf = as.double(cdf), nobs = as.double(nobs),
      weight = as.double(weight)
    ),
    class = "wd_distribution"
  )
}

#' @export
#' @rdname wd_distribution
#' @param object Any R object.
is_wd_distribution <- function(object) inherits(object, "wd_distribution")

# Re-checks an object of the class before native code sees it: its parts may
# have been edited since it was built. Fields are read by exact name, so that
# a forged field `xx` is not taken for `x`. A well-formed distribution passes
# a few vectorised tests and comes back as it is; the precise message is built
# only on the failing path. This runs before every computation, so it is
# written out in one function; the class test is inherits(), whose internal
# match was quicker than any(oldClass(d) == ...) in byte code.
check_distribution <- function(d, arg) {
  if (inherits(d, "wd_distribution") && is.list(d)) {
    x <- .subset2(d, "x")
    cdf <- .subset2(d, "cdf")
    n <- length(x)
    if (is.double(x) && is.double(cdf) && n > 0L && length(cdf) == n &&
      !anyNA(x) && !anyNA(cdf) && x[1L] > -Inf && x[n] < Inf &&
      cdf[1L] >= 0 && cdf[n] == 1 && !is.unsorted(x) && !is.unsorted(cdf)) {
      return(d)
    }
  }
  rebuild_distribution(d, arg)
}

# The slow path: the constructor's checks give the message, and rounding noise
# at 1 is removed from a distribution that is otherwise valid.
rebuild_distribution <- function(d, arg) {
  if (!is_wd_distribution(d)) {
    stop_arg(
      arg, "must be a <wd_distribution>, not ", describe_value(d), ".",
      class = "quorvel_error_type"
    )
  }
  if (!is.list(d)) d <- list()
  checked <- tryCatch(
    wd_distribution(.subset2(d, "x"), .subset2(d, "cdf")),
    error = function(e) {
      stop_arg(
        arg, "is not a valid distribution: ", conditionMessage(e),
        class = class(e)[1]
      )
    }
  )
  checked$nobs <- count_field(d, "nobs")
  checked$weight <- count_field(d, "weight")
  checked$bound <- .subset2(d, "bound")
  checked
}

#' Number of observations behind a distribution
#'
#' A distribution built by [wd_sample()] (and so every distribution of a data
#' set made by [wd_data()]) remembers how many observations of positive weight
#' it was built from; distributions given by their quantiles
#' ([wd_distribution()], [wd_quantile_table()]) and barycenters have no count, and
#' give `NA`. The count survives subsetting and combining sets.
#'
#' Weighting a barycenter by the counts pools the objects as if their
#' observations were one sample: `wd_barycenter(s, object_weights = nobs(s))`.
#'
#' @param object A [wd_distribution] or a [wd_set].
#' @param ... Unused.
#' @return For a distribution, one number; for a set, one per distribution,
#'   named like the set.
#' @examples
#' s <- wd_set(a = wd_sample(c(1, 2, 2, 5)), b = wd_sample(c(0, 3)))
#' nobs(s)
#' wd_barycenter(s, object_weights = nobs(s))
#' nobs(wd_quantile_table(c(0.5, 1), c(0, 1)))
#' @importFrom stats nobs
#' @export
nobs.wd_distribution <- function(object, ...) {
  count_field(object, "nobs")
}

# The observation count or total weight of a distribution: NA when absent,
# and NA too for a value that is not one non-negative number, since neither
# field reaches native code.
count_field <- function(d, field) {
  value <- .subset2(d, field)
  if (is.numeric(value) && length(value) == 1L && !isTRUE(value < 0)) {
    as.double(value)
  } else {
    NA_real_
  }
}

# Probability mass of each support point: the differences diff(c(0, cdf))
# takes, without the two index vectors it lays out.
point_masses <- function(d) {
  cdf <- .subset2(d, "cdf")
  cdf - c(0, cdf[seq_len(length(cdf) - 1L)])
}

distribution_mean <- function(d) sum(point_masses(d) * d$x)

# distribution_mean() of each distribution of a set, bit for bit: the
# products of masses and values are formed for many at once, about 2^18
# values at a time, and each distribution's are summed on their own, in
# their order.
set_means <- function(s) {
  items <- unclass(s)
  sizes <- lengths(lapply(items, .subset2, "x"), use.names = FALSE)
  means <- numeric(length(sizes))
  for (rows in value_chunks(sizes)) {
    flat <- flat_layout(items[rows])
    cdf <- flat$cdf
    last <- flat$ends
    first <- last - flat$sizes + 1
    masses <- cdf - c(0, cdf[-length(cdf)])
    masses[first] <- cdf[first]
    terms <- masses * flat$x
    means[rows] <- vapply(
      seq_along(rows), function(i) sum(terms[first[i]:last[i]]), numeric(1)
    )
  }
  means
}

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
    points = length(d$x),
    nobs = count_field(d, "nobs"),
    weight = count_field(d, "weight")
  )
}

#' @export
format.wd_distribution <- function(x, ...) {
  x <- check_distribution(x, "x")
  sprintf("<wd_distribution: %s>", describe_distribution(x, short = FALSE))
}

# "16,837 obs, 337 distinct values, mean 115.6, sd 46.35" for a sample, "25
# points, mean 115.6, sd 46.35" for a distribution given by its quantiles:
# four significant digits whatever the digits option, so that sets line up in
# data frames. The short form, for sets, says "values" and "pts".
describe_distribution <- function(d, short = TRUE) {
  describe_distributions(list(d), short)
}

# The same for a list of checked distributions (NULL entries give "NA"), in
# one pass over all their points, so that a set of many thousands formats at
# once.
describe_distributions <- function(items, short = TRUE) {
  out <- rep("NA", length(items))
  present <- which(!vapply(items, is.null, logical(1)))
  if (length(present) == 0) {
    return(out)
  }
  items <- items[present]
  flat <- flat_layout(items)
  n <- flat$sizes
  x <- flat$x
  cdf <- flat$cdf
  group <- rep.int(seq_along(items), n)
  mass <- cdf - c(0, cdf[-length(cdf)])
  first <- cumsum(n) - n + 1L
  mass[first] <- cdf[first]
  mean <- rowsum(mass * x, group, reorder = FALSE)[, 1]
  sd <- sqrt(rowsum(mass * (x - mean[group])^2, group, reorder = FALSE)[, 1])
  moments <- sprintf(
    "mean %s, sd %s", as.character(signif(mean, 4)),
    as.character(signif(sd, 4))
  )
  # Distributions that stand for a reading (a histogram, a quantile table)
  # show its bound and count steps, not values.
  bound <- vapply(items, describe_bound, character(1))
  moments <- paste0(moments, bound)
  noun <- ifelse(
    nzchar(bound), "step", if (short) "value" else "distinct value"
  )
  nobs <- vapply(items, count_field, numeric(1), field = "nobs")
  weight <- vapply(items, count_field, numeric(1), field = "weight")
  plural <- ifelse(n == 1, "", "s")
  text <- ifelse(
    is.na(nobs),
    sprintf("%d %s%s, %s", n, if (short) "pt" else "point", plural, moments),
    sprintf(
      "%s obs%s, %d %s%s, %s", big_number(nobs),
      ifelse(is.na(weight), "", paste(" of weight", big_number(weight))), n,
      noun, plural, moments
    )
  )
  out[present] <- text
  out
}

big_number <- function(x) {
  out <- rep("NA", length(x))
  known <- !is.na(x)
  out[known] <- prettyNum(as.character(signif(x[known], 6)), big.mark = ",")
  out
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
#' @return `mean()` of a distribution is its expected value (printing also
#'   shows its standard deviation, which divides by the number of
#'   observations n, not n - 1 as [stats::sd()] does), `median()` its
#'   median (the smallest value with at least half of the mass at or below
#'   it, as [wd_quantile()] gives it); [quantile()] gives its quantiles.
#' @export
mean.wd_distribution <- function(x, ...) {
  distribution_mean(check_distribution(x, "x"))
}

#' @rdname wd_distribution
#' @export
median.wd_distribution <- function(x, na.rm = FALSE, ...) {
  native_quantile(check_distribution(x, "x"), 0.5)
}

# ", bound 1.2e-06" for a distribution that records one, for its printed
# form.
describe_bound <- function(d) {
  value <- .subset2(d, "bound")
  if (is.null(value)) {
    return("")
  }
  paste(", bound", format(signif(value, 2)))
}
