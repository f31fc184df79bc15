# ggplot2 versions of the series' pictures (plot-series.R): the same
# quantiles of every distribution, the forecasts and the fan of their bands.

#' Plot a Wasserstein autoregression, its forecasts or autocorrelations
#' with ggplot2
#'
#' `autoplot()` of a [wd_ar()] fit draws its series as [plot.wd_series()]
#' does: the band between the outer probabilities of `probs` shaded, the
#' middle one as a line. `autoplot()` of forecasts ([predict.wd_ar()]) is the
#' fan chart of [plot.wd_forecast()]: the last `history` observed times, the
#' forecasts' quantiles as blue lines (the middle one solid) and, for each
#' level, a band from the lower quantile function at the smallest
#' probability to the upper one at the largest, darker for lower levels.
#' `autoplot()` of a [wd_acf()] result draws the autocorrelation by lag as
#' bars, with the dashed band of no dependence that `plot()` draws.
#'
#' @param object A [wd_ar()] fit, forecasts from [predict.wd_ar()] or a
#'   [wd_acf()] result.
#' @inheritParams plot.wd_forecast
#' @param ... Unused.
#' @return A ggplot.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   set.seed(2)
#'   z <- stats::arima.sim(list(ar = 0.7), 60)
#'   s <- wd_set(lapply(z, function(m) wd_sample(rnorm(25, m))))
#'   x <- wd_series(s, as.Date("2024-01-01") + 0:59)
#'   fit <- wd_ar(x)
#'   ggplot2::autoplot(fit)
#'   ggplot2::autoplot(predict(fit, n.ahead = 8, nsim = 200), history = 30)
#'   ggplot2::autoplot(wd_acf(x))
#' }
#' @name autoplot.wd_ar
#' @exportS3Method ggplot2::autoplot
autoplot.wd_ar <- function(object, probs = c(0.1, 0.5, 0.9), ...) {
  needs_ggplot2()
  probs <- check_plot_probs(probs)
  series <- object$series
  band <- series_band(series$time, series_quantiles(series$set, probs))
  gg_quantile_band(band) +
    ggplot2::labs(x = "time", y = "value",
      title = sprintf("Wasserstein AR(%d) fit", object$order))
}

#' @rdname autoplot.wd_ar
#' @exportS3Method ggplot2::autoplot
autoplot.wd_forecast <- function(object, probs = c(0.1, 0.5, 0.9),
                                 history = NULL, ...) {
  needs_ggplot2()
  probs <- check_plot_probs(probs)
  window <- forecast_history(object, probs, history)
  past <- window$past
  history <- window$history
  # Forecasts start from the last observation, so that the fan is joined.
  at <- c(window$last, object$time)
  ahead <- series_band(
    at, rbind(past[history, ], series_quantiles(object$mean, probs))
  )
  fans <- do.call(rbind, lapply(seq_along(object$bands), function(i) {
    b <- object$bands[[i]]
    data.frame(
      time = at, level = sprintf("%g%% band", 100 * object$level[i]),
      low = c(past[history, 1], series_quantiles(b$lower, probs[1])[, 1]),
      high = c(past[history, 3], series_quantiles(b$upper, probs[3])[, 1])
    )
  }))
  p <- gg_quantile_band(series_band(window$times, past))
  if (!is.null(fans)) {
    # Wider bands first, so that the narrower ones lie on top.
    fans$level <- factor(fans$level, levels = rev(unique(fans$level)))
    shades <- grDevices::colorRampPalette(c("#C6DBEF", "#6BAED6"))(
      nlevels(fans$level)
    )
    p <- p +
      ggplot2::geom_ribbon(data = fans, ggplot2::aes(x = !!quote(time),
        ymin = !!quote(low), ymax = !!quote(high), fill = !!quote(level))) +
      ggplot2::scale_fill_manual(values = stats::setNames(shades,
        levels(fans$level)), name = NULL)
  }
  p +
    ggplot2::geom_line(data = ahead, ggplot2::aes(y = !!quote(mid)),
      colour = "#08519C", linewidth = 1) +
    ggplot2::geom_line(data = ahead, ggplot2::aes(y = !!quote(low)),
      colour = "#08519C", linetype = 2) +
    ggplot2::geom_line(data = ahead, ggplot2::aes(y = !!quote(high)),
      colour = "#08519C", linetype = 2) +
    ggplot2::labs(x = "time", y = "value",
      title = sprintf("Wasserstein AR(%d) forecasts", object$fit$order))
}

#' @rdname autoplot.wd_ar
#' @exportS3Method ggplot2::autoplot
autoplot.wd_acf <- function(object, ...) {
  needs_ggplot2()
  bars <- data.frame(lag = drop(object$lag), acf = drop(object$acf))
  main <- if (object$corrected) "Autocorrelation (lag 0 corrected)" else
    "Autocorrelation"
  ggplot2::ggplot(bars, ggplot2::aes(x = !!quote(lag), y = !!quote(acf))) +
    ggplot2::geom_hline(yintercept = 0) +
    ggplot2::geom_segment(ggplot2::aes(xend = !!quote(lag), yend = 0)) +
    ggplot2::geom_hline(yintercept = c(-1, 1) * object$band, linetype = 2,
      colour = "blue") +
    ggplot2::labs(x = "Lag", y = "ACF", title = main)
}

series_band <- function(time, q) {
  data.frame(time = time, low = q[, 1], mid = q[, 2], high = q[, 3])
}

gg_quantile_band <- function(band) {
  ggplot2::ggplot(band, ggplot2::aes(x = !!quote(time))) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = !!quote(low),
      ymax = !!quote(high)), fill = "grey80") +
    ggplot2::geom_line(ggplot2::aes(y = !!quote(mid)), colour = "black")
}
