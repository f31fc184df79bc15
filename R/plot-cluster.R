#' Plot the prototypes of a clustering
#'
#' `plot()` and `ggplot2::autoplot()` of a [wd_kmeans()] or [wd_cmeans()]
#' fit draw the clusters' prototypes (the fit's `centers`), one panel per
#' distribution-valued variable, as [plot.wd_set()] and
#' [autoplot.wd_set()] draw any data set. Each prototype is named by its
#' cluster and the cluster's size (`"2 (n = 14)"`), so that the legend tells
#' which prototype speaks for many objects.
#'
#' @param x,object A fit of [wd_kmeans()] or [wd_cmeans()].
#' @param type `"quantile"` or `"cdf"`.
#' @param ... Passed on to [plot.wd_set()] (colours, line types, ranges,
#'   titles, legend) by `plot()`; unused by `autoplot()`.
#' @return `plot()`: `x`, invisibly. `autoplot()`: a ggplot object.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' set.seed(1)
#' fit <- wd_kmeans(regions, 3, weights = "standardize", nstart = 5)
#' plot(fit)
#' plot(fit, type = "cdf", legend = "bottomright")
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(fit)
#' }
#' @name plot.wd_kmeans
#' @export
plot.wd_kmeans <- function(x, type = c("quantile", "cdf"), ...) {
  centers <- named_prototypes(x)
  if (is.data.frame(centers)) {
    plot.wd_data(centers, type = type, ...)
  } else {
    plot.wd_set(centers, type = type, ...)
  }
  invisible(x)
}

#' @rdname plot.wd_kmeans
#' @export
plot.wd_cmeans <- plot.wd_kmeans

#' @rdname plot.wd_kmeans
#' @exportS3Method ggplot2::autoplot
autoplot.wd_kmeans <- function(object, type = c("quantile", "cdf"), ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  centers <- named_prototypes(object)
  variable <- if (!is.data.frame(centers)) "prototype"
  step_plot(centers, type, NULL, variable, NULL) +
    ggplot2::labs(colour = "cluster (size)")
}

#' @rdname plot.wd_kmeans
#' @exportS3Method ggplot2::autoplot
autoplot.wd_cmeans <- autoplot.wd_kmeans

# The fit's prototypes named by cluster and size, the names the legends show.
named_prototypes <- function(fit) {
  centers <- fit$centers
  sizes <- vapply(fit$size, count_label, character(1))
  labels <- sprintf("%d (n = %s)", seq_along(fit$size), sizes)
  if (is.data.frame(centers)) {
    row.names(centers) <- labels
    return(centers)
  }
  stats::setNames(centers, labels)
}
