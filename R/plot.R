#' Plot distributions
#'
#' Draws the step quantile function of a distribution (`type = "quantile"`,
#' probabilities on the horizontal axis) or its cumulative distribution
#' function (`type = "cdf"`); for a set, all of them on one plot, one colour
#' per distribution.
#'
#' @param x A [wd_distribution] or a [wd_set].
#' @param type `"quantile"` or `"cdf"`.
#' @param col Colours, recycled over the distributions.
#' @param main,xlab,ylab Titles, as for [graphics::plot()].
#' @param legend If `TRUE` and the set has names, a legend names the
#'   distributions.
#' @param ... Further graphical parameters for [graphics::plot.default()].
#' @return `x`, invisibly.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' plot(regions$depth[1:4])
#' plot(regions$depth[[1]], type = "cdf")
#' @export
plot.wd_distribution <- function(
  x, type = c("quantile", "cdf"), col = 1, main = NULL, xlab = NULL,
  ylab = NULL, ...
) {
  plot(
    wd_set(x),
    type = type, col = col, main = main, xlab = xlab, ylab = ylab,
    legend = FALSE, ...
  )
  invisible(x)
}

#' @rdname plot.wd_distribution
#' @export
plot.wd_set <- function(x, type = c("quantile", "cdf"), col = seq_along(x),
                        main = NULL, xlab = NULL, ylab = NULL, legend = TRUE,
                        ...) {
  type <- match.arg(type)
  s <- check_set(x, "x")
  if (length(s) == 0) stop_arg("x", "must hold at least one distribution.")
  col <- rep_len(col, length(s))
  values <- range(unlist(lapply(unclass(s), `[[`, "x")))
  quantile_axes <- type == "quantile"
  labels <- if (quantile_axes) {
    c("Quantile functions", "probability", "value")
  } else {
    c("Distribution functions", "value", "cumulative probability")
  }
  graphics::plot(
    NA,
    xlim = if (quantile_axes) c(0, 1) else values,
    ylim = if (quantile_axes) values else c(0, 1),
    main = if (is.null(main)) labels[1] else main,
    xlab = if (is.null(xlab)) labels[2] else xlab,
    ylab = if (is.null(ylab)) labels[3] else ylab,
    ...
  )
  for (i in seq_along(s)) {
    draw_steps(unclass(s)[[i]], quantile_axes, col[i], values)
  }
  if (legend && !is.null(names(s))) {
    graphics::legend(
      if (quantile_axes) "topleft" else "bottomright",
      legend = names(s),
      col = col, lty = 1, bty = "n"
    )
  }
  invisible(x)
}

# Quantile function: x[k] on (cdf[k - 1], cdf[k]]. Distribution function: its
# mirror image, cdf[k] on [x[k], x[k + 1]).
draw_steps <- function(d, quantile_axes, col, values) {
  n <- length(d$x)
  from <- c(0, d$cdf[-n])
  if (quantile_axes) {
    graphics::segments(from, d$x, d$cdf, d$x, col = col, lwd = 2)
    graphics::segments(
      d$cdf[-n], d$x[-n], d$cdf[-n], d$x[-1],
      col = col, lty = 3
    )
  } else {
    right <- c(d$x[-1], values[2])
    graphics::segments(d$x, d$cdf, right, d$cdf, col = col, lwd = 2)
    graphics::segments(d$x, from, d$x, d$cdf, col = col, lty = 3)
  }
}
