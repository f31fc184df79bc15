# Pictures of series of distributions over time: each distribution drawn as
# a few of its quantiles (a band between the outer ones, a line at the
# middle one), and forecasts as a fan of their bands.

#' Plot a series of distributions, or its forecasts as a fan chart
#'
#' `plot()` of a [wd_series] draws every distribution as quantiles over
#' time: the band between the outer probabilities of `probs` shaded, the
#' middle one as a line. `plot()` of forecasts ([predict.wd_ar()]) draws the
#' last `history` observed times the same way and continues with the
#' forecasts (their quantiles as blue lines) and a fan of their bands: for
#' each level, from the band's lower quantile function at the smallest
#' probability to its upper one at the largest, darker for lower levels.
#'
#' @param x A [wd_series], or forecasts from [predict.wd_ar()].
#' @param probs Three probabilities: the outer two bound the shaded band,
#'   the middle one is drawn as a line.
#' @param history For forecasts, the number of observed times drawn before
#'   them.
#' @param main,xlab,ylab Titles.
#' @param ... Passed to [graphics::plot()] for the frame (such as `ylim`).
#' @return `x`, invisibly.
#' @examples
#' set.seed(2)
#' z <- stats::arima.sim(list(ar = 0.7), 60)
#' s <- wd_set(lapply(z, function(m) wd_sample(rnorm(25, m))))
#' x <- wd_series(s, as.Date("2024-01-01") + 0:59)
#' plot(x)
#' plot(predict(wd_ar(x), n.ahead = 8, nsim = 200), history = 30)
#' @export
plot.wd_series <- function(x, probs = c(0.1, 0.5, 0.9), main = NULL,
                           xlab = "time", ylab = "value", ...) {
  probs <- check_plot_probs(probs)
  q <- series_quantiles(x$set, probs)
  graphics::plot(
    range(x$time), range(q), type = "n", main = main, xlab = xlab,
    ylab = ylab, ...
  )
  draw_quantile_band(x$time, q, "grey80", "black")
  invisible(x)
}

#' @rdname plot.wd_series
#' @export
plot.wd_forecast <- function(x, probs = c(0.1, 0.5, 0.9), history = NULL,
                             main = NULL, xlab = "time", ylab = "value",
                             ...) {
  probs <- check_plot_probs(probs)
  window <- forecast_history(x, probs, history)
  past <- window$past
  history <- window$history
  ahead <- series_quantiles(x$mean, probs)
  fans <- forecast_fans(x$bands, probs)
  if (is.null(main)) {
    main <- sprintf("Wasserstein AR(%d) forecasts", x$fit$order)
  }
  # Forecasts start from the last observation, so that the fan is joined.
  from <- window$last
  at <- c(from, x$time)
  graphics::plot(
    range(c(window$times, x$time)),
    range(past, ahead, unlist(fans)), type = "n", main = main, xlab = xlab,
    ylab = ylab, ...
  )
  draw_quantile_band(window$times, past, "grey80", "black")
  shades <- grDevices::colorRampPalette(c("#C6DBEF", "#6BAED6"))(
    max(length(fans), 1)
  )
  for (i in seq_along(fans)) {
    graphics::polygon(
      c(at, rev(at)),
      c(past[history, 1], fans[[i]][, 1], rev(fans[[i]][, 2]),
        past[history, 3]),
      col = shades[i], border = NA
    )
  }
  joined <- rbind(past[history, ], ahead)
  graphics::lines(at, joined[, 2], col = "#08519C", lwd = 2)
  graphics::lines(at, joined[, 1], col = "#08519C", lty = 2)
  graphics::lines(at, joined[, 3], col = "#08519C", lty = 2)
  if (length(x$bands) > 0) forecast_legend(x$level, probs, shades)
  invisible(x)
}

# The observations drawn before a forecast: the last `history` of the
# series (by default four times the horizon, at least 20), their times and
# their quantiles at `probs`.
forecast_history <- function(forecast, probs, history) {
  series <- forecast$fit$series
  n <- length(series$set)
  h <- length(forecast$mean)
  if (is.null(history)) history <- min(n, max(4 * h, 20))
  history <- min(check_count(history, "history"), n)
  shown <- (n - history + 1):n
  list(
    history = history, times = series$time[shown], last = series$time[n],
    past = series_quantiles(series$set[shown], probs)
  )
}

# Each band as its lower end at the lowest of `probs` and its upper end at
# the highest, in the reverse order of the bands (the order of drawing).
forecast_fans <- function(bands, probs) {
  lapply(rev(bands), function(b) {
    cbind(
      series_quantiles(b$lower, probs[1])[, 1],
      series_quantiles(b$upper, probs[3])[, 1]
    )
  })
}

forecast_legend <- function(level, probs, shades) {
  n_fans <- length(shades)
  graphics::legend(
    "topleft", bty = "n", cex = 0.8,
    fill = c(rev(shades), NA), border = NA,
    lty = c(rep(NA, n_fans), 1), col = c(rep(NA, n_fans), "#08519C"),
    legend = c(sprintf("%g%% band", 100 * level),
      sprintf("forecast quantiles %s", paste(probs, collapse = ", ")))
  )
}

check_plot_probs <- function(probs) {
  probs <- check_probs(probs)
  if (length(probs) != 3 || is.unsorted(probs)) {
    stop_arg(
      "probs", "must be three increasing probabilities, not ",
      describe_value(probs), ".",
      class = vector_class(probs, is.numeric, 3)
    )
  }
  probs
}

# A row per distribution, a column per probability.
series_quantiles <- function(s, probs) {
  matrix(
    unlist(lapply(unclass(s), native_quantile, probs = probs)),
    ncol = length(probs), byrow = TRUE
  )
}

draw_quantile_band <- function(time, q, fill, line) {
  graphics::polygon(
    c(time, rev(time)), c(q[, 1], rev(q[, 3])), col = fill, border = NA
  )
  graphics::lines(time, q[, 2], col = line)
}

#' Plot change points of a series of distributions
#'
#' `plot()` of a [wd_cpd()] result draws two panels: above, the series as
#' quantiles over time (shaded between the outer probabilities of `probs`,
#' a line at the middle one) with each segment's barycenter drawn at the
#' same probabilities (red lines across the segment) and the changes as
#' dashed vertical lines; below, the statistic of every split of the whole
#' series. `autoplot()` draws the upper panel with ggplot2.
#'
#' @param x,object A [wd_cpd()] result.
#' @inheritParams plot.wd_series
#' @param ... Unused.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot.
#' @examples
#' set.seed(3)
#' sd <- rep(c(1, 2), c(40, 40))
#' s <- wd_set(lapply(sd, function(v) wd_sample(rnorm(30, 0, v))))
#' cp <- wd_cpd(s)
#' plot(cp)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(cp)
#' }
#' @export
plot.wd_cpd <- function(x, probs = c(0.1, 0.5, 0.9), main = NULL,
                        xlab = "time", ylab = "value", ...) {
  probs <- check_plot_probs(probs)
  series <- x$series
  time <- series$time
  q <- series_quantiles(series$set, probs)
  centers <- series_quantiles(x$centers, probs)
  old <- graphics::par(mfrow = c(2, 1), mar = c(2.5, 4, 2, 1))
  on.exit(graphics::par(old))
  if (is.null(main)) {
    k <- length(x$changes)
    main <- sprintf("%d change%s (%s)", k, if (k == 1) "" else "s",
      if (x$method == "optimal") "optimal segmentation of Fr\u00e9chet means"
      else statistic_label(x$statistic, x$exponent))
  }
  graphics::plot(range(time), range(q, centers), type = "n", main = main,
    xlab = "", ylab = ylab)
  draw_quantile_band(time, q, "grey85", "grey30")
  seg <- x$segments
  for (i in seq_len(nrow(seg))) {
    for (j in 1:3) {
      graphics::segments(time[seg$from[i]], centers[i, j], time[seg$to[i]],
        centers[i, j], col = "firebrick", lwd = if (j == 2) 2 else 1,
        lty = if (j == 2) 1 else 2)
    }
  }
  changes_at <- change_positions(x)
  graphics::abline(v = changes_at, lty = 2, col = "firebrick")
  graphics::par(mar = c(4, 4, 1, 1))
  graphics::plot(time[-length(time)], x$path, type = "l", xlab = xlab,
    ylab = "statistic", xlim = range(time))
  graphics::abline(v = changes_at, lty = 2, col = "firebrick")
  invisible(x)
}

# Where the changes are drawn: halfway between the last time before and
# the first after.
change_positions <- function(x) {
  time <- unclass(x$series$time)
  k <- x$changes
  (time[k] + time[k + 1]) / 2
}

#' @rdname plot.wd_cpd
#' @exportS3Method ggplot2::autoplot
autoplot.wd_cpd <- function(object, probs = c(0.1, 0.5, 0.9), ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop_quorvel("autoplot() needs the ggplot2 package; install it first.",
      class = "quorvel_error_type")
  }
  probs <- check_plot_probs(probs)
  series <- object$series
  q <- series_quantiles(series$set, probs)
  band <- data.frame(time = series$time, low = q[, 1], mid = q[, 2],
    high = q[, 3])
  centers <- series_quantiles(object$centers, probs)
  seg <- object$segments
  segs <- data.frame(
    start = series$time[seg$from], end = series$time[seg$to],
    low = centers[, 1], mid = centers[, 2], high = centers[, 3]
  )
  changes <- data.frame(at = series$time[object$changes + 1L])
  ggplot2::ggplot(band, ggplot2::aes(x = !!quote(time))) +
    ggplot2::geom_ribbon(
      ggplot2::aes(ymin = !!quote(low), ymax = !!quote(high)),
      fill = "grey85"
    ) +
    ggplot2::geom_line(ggplot2::aes(y = !!quote(mid)), colour = "grey30") +
    ggplot2::geom_segment(data = segs, ggplot2::aes(x = !!quote(start),
      xend = !!quote(end), y = !!quote(mid), yend = !!quote(mid)),
      colour = "firebrick", linewidth = 1) +
    ggplot2::geom_segment(data = segs, ggplot2::aes(x = !!quote(start),
      xend = !!quote(end), y = !!quote(low), yend = !!quote(low)),
      colour = "firebrick", linetype = 2) +
    ggplot2::geom_segment(data = segs, ggplot2::aes(x = !!quote(start),
      xend = !!quote(end), y = !!quote(high), yend = !!quote(high)),
      colour = "firebrick", linetype = 2) +
    ggplot2::geom_vline(data = changes, ggplot2::aes(xintercept = !!quote(at)),
      linetype = 2, colour = "firebrick") +
    ggplot2::labs(x = "time", y = "value", title = sprintf(
      "%d change%s", nrow(changes), if (nrow(changes) == 1) "" else "s"))
}
