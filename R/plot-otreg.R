#' @rdname wd_otreg-methods
#' @export
plot.wd_otreg <- function(x, which = c("map", "cv"), main = NULL, xlab = NULL,
                          ylab = NULL, ...) {
  which <- otreg_plot_which(x, which, "x")
  if (which == "cv") {
    return(plot_otreg_cv(x, main, ...))
  }
  if (is.null(main)) main <- "Fitted transport map"
  if (is.null(xlab)) xlab <- x$predictor_name
  if (is.null(ylab)) ylab <- paste("map to", x$response_name)
  if (is.null(x$bandwidth)) {
    graphics::plot(
      x$knots, x$map, type = "l", main = main, xlab = xlab, ylab = ylab, ...
    )
    graphics::points(x$knots, x$map, pch = 20, cex = 0.5)
    labels <- c("fitted map", "identity")
    colours <- c("black", "grey60")
    types <- c(1, 2)
  } else {
    curve <- otreg_map_curve(x)
    graphics::plot(
      curve$u, curve$map, type = "n", main = main, xlab = xlab, ylab = ylab,
      ylim = range(curve$map, x$step_map), ...
    )
    graphics::lines(x$knots, x$step_map, col = "grey50")
    graphics::points(x$knots, x$step_map, pch = 20, cex = 0.4, col = "grey50")
    graphics::lines(curve$u, curve$map, lwd = 2)
    labels <- c(
      sprintf("smoothed map (bandwidth %s)", format(signif(x$bandwidth, 3))),
      "exact map", "identity"
    )
    colours <- c("black", "grey50", "grey60")
    types <- c(1, 1, 2)
  }
  graphics::abline(0, 1, col = "grey60", lty = 2)
  graphics::legend(
    "topleft", labels, lty = types, col = colours, bty = "n"
  )
  invisible(x)
}

#' @rdname wd_otreg-methods
#' @exportS3Method ggplot2::autoplot
autoplot.wd_otreg <- function(object, which = c("map", "cv"), ...) {
  which <- otreg_plot_which(object, which, "object")
  if (which == "cv") {
    return(otreg_cv_autoplot(object))
  }
  points <- data.frame(knot = object$knots, map = object$map)
  p <- ggplot2::ggplot(
    points, ggplot2::aes(x = !!quote(knot), y = !!quote(map))
  ) +
    ggplot2::geom_abline(
      intercept = 0, slope = 1, colour = "grey60", linetype = 2
    )
  if (is.null(object$bandwidth)) {
    p <- p + ggplot2::geom_line()
  } else {
    exact <- data.frame(knot = object$knots, map = object$step_map)
    curve <- otreg_map_curve(object)
    p <- p +
      ggplot2::geom_line(data = exact, colour = "grey50") +
      ggplot2::geom_line(data = data.frame(knot = curve$u, map = curve$map))
  }
  smoothed <- !is.null(object$bandwidth)
  p + ggplot2::labs(
    x = object$predictor_name, y = paste("map to", object$response_name),
    title = if (smoothed) {
      sprintf(
        "Smoothed transport map (bandwidth %s)",
        format(signif(object$bandwidth, 3))
      )
    } else {
      "Fitted transport map"
    },
    subtitle = if (smoothed) "grey: the exact map; dashed: the identity"
  )
}

# The cross-validated error of each bandwidth, the chosen one circled.
otreg_cv_autoplot <- function(object) {
  cv <- object$bandwidth_cv
  best <- cv[cv$bandwidth == object$bandwidth, ]
  ggplot2::ggplot(cv, ggplot2::aes(
    x = !!quote(bandwidth), y = !!quote(cv)
  )) +
    ggplot2::geom_hline(
      yintercept = object$cv_exact, colour = "grey50", linetype = 2
    ) +
    ggplot2::geom_line() +
    ggplot2::geom_point() +
    ggplot2::geom_point(data = best, shape = 1, size = 4) +
    ggplot2::scale_x_log10() +
    ggplot2::labs(
      x = "bandwidth", y = "mean squared left-out distance",
      title = otreg_cv_title(object),
      subtitle = "dashed: the exact map"
    )
}

# Which picture: the map, or the smoother's criterion, which only a map
# smoothed with a bandwidth chosen by cross-validation has.
otreg_plot_which <- function(fit, which, arg) {
  if (identical(fit$method, "logmap")) {
    stop_arg(
      arg, "is a log-map fit, which has no single transport map to draw; ",
      "plot its fitted distributions, `plot(fitted(", arg, "))`.",
      class = "quorvel_error_unsupported"
    )
  }
  which <- check_choice(which, c("map", "cv"), "which")
  if (which == "cv" && is.null(fit$bandwidth_cv)) {
    stop_arg(
      "which", "can be \"cv\" only for a fit whose bandwidth was chosen by ",
      "cross-validation (`smooth = TRUE` and several or no `bandwidth`)."
    )
  }
  which
}

# The smoothed map on 501 points over the knots' range.
otreg_map_curve <- function(fit) {
  u <- seq(min(fit$knots), max(fit$knots), length.out = 501)
  map <- list(
    knots = fit$knots, values = fit$step_map, bandwidth = fit$bandwidth
  )
  list(u = u, map = map_eval(map, u))
}

otreg_cv_title <- function(fit) {
  paste("Bandwidth by", otreg_cv_name(length(fit$labels)))
}

plot_otreg_cv <- function(x, main, ...) {
  cv <- x$bandwidth_cv
  if (is.null(main)) main <- otreg_cv_title(x)
  graphics::plot(
    cv$bandwidth, cv$cv, type = "b", pch = 20, log = "x", main = main,
    xlab = "bandwidth (predictor units)",
    ylab = "mean squared left-out distance",
    ylim = range(cv$cv, x$cv_exact), ...
  )
  graphics::abline(h = x$cv_exact, col = "grey50", lty = 2)
  graphics::points(x$bandwidth, min(cv$cv), pch = 1, cex = 2)
  graphics::legend(
    "topleft", c("smoothed map", "exact map", "chosen"),
    lty = c(1, 2, NA), pch = c(20, NA, 1), col = c("black", "grey50", "black"),
    bty = "n"
  )
  invisible(cv)
}
