# Pictures of the permutation tests of two samples and of groups: how far
# out the observed statistic lies in its permutation distribution, and for
# two samples the samples themselves.

#' Plot a permutation test
#'
#' `plot()` and `ggplot2::autoplot()` of a [wd_test()],
#' [wd_dispersion_test()] or [wd_welch_test()] result draw the permutation
#' distribution of the statistic as a histogram with the observed value
#' marked by a red line (`which = "null"`, the default); for a Welch test
#' that ranks groupings by their tail probabilities (`compare = "p"`, the
#' default), the distribution of \eqn{-\log_{10}} of those probabilities,
#' which is what its p-value counts. For [wd_test()],
#' `which = "samples"` draws instead the two samples' quantile functions.
#'
#' @param x,object A result of [wd_test()], [wd_dispersion_test()] or
#'   [wd_welch_test()].
#' @param which `"null"` or, for [wd_test()], `"samples"`.
#' @param ... Passed to [graphics::hist()] or, for the samples, to
#'   [plot.wd_set()].
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot.
#' @examples
#' set.seed(1)
#' t <- wd_test(rnorm(80), rnorm(60, sd = 1.4), nperm = 199)
#' plot(t)
#' plot(t, which = "samples")
#' s <- wd_set(lapply(rep(1:2, each = 10), function(v) wd_sample(rnorm(20, 0, v))))
#' group <- rep(c("a", "b"), each = 10)
#' plot(wd_dispersion_test(s, group, nperm = 199))
#' plot(wd_welch_test(s, group, nperm = 199))
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(t)
#'   ggplot2::autoplot(t, which = "samples")
#' }
#' @name plot.wd_test
#' @export
plot.wd_test <- function(x, which = c("null", "samples"), ...) {
  which <- check_choice(which, c("null", "samples"), "which")
  if (which == "samples") {
    graphics::plot(test_samples(x), main = "Samples", ...)
    return(invisible(x))
  }
  draw_null_histograms(test_nulls(x), ...)
  invisible(x)
}

#' @rdname plot.wd_test
#' @export
plot.wd_dispersion_test <- function(x, ...) {
  draw_null_histograms(test_nulls(x), ...)
  invisible(x)
}

#' @rdname plot.wd_test
#' @export
plot.wd_welch_test <- function(x, ...) {
  draw_null_histograms(test_nulls(x), ...)
  invisible(x)
}

#' @rdname plot.wd_test
#' @exportS3Method ggplot2::autoplot
autoplot.wd_test <- function(object, which = c("null", "samples"), ...) {
  needs_ggplot2()
  which <- check_choice(which, c("null", "samples"), "which")
  if (which == "samples") {
    return(ggplot2::autoplot(test_samples(object)) +
      ggplot2::labs(title = "Samples", colour = "sample"))
  }
  gg_null_histograms(test_nulls(object))
}

#' @rdname plot.wd_test
#' @exportS3Method ggplot2::autoplot
autoplot.wd_dispersion_test <- function(object, ...) {
  needs_ggplot2()
  gg_null_histograms(test_nulls(object))
}

#' @rdname plot.wd_test
#' @exportS3Method ggplot2::autoplot
autoplot.wd_welch_test <- function(object, ...) {
  needs_ggplot2()
  gg_null_histograms(test_nulls(object))
}

# The statistic's permutation distribution, labelled by the statistic's
# name and the test.
test_nulls <- function(x) {
  check_has_null(x)
  if (identical(x$compare, "p")) {
    # The Welch test ranks the groupings by their tail probability of F, not
    # by F: the picture shows what the p-value counts, on a scale where
    # further from the null is further right. Probabilities below the
    # smallest double sit at its end of the axis.
    minus_log <- function(p) -log10(pmax(p, .Machine$double.xmin))
    return(null_table(
      list(minus_log(x$null.p)), minus_log(x$reference.p.value),
      "-log10 tail probability of F (Welch)"
    ))
  }
  label <- paste0(names(x$statistic)[1], " (", test_kind(x), ")")
  null_table(list(x$null), x$statistic[[1]], label)
}

test_kind <- function(x) {
  if (inherits(x, "wd_test")) "two samples" else
    if (inherits(x, "wd_dispersion_test")) "dispersion" else "Welch"
}

test_samples <- function(x) {
  if (is.null(x$samples)) {
    stop_arg("x", "does not keep its samples: it was made before they were kept.",
      class = "quorvel_error_data")
  }
  s <- x$samples
  names(s) <- c("x", "y")
  do.call(wd_set, s)
}
