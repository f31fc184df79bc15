#' @rdname wd_locreg-methods
#' @export
plot.wd_locreg <- function(x, which = c("fits", "cv"), covariate = NULL,
                           values = NULL, at = list(), main = NULL,
                           ylab = NULL, ...) {
  which <- check_choice(which, c("fits", "cv"), "which")
  if (which == "cv") {
    return(plot_cv_curve(x, main))
  }
  plot_along(x, covariate, values, at, main, ylab, "Local fits along", ...)
}

#' @rdname wd_locreg-methods
#' @exportS3Method ggplot2::autoplot
autoplot.wd_locreg <- function(object, which = c("fits", "cv"),
                               covariate = NULL, values = NULL, at = list(),
                               ...) {
  which <- check_choice(which, c("fits", "cv"), "which")
  if (which == "cv") {
    cv <- object$cv[is.finite(object$cv$cv), ]
    best <- data.frame(bandwidth = object$bandwidth, cv = min(cv$cv))
    return(
      ggplot2::ggplot(cv, ggplot2::aes(
        x = !!quote(bandwidth), y = !!quote(cv), colour = !!quote(kernel)
      )) +
        ggplot2::geom_line() +
        ggplot2::geom_point() +
        ggplot2::geom_point(
          data = best, colour = "black", shape = 1, size = 4
        ) +
        ggplot2::scale_x_log10() +
        ggplot2::labs(
          x = "bandwidth (standard deviations)",
          y = "mean squared left-out distance",
          title = "Leave-one-out cross-validation"
        )
    )
  }
  autoplot_along(object, covariate, values, at)
}
