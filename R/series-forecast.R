#' Forecasts of a series of distributions, with bands
#'
#' `predict()` of a [wd_ar()] fit runs the recursion \eqn{\hat V_{n+k} =
#' \sum_j \phi_j \hat V_{n+k-j}} (with \eqn{\hat V_t = V_t} for observed
#' times) and returns \eqn{B + \hat V_{n+k}} for \eqn{k = 1, \dots,
#' n.ahead}: each a signed combination of the observed quantile functions,
#' formed exactly on their union grid and projected onto quantile functions
#' by [wd_combine()] (clipped to the fit's bounds).
#'
#' The bands come from `nsim` simulated futures: innovation functions of the
#' fit, drawn with replacement (and centred at their mean), are pushed
#' through the recursion from the last \eqn{p} observations, and each path's
#' \eqn{B + V} is projected onto quantile functions. At every cumulative
#' probability, the band of level \eqn{\ell} runs from the \eqn{(1 -
#' \ell)/2} to the \eqn{(1 + \ell)/2} quantile of the simulated quantile
#' functions: pointwise bands of the forecast quantile function, whose ends
#' are themselves quantile functions. They reflect the innovations, not the
#' uncertainty of the coefficients. The draws use R's random-number
#' generator, so `set.seed()` reproduces them.
#'
#' @param object A [wd_ar()] fit.
#' @param n.ahead The number of steps ahead to forecast.
#' @param level Levels of the bands, in (0, 1); `NULL` for none.
#' @param nsim The number of simulated futures for the bands.
#' @param ... Unused.
#' @return An object of class `wd_forecast`: a list with `mean` (a
#'   [wd_set] of the forecasts, named by their times), `time`, `moved` (the
#'   \eqn{W_2} distance each forecast was moved by the projection),
#'   `n.projected`, `bands` (one list per level with the `lower` and `upper`
#'   quantile functions as sets) and the fit. Methods for [print()] and
#'   [plot()], which draws a fan chart.
#' @examples
#' set.seed(2)
#' z <- stats::arima.sim(list(ar = 0.6), 80)
#' s <- wd_set(lapply(z, function(m) wd_sample(rnorm(25, m))))
#' fit <- wd_ar(s, order = 1)
#' f <- predict(fit, n.ahead = 4, nsim = 200)
#' f
#' plot(f)
#' @export
predict.wd_ar <- function(object, n.ahead = 1, level = c(0.8, 0.95),
                          nsim = 1000, ...) {
  h <- check_count(n.ahead, "n.ahead")
  if (!is.null(level)) {
    check_finite_numeric(level, "level")
    bad <- which(level <= 0 | level >= 1)
    if (length(bad) > 0) {
      stop_arg(
        "level", "must lie strictly between 0 and 1; it is ",
        describe_value(level[bad[1]]),
        " at position ", bad[1], "."
      )
    }
    nsim <- check_count(nsim, "nsim")
  }
  n <- object$n.used
  p <- object$order
  # Weights on the observed V_t of each step's forecast.
  a <- cbind(diag(n), matrix(0, n, h))
  for (k in seq_len(h)) {
    for (j in seq_len(p)) {
      a[, n + k] <- a[, n + k] + object$coefficients[j] * a[, n + k - j]
    }
  }
  times <- forecast_times(object$series, h)
  a <- a[, n + seq_len(h), drop = FALSE]
  colnames(a) <- format(times)
  forecasts <- ar_combine(object, a)
  bands <- if (!is.null(level)) forecast_bands(object, h, sort(level), nsim)
  structure(
    list(
      mean = forecasts, time = times, moved = attr(forecasts, "moved"),
      n.projected = attr(forecasts, "n.projected"), bands = bands, fit = object,
      level = if (!is.null(level)) sort(level)
    ),
    class = "wd_forecast"
  )
}

# The times after the last one of a series, one step apart.
forecast_times <- function(series, h) {
  last <- series$time[length(series$time)]
  step <- if (is.na(series$step)) 1 else series$step
  last + step * seq_len(h)
}

# Pointwise bands of simulated futures (see predict.wd_ar()).
forecast_bands <- function(fit, h, level, nsim) {
  g <- fit$grid
  p <- fit$order
  n <- fit$n.used
  e <- ar_innovations(fit)
  e <- e - rowMeans(e)
  lower <- if (is.null(fit$lower)) -Inf else fit$lower
  upper <- if (is.null(fit$upper)) Inf else fit$upper
  # The last p states of every path, newest last.
  state <- lapply(seq_len(p), function(j) {
    matrix(g$v[, n - p + j], nrow(g$v), nsim)
  })
  probs <- sort(c((1 - level) / 2, (1 + level) / 2))
  out <- lapply(level, function(l) list(level = l, lower = list(),
    upper = list()))
  for (k in seq_len(h)) {
    v <- e[, sample.int(ncol(e), nsim, replace = TRUE), drop = FALSE]
    for (j in seq_len(p)) v <- v + fit$coefficients[j] * state[[p + 1 - j]]
    if (p > 0) state <- c(state[-1], list(v))
    q <- isotonic_columns(v + g$center, g$widths)
    q[] <- pmin(pmax(q, lower), upper)
    ends <- t(apply(q, 1, stats::quantile, probs = probs, names = FALSE))
    for (i in seq_along(level)) {
      lo <- ends[, match((1 - level[i]) / 2, probs)]
      hi <- ends[, match((1 + level[i]) / 2, probs)]
      out[[i]]$lower[[k]] <- steps_distribution(cummax(lo), g$cdf)
      out[[i]]$upper[[k]] <- steps_distribution(cummax(hi), g$cdf)
    }
  }
  lapply(out, function(b) {
    b$lower <- new_wd_set(b$lower)
    b$upper <- new_wd_set(b$upper)
    b
  })
}

#' @export
print.wd_forecast <- function(x, digits = 4, ...) {
  h <- length(x$mean)
  cat(sprintf(
    "Forecasts of a Wasserstein AR(%d) series, %d step%s ahead\n",
    x$fit$order, h, if (h == 1) "" else "s"
  ))
  table <- data.frame(
    time = format(x$time), mean = vapply(x$mean, distribution_mean, 1),
    median = vapply(x$mean, function(d) native_quantile(d, 0.5), 1),
    moved = x$moved
  )
  for (b in x$bands) {
    table[[sprintf("median %g%%", 100 * b$level)]] <- sprintf(
      "[%s, %s]",
      format(signif(vapply(b$lower, function(d) native_quantile(d, 0.5), 1),
        digits)),
      format(signif(vapply(b$upper, function(d) native_quantile(d, 0.5), 1),
        digits))
    )
  }
  table$mean <- signif(table$mean, digits)
  table$median <- signif(table$median, digits)
  table$moved <- signif(table$moved, digits)
  print(table, row.names = FALSE)
  cat(sprintf(
    "Projected onto quantile functions: %d of %d\n", x$n.projected, h
  ))
  invisible(x)
}
