# Pictures of a test of groups: the groups' barycenters, which show how the
# groups differ, or the permutation distributions of the statistics, which
# show how far out the observed ones lie.

#' Plot a test of groups of distributions
#'
#' `plot()` and `ggplot2::autoplot()` of a [wd_anova()] result draw either
#' the Fréchet means (barycenters) of the groups as quantile functions
#' (`which = "means"`, the default where the test was given distributions),
#' or the permutation distributions of the Dubey-Müller statistic and of
#' PERMANOVA's pseudo-F with the observed values marked (`which = "null"`,
#' where permutations were drawn).
#'
#' @param x,object A result of [wd_anova()].
#' @param which What to draw: `"means"` or `"null"`.
#' @param ... Passed to the plot of the barycenters ([plot.wd_set()]) or to
#'   [graphics::hist()].
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' regions$north <- grepl("^(08|12)", regions$region)
#' set.seed(1)
#' test <- wd_anova(depth ~ north, regions, nperm = 199)
#' plot(test)
#' plot(test, which = "null")
#' @export
plot.wd_anova <- function(x, which = NULL, ...) {
  which <- anova_picture(x, which)
  if (which == "means") {
    if (is_wd_set(x$means)) {
      graphics::plot(x$means, main = "Group barycenters", ylab = anova_response(x), ...)
    } else {
      graphics::plot(x$means, ...)
    }
    return(invisible(x))
  }
  draw_null_histograms(anova_nulls(x), panels = 2, ...)
  invisible(x)
}

#' @rdname plot.wd_anova
#' @exportS3Method ggplot2::autoplot
autoplot.wd_anova <- function(object, which = NULL, ...) {
  which <- anova_picture(object, which)
  if (which == "means") {
    p <- ggplot2::autoplot(object$means, ...) +
      ggplot2::labs(title = "Group barycenters", colour = "group")
    if (is_wd_set(object$means)) p <- p + ggplot2::labs(y = anova_response(object))
    return(p)
  }
  gg_null_histograms(anova_nulls(object))
}

# The response's name, from the description of the data ("depth ~ north").
anova_response <- function(x) {
  name <- trimws(sub("(~| by ).*$", "", x$data.name))
  if (length(name) == 1 && nzchar(name)) name else "value"
}

anova_picture <- function(x, which) {
  available <- c(means = !is.null(x$means), null = !is.null(x$null))
  if (is.null(which)) {
    if (!any(available)) {
      stop_arg(
        "x", "has neither the groups' barycenters (it was given distances) ",
        "nor permutations (nperm = 0): there is nothing to draw."
      )
    }
    return(names(available)[available][1])
  }
  which <- check_choice(which, c("means", "null"), "which")
  if (!available[[which]]) {
    stop_arg(
      "which", "is \"", which, "\", but the test has ",
      if (which == "means") "no barycenters: it was given distances." else
        "no permutations: call wd_anova() with nperm > 0.",
      class = "quorvel_error_data"
    )
  }
  which
}

# The permuted statistics as a long table, with the observed ones.
anova_nulls <- function(x) {
  labels <- c("Dubey-M\u00fcller T", "PERMANOVA pseudo-F")
  nulls <- list(x$null, x$permanova$null)
  observed <- c(x$statistic[[1]], x$permanova$statistic[[1]])
  null_table(nulls, observed, labels)
}
