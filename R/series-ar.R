#' Wasserstein autoregression of a series of distributions
#'
#' `wd_ar()` fits the Wasserstein autoregressive model of order \eqn{p}
#' (Zhang, Kokoszka and Petersen, 2022) in the tangent space at the
#' barycenter \eqn{B} of the series: with \eqn{V_t = Q_t - B},
#' \deqn{V_t = \phi_1 V_{t-1} + \dots + \phi_p V_{t-p} + \varepsilon_t,}
#' with scalar coefficients \eqn{\phi_j} and random innovation functions
#' \eqn{\varepsilon_t}. The coefficients solve the Yule--Walker equations of
#' the exact autocovariances of [wd_acf()] (no grid of quantiles: every
#' autocovariance is a sum of exact squared distances), and the order is the
#' one of least \eqn{\mathrm{AIC}(p) = n \log \hat\sigma^2_p + 2p}, where
#' \eqn{\hat\sigma^2_p} is the innovations' mean squared norm from the
#' Levinson--Durbin recursion, or the order given.
#'
#' Standard errors come from \eqn{\hat\Gamma^{-1} \hat S \hat\Gamma^{-1}
#' / n}, where \eqn{\hat S_{jk}} estimates \eqn{E \langle \varepsilon_t,
#' V_{t-j} \rangle \langle \varepsilon_t, V_{t-k} \rangle =
#' \mathrm{tr}(C_\varepsilon C_V(j-k))} by averaging over every innovation
#' and every time: for a scalar series this is the familiar
#' \eqn{\sigma^2 \Gamma^{-1}/n}, which for innovations that are functions
#' with several components is too wide (by about \eqn{\sqrt 2} for two
#' equal components). Neither depends on the roots of \eqn{1 - \phi_1 z -
#' \dots - \phi_p z^p}, real or complex. The
#' roots and their moduli are reported (all moduli above 1 for a stationary
#' fit). `correct = TRUE` uses the split-sample lag 0 of [wd_acf()], which
#' removes the bias towards 0 that the sampling noise of small samples
#' gives the coefficients: use it to estimate the dynamics of the
#' underlying distributions. To forecast from the observed, noisy
#' distributions the plain fit is as good or slightly better (its
#' shrunken coefficients weigh the noise of the last observations; with 10
#' observations per distribution, `bench/series.R` found a bias of -0.10
#' plain and -0.03 corrected for a true 0.6, at the same forecast error).
#'
#' Fitted values and forecasts are signed combinations of the observed
#' quantile functions, formed on their union grid and projected back onto
#' quantile functions by [wd_combine()] (and clipped to the bounds); the
#' number that had to be projected is reported. See [predict.wd_ar()] for
#' forecasts and their bands.
#'
#' @param x A regular [wd_series], or a [wd_set] taken as equally spaced in
#'   its order.
#' @param order `NULL` to choose the order by AIC among `0:order.max`, or the
#'   order to fit.
#' @param order.max The largest order considered: by default \eqn{\min(n -
#'   1, 10 \log_{10} n)}, and at most \eqn{n - 2}.
#' @param correct `TRUE` to correct the lag-0 autocovariance for the
#'   sampling noise within each distribution (see [wd_acf()]); needs
#'   unweighted samples.
#' @param lower,upper `NULL`, or bounds of the support that fitted and
#'   forecast quantile functions are clipped to.
#' @return An object of class `wd_ar` with `order`, `coefficients`, `se`
#'   (standard errors), `vcov`, `aic` (by order, differences from the least),
#'   `sigma2` (mean squared norm of the innovations), `roots`, `acf` (the
#'   [wd_acf()] used), `center` (the barycenter) and the series; methods for
#'   [print()], [summary()], [coef()], [vcov()], [fitted()], [residuals()]
#'   and [predict()].
#' @references Zhang, C., Kokoszka, P. and Petersen, A. (2022). Wasserstein
#'   autoregressive models for density time series. *Journal of Time Series
#'   Analysis*, 43(1), 30--52.
#' @seealso [predict.wd_ar()], [wd_acf()], [wd_combine()].
#' @examples
#' set.seed(2)
#' z <- stats::arima.sim(list(ar = 0.6), 80)
#' s <- wd_set(lapply(z, function(m) wd_sample(rnorm(25, m))))
#' fit <- wd_ar(wd_series(s, as.Date("2024-01-01") + 0:79))
#' fit
#' summary(fit)
#' f <- predict(fit, n.ahead = 5)
#' f
#' plot(f)
#' @export
wd_ar <- function(x, order = NULL, order.max = NULL, correct = FALSE,
                  lower = NULL, upper = NULL) {
  call <- match.call()
  series <- series_parts(x, "x", regular = TRUE)
  check_flag(correct, "correct")
  bounds <- check_bounds(lower, upper)
  s <- series$set
  n <- length(s)
  if (n < 3) stop_arg("x", "must hold at least 3 distributions; it has ", n,
    ".", class = "quorvel_error_size")
  check_support_within(s, bounds)
  orders <- ar_orders(order, order.max, n)
  order <- orders$order
  order.max <- orders$order.max
  g <- series_gram(s)
  acf <- acf_from_gram(g, order.max, if (correct) split_lag0(s))
  gamma <- acf$autocovariance
  if (correct) gamma[1] <- acf$lag0[["split"]]
  fits <- yule_walker_path(gamma, order.max)
  aic <- n * log(fits$sigma2) + 2 * (0:order.max)
  p <- if (is.null(order)) which.min(aic) - 1L else order
  if (!is.finite(aic[p + 1])) {
    stop_arg(
      "x", "has autocovariances that are not positive definite at order ", p,
      if (correct) {
        paste(
          " after the split-sample correction (too few observations",
          "per distribution)"
        )
      }, "."
    )
  }
  phi <- fits$phi[[p + 1]]
  names(phi) <- if (p > 0) paste0("phi", seq_len(p)) else character()
  fit <- structure(
    list(
      call = call, order = p, coefficients = phi, aic = aic - min(aic),
      sigma2 = fits$sigma2[p + 1], acf = acf, gamma = gamma,
      center = g$center, series = series, lower = bounds$lower,
      upper = bounds$upper, n.used = n, correct = correct,
      roots = if (p > 0) polyroot(c(1, -phi)) else complex()
    ),
    class = "wd_ar"
  )
  fit$grid <- ar_grid(fit)
  fit$vcov <- ar_sandwich(fit)
  fit$se <- sqrt(pmax(diag(fit$vcov), 0))
  names(fit$se) <- names(phi)
  fit
}

# The order asked for, if any, and the largest order fitted: by default
# 10 log10(n), never beyond n - 2, and at least the order asked for.
ar_orders <- function(order, order.max, n) {
  order.max <- if (is.null(order.max)) {
    min(n - 2L, floor(10 * log10(n)))
  } else {
    min(check_lag_max(order.max, n, "order.max"), n - 2L)
  }
  if (!is.null(order)) {
    order <- check_lag_max(order, n, "order")
    if (order > n - 2) {
      stop_arg("order", "must be at most n - 2 (", n - 2, "); it is ",
        describe_value(order), ".")
    }
    order.max <- max(order.max, order)
  }
  list(order = order, order.max = order.max)
}

# Yule-Walker fits of every order from 0 to `order.max` by the
# Levinson-Durbin recursion: the coefficients and the innovations' mean
# squared norm (Inf once the autocovariances stop being positive definite).
yule_walker_path <- function(gamma, order.max) {
  phi <- list(numeric())
  sigma2 <- gamma[1]
  current <- numeric()
  v <- gamma[1]
  for (p in seq_len(order.max)) {
    if (!(v > 0)) {
      phi[[p + 1]] <- rep(NA_real_, p)
      sigma2[p + 1] <- Inf
      next
    }
    k <- (gamma[p + 1] - sum(current * gamma[p:2][seq_along(current)])) / v
    current <- c(current - k * rev(current), k)
    v <- v * (1 - k^2)
    phi[[p + 1]] <- current
    sigma2[p + 1] <- if (v > 0 && abs(k) < 1) v else Inf
  }
  if (!(sigma2[1] > 0)) sigma2[1] <- Inf
  list(phi = phi, sigma2 = sigma2)
}

# The series on its union grid: the cell widths, the barycenter's values
# and V_t = Q_t - B, one column per time, each cell one exact difference.
ar_grid <- function(fit) {
  lists <- set_lists(fit$series$set)
  center <- native_barycenter(NULL, rep(1 / length(lists$x), length(lists$x)),
    lists)
  values <- grid_values(lists, center$cdf)
  list(
    cdf = center$cdf, widths = diff(c(0, center$cdf)), center = center$x,
    v = values - center$x
  )
}

# The innovation functions e_t = V_t - sum_j phi_j V_{t-j}, t = p + 1 .. n.
ar_innovations <- function(fit) {
  p <- fit$order
  v <- fit$grid$v
  n <- ncol(v)
  e <- v[, (p + 1):n, drop = FALSE]
  for (j in seq_len(p)) {
    e <- e - fit$coefficients[j] * v[, (p + 1 - j):(n - j), drop = FALSE]
  }
  e
}

# The covariance of the Yule-Walker coefficients (see wd_ar()):
# Gamma^-1 S Gamma^-1 / n with S_jk = E <e, V_{t-j}> <e, V_{t-k}> =
# tr(C_e C_V(j - k)) for innovations independent of the past, estimated by
# averaging <e_s, V_t> <e_s, V_{t + |j - k|}> over every innovation s and
# every t: for a scalar series it is sigma^2 Gamma exactly.
ar_sandwich <- function(fit) {
  p <- fit$order
  if (p == 0) {
    return(matrix(0, 0, 0))
  }
  e <- ar_innovations(fit)
  v <- fit$grid$v
  n <- ncol(v)
  cross <- crossprod(e, fit$grid$widths * v)
  lagged <- vapply(0:(p - 1), function(h) {
    sum(cross[, seq_len(n - h)] * cross[, seq_len(n - h) + h]) / n
  }, numeric(1)) / nrow(cross)
  s_hat <- stats::toeplitz(lagged)
  gamma_inv <- solve(stats::toeplitz(fit$gamma[seq_len(p)]))
  out <- gamma_inv %*% s_hat %*% gamma_inv / n
  dimnames(out) <- list(names(fit$coefficients), names(fit$coefficients))
  out
}

#' Methods for Wasserstein autoregression fits
#'
#' `fitted()` gives the one-step predictions \eqn{B + \sum_j \phi_j
#' V_{t-j}} of the times \eqn{p + 1, \dots, n}, projected onto quantile
#' functions (attribute `n.projected`); `residuals()` the innovations'
#' \eqn{W_2} norms, their squares, or the innovation functions themselves
#' on the union grid (`type = "function"`: a matrix with a row per cell,
#' with the grid's cumulative probabilities as attribute `cdf`).
#'
#' @param object,x A [wd_ar()] fit.
#' @param type What `residuals()` returns.
#' @param ... Unused.
#' @return See Description.
#' @examples
#' set.seed(4)
#' z <- stats::arima.sim(list(ar = c(0.8, -0.4)), 60)
#' s <- wd_set(lapply(z, function(m) wd_sample(rnorm(15, m))))
#' fit <- wd_ar(s, order = 2)
#' coef(fit)
#' summary(fit)
#' head(residuals(fit))
#' fitted(fit)
#' @name wd_ar-methods
NULL

#' @rdname wd_ar-methods
#' @export
print.wd_ar <- function(x, ...) {
  cat("Wasserstein autoregression (2-Wasserstein tangent space)\n\n")
  cat(sprintf(
    "%s distributions, order %d (%s)%s\n", count_label(x$n.used), x$order,
    if (is.null(x$call$order)) "chosen by AIC" else "given",
    if (x$correct) ", lag 0 corrected for sampling noise" else ""
  ))
  if (x$order > 0) {
    cat("\nCoefficients:\n")
    print(rbind(estimate = x$coefficients, s.e. = x$se), digits = 4)
  }
  cat(sprintf(
    "\nInnovation mean squared norm: %s\n", format(signif(x$sigma2, 4))
  ))
  invisible(x)
}

#' @rdname wd_ar-methods
#' @export
summary.wd_ar <- function(object, ...) {
  z <- object$coefficients / object$se
  table <- cbind(
    Estimate = object$coefficients, `Std. Error` = object$se,
    `z value` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z))
  )
  structure(
    list(
      object = object, coefficients = table,
      roots = data.frame(
        root = format(object$roots, digits = 4),
        modulus = Mod(object$roots)
      ),
      residuals = residuals(object)
    ),
    class = "summary.wd_ar"
  )
}

#' @export
print.summary.wd_ar <- function(x, ...) {
  fit <- x$object
  print(fit)
  cat("\nInnovation norms W2(e_t, 0):\n")
  q <- stats::quantile(x$residuals, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  print(stats::setNames(signif(q, 4), c("Min", "1Q", "Median", "3Q", "Max")))
  if (fit$order > 0) {
    cat("\nCoefficients:\n")
    stats::printCoefmat(x$coefficients, digits = 4)
    cat("\nRoots of 1 - phi_1 z - ... - phi_p z^p:\n")
    print(x$roots, row.names = FALSE, digits = 4)
    cat(if (all(x$roots$modulus > 1)) "All outside the unit circle:" else
      "Not all outside the unit circle:", "the fit is",
      if (all(x$roots$modulus > 1)) "stationary.\n" else "not stationary.\n")
  }
  cat("\nAIC by order, less the least:\n")
  print(stats::setNames(round(fit$aic, 2), 0:(length(fit$aic) - 1)))
  invisible(x)
}

#' @rdname wd_ar-methods
#' @export
coef.wd_ar <- function(object, ...) object$coefficients

#' @rdname wd_ar-methods
#' @importFrom stats vcov
#' @export
vcov.wd_ar <- function(object, ...) object$vcov

#' @rdname wd_ar-methods
#' @export
residuals.wd_ar <- function(object, type = c("distance", "squared",
                                               "function"), ...) {
  type <- check_choice(type, c("distance", "squared", "function"), "type")
  e <- ar_innovations(object)
  times <- names(object$series$set)[(object$order + 1):object$n.used]
  if (type == "function") {
    colnames(e) <- times
    attr(e, "cdf") <- object$grid$cdf
    return(e)
  }
  sq <- colSums(object$grid$widths * e^2)
  stats::setNames(if (type == "squared") sq else sqrt(sq), times)
}

#' @rdname wd_ar-methods
#' @export
fitted.wd_ar <- function(object, ...) {
  p <- object$order
  n <- object$n.used
  times <- (p + 1):n
  w <- matrix(0, n, length(times), dimnames = list(NULL,
    names(object$series$set)[times]))
  for (j in seq_len(p)) w[cbind(times - j, seq_along(times))] <- object$coefficients[j]
  ar_combine(object, w)
}

# The combinations B + sum_t a_t V_t for the columns of `a` (weights on the
# V_t), as quantile functions: their weights on the Q_t are a_t plus (1 -
# sum a) / n each, since B is the mean of the Q_t.
ar_combine <- function(fit, a) {
  n <- fit$n.used
  w <- a + rep((1 - colSums(a)) / n, each = n)
  out <- wd_combine(fit$series$set, w, lower = fit$lower, upper = fit$upper)
  attr(out, "n.projected") <- sum(attr(out, "projected"))
  out
}
