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
  series <- x$fit$series
  n <- length(series$set)
  h <- length(x$mean)
  if (is.null(history)) history <- min(n, max(4 * h, 20))
  history <- min(check_count(history, "history"), n)
  shown <- (n - history + 1):n
  past <- series_quantiles(series$set[shown], probs)
  ahead <- series_quantiles(x$mean, probs)
  fans <- lapply(rev(x$bands), function(b) {
    cbind(
      series_quantiles(b$lower, probs[1])[, 1],
      series_quantiles(b$upper, probs[3])[, 1]
    )
  })
  if (is.null(main)) {
    main <- sprintf("Wasserstein AR(%d) forecasts", x$fit$order)
  }
  # Forecasts start from the last observation, so that the fan is joined.
  from <- series$time[n]
  at <- c(from, x$time)
  graphics::plot(
    range(c(series$time[shown], x$time)),
    range(past, ahead, unlist(fans)), type = "n", main = main, xlab = xlab,
    ylab = ylab, ...
  )
  draw_quantile_band(series$time[shown], past, "grey80", "black")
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
  if (length(x$bands) > 0) {
    graphics::legend(
      "topleft", bty = "n", cex = 0.8,
      fill = c(rev(shades), NA), border = NA,
      lty = c(rep(NA, length(fans)), 1), col = c(rep(NA, length(fans)),
        "#08519C"),
      legend = c(sprintf("%g%% band", 100 * x$level),
        sprintf("forecast quantiles %s", paste(probs, collapse = ", ")))
    )
  }
  invisible(x)
}

check_plot_probs <- function(probs) {
  probs <- check_probs(probs)
  if (length(probs) != 3 || is.unsorted(probs)) {
    stop_arg(
      "probs", "must be three increasing probabilities, not ",
      describe_value(probs), "."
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
