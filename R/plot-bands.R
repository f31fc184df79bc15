#' @rdname wd_band
#' @param which For `plot()`, the positions of the bands to draw.
#' @param main,ylab Titles.
#' @export
plot.wd_band <- function(x, which = seq_along(x$fit), main = NULL,
                         ylab = NULL, ...) {
  if (is.null(ylab)) ylab <- x$response_name
  if (is.null(main)) main <- sprintf("%s%% confidence bands", 100 * x$level)
  cols <- grDevices::hcl.colors(max(length(which), 2), "Dark 3")
  range_y <- range(unlist(lapply(c(x$lower[which], x$upper[which]),
    `[[`, "x")))
  graphics::plot(
    c(0, 1), range_y, type = "n", xlab = "probability", ylab = ylab,
    main = main
  )
  for (j in seq_along(which)) {
    k <- which[j]
    lo <- band_steps(x$lower[[k]])
    up <- band_steps(x$upper[[k]])
    graphics::polygon(
      c(lo$x, rev(up$x)), c(lo$y, rev(up$y)),
      col = grDevices::adjustcolor(cols[j], 0.3), border = NA
    )
    fit <- band_steps(x$fit[[k]])
    graphics::lines(fit$x, fit$y, col = cols[j], lwd = 2)
  }
  # Bands of unnamed targets are told apart by position, as autoplot() does.
  labels <- names(x$fit)[which]
  named <- !is.null(labels)
  if (!named) labels <- as.character(which)
  if ((named || length(which) > 1) && length(which) <= 8) {
    graphics::legend("topleft", labels, col = cols[seq_along(which)],
      lwd = 2, bty = "n", title = "target")
  }
  invisible(x)
}

#' @rdname wd_band
#' @exportS3Method ggplot2::autoplot
autoplot.wd_band <- function(object, ...) {
  labels <- names(object$fit)
  if (is.null(labels)) labels <- as.character(seq_along(object$fit))
  rows <- do.call(rbind, lapply(seq_along(object$fit), function(k) {
    grid <- sort(unique(c(
      object$fit[[k]]$cdf, object$lower[[k]]$cdf, object$upper[[k]]$cdf
    )))
    from <- c(0, grid[-length(grid)])
    mid <- (from + grid) / 2
    data.frame(
      target = labels[k], t = c(rbind(from, grid)),
      fit = rep(wd_quantile(object$fit[[k]], mid), each = 2),
      lower = rep(wd_quantile(object$lower[[k]], mid), each = 2),
      upper = rep(wd_quantile(object$upper[[k]], mid), each = 2)
    )
  }))
  rows$target <- factor(rows$target, levels = labels)
  ggplot2::ggplot(rows, ggplot2::aes(
    x = !!quote(t), colour = !!quote(target), fill = !!quote(target)
  )) +
    ggplot2::geom_ribbon(
      ggplot2::aes(ymin = !!quote(lower), ymax = !!quote(upper)),
      alpha = 0.3, colour = NA
    ) +
    ggplot2::geom_line(ggplot2::aes(y = !!quote(fit))) +
    ggplot2::labs(
      x = "probability", y = object$response_name,
      title = sprintf("%s%% confidence bands", 100 * object$level)
    )
}
