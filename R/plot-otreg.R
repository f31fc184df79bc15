#' @rdname wd_otreg-methods
#' @export
plot.wd_otreg <- function(x, main = "Fitted transport map", xlab = NULL,
                          ylab = NULL, ...) {
  if (identical(x$method, "logmap")) {
    stop_arg(
      "x", "is a log-map fit, which has no single transport map to draw; ",
      "plot its fitted distributions, `plot(fitted(x))`.",
      class = "quorvel_error_unsupported"
    )
  }
  if (is.null(xlab)) xlab <- x$predictor_name
  if (is.null(ylab)) ylab <- paste("map to", x$response_name)
  graphics::plot(
    x$knots, x$map, type = "l", main = main, xlab = xlab, ylab = ylab, ...
  )
  graphics::points(x$knots, x$map, pch = 20, cex = 0.5)
  graphics::abline(0, 1, col = "grey60", lty = 2)
  graphics::legend(
    "topleft", c("fitted map", "identity"), lty = c(1, 2),
    col = c("black", "grey60"), bty = "n"
  )
  invisible(x)
}

#' @rdname wd_otreg-methods
#' @exportS3Method ggplot2::autoplot
autoplot.wd_otreg <- function(object, ...) {
  if (identical(object$method, "logmap")) {
    stop_arg(
      "object", "is a log-map fit, which has no single transport map to ",
      "draw.",
      class = "quorvel_error_unsupported"
    )
  }
  points <- data.frame(knot = object$knots, map = object$map)
  ggplot2::ggplot(points, ggplot2::aes(x = !!quote(knot), y = !!quote(map))) +
    ggplot2::geom_abline(
      intercept = 0, slope = 1, colour = "grey60", linetype = 2
    ) +
    ggplot2::geom_line() +
    ggplot2::labs(
      x = object$predictor_name, y = paste("map to", object$response_name),
      title = "Fitted transport map"
    )
}
