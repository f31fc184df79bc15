#' Autocovariances and autocorrelations of a series of distributions
#'
#' `wd_acf()` measures how a series of distributions depends on its own
#' past, in the tangent space at its barycenter \eqn{B}: with \eqn{V_t = Q_t
#' - B}, the autocovariance at lag \eqn{h} is \eqn{\gamma(h) = \frac1n
#' \sum_{t=1}^{n-h} \langle V_t, V_{t+h} \rangle} and the autocorrelation
#' \eqn{\rho(h) = \gamma(h) / \gamma(0)} (Zhang, Kokoszka and Petersen,
#' 2022). Every inner product is taken from exact squared distances,
#' \eqn{\langle V_s, V_t \rangle = (W_2^2(Q_s, B) + W_2^2(Q_t, B) -
#' W_2^2(Q_s, Q_t)) / 2}, so nothing cancels, however far the series lies
#' from 0.
#'
#' When each distribution is a sample, its sampling noise adds to
#' \eqn{\gamma(0)} (a distribution is correlated with its own noise) but not
#' to the other lags, so autocorrelations and autoregression coefficients
#' are biased towards 0, the more so the fewer observations each
#' distribution has. `correct = TRUE` replaces \eqn{\gamma(0)} by
#' \eqn{\frac1n \sum_t \langle Q^a_t - B^a, Q^b_t - B^b \rangle}, where
#' \eqn{Q^a_t, Q^b_t} are the empirical quantile functions of two random
#' halves of the observations of distribution \eqn{t} and \eqn{B^a, B^b}
#' the barycenters of the two half-series: the noises of the halves are
#' independent, so the cross product keeps the signal only (each half
#' centred at its own barycenter, so that the shape bias of small samples,
#' common to every \eqn{t}, drops out too). The halves are
#' drawn with R's random-number generator, so `set.seed()` reproduces
#' them. This needs the observations: it is available for distributions
#' built by [wd_sample()] (or [wd_data()]) without observation weights and
#' with at least two observations, and refused otherwise (weighted samples,
#' histograms, quantile tables, barycenters), naming the first object at
#' fault.
#'
#' @param x A [wd_series], or a [wd_set] taken as equally spaced in its
#'   order.
#' @param lag.max The largest lag; by default \eqn{10 \log_{10} n}, as for
#'   [stats::acf()], and at most \eqn{n - 1}.
#' @param correct `TRUE` to correct \eqn{\gamma(0)} for the sampling noise
#'   by the split-sample estimate (see Details).
#' @param plot `TRUE` to draw the autocorrelations as well.
#' @return An object of class `c("wd_acf", "acf")`, whose `acf` holds the
#'   autocorrelations (as in [stats::acf()]), with `autocovariance` (the
#'   \eqn{\gamma(h)}), `lag0` (the plain and, if corrected, the split-sample
#'   \eqn{\gamma(0)}), `corrected`, and `band`, the half-width of the 95%
#'   band of \eqn{\rho(h)} for a series without dependence,
#'   \eqn{1.96 \|C\|_{HS} / (\mathrm{tr}(C) \sqrt n)} for the sample
#'   covariance operator \eqn{C} (at most \eqn{1.96/\sqrt n}, the scalar
#'   band). Methods for [print()] and [plot()].
#' @references Zhang, C., Kokoszka, P. and Petersen, A. (2022). Wasserstein
#'   autoregressive models for density time series. *Journal of Time Series
#'   Analysis*, 43(1), 30--52.
#' @seealso [wd_ar()], [wd_series()].
#' @examples
#' set.seed(1)
#' z <- stats::arima.sim(list(ar = 0.7), 60)
#' s <- wd_set(lapply(z, function(m) wd_sample(rnorm(20, m))))
#' wd_acf(s, lag.max = 5)
#' wd_acf(s, lag.max = 5, correct = TRUE)
#' plot(wd_acf(s))
#' @export
wd_acf <- function(x, lag.max = NULL, correct = FALSE, plot = FALSE) {
  series <- series_parts(x, "x", regular = TRUE)
  check_flag(correct, "correct")
  check_flag(plot, "plot")
  s <- series$set
  n <- length(s)
  if (n < 2) stop_arg("x", "must hold at least 2 distributions; it has ", n,
    ".", class = "quorvel_error_size")
  lag.max <- check_lag_max(lag.max, n)
  g <- series_gram(s)
  out <- acf_from_gram(g, lag.max, if (correct) split_lag0(s))
  out$series <- deparse1(substitute(x))
  if (plot) {
    graphics::plot(out)
    return(invisible(out))
  }
  out
}

check_lag_max <- function(lag.max, n, arg = "lag.max") {
  if (is.null(lag.max)) {
    return(as.integer(min(n - 1, floor(10 * log10(n)))))
  }
  ok <- is.numeric(lag.max) && length(lag.max) == 1 && !is.na(lag.max) &&
    lag.max >= 0 && lag.max == round(lag.max)
  if (!ok) {
    stop_arg(
      arg, "must be a single non-negative whole number, not ",
      describe_value(lag.max), ".",
      class = scalar_class(lag.max, is.numeric)
    )
  }
  as.integer(min(lag.max, n - 1))
}

# The exact centred Gram matrix of a set, K[s, t] = <Q_s - B, Q_t - B>, from
# the squared distances among the distributions and to their barycenter B
# (polarised_gram() of the principal components), with the barycenter and
# those distances.
series_gram <- function(s) {
  spread <- barycenter_spread(s)
  list(
    gram = polarised_gram(list(s), spread$distances, 1),
    center = spread$center, to_center = spread$distances
  )
}

# Autocovariances from the centred Gram matrix: the sums of its
# sub-diagonals, over n. `lag0` replaces the lag-0 term in the correlations.
acf_from_gram <- function(g, lag.max, lag0 = NULL) {
  k <- g$gram
  n <- nrow(k)
  gamma <- vapply(0:lag.max, function(h) {
    sum(k[cbind(seq_len(n - h), seq_len(n - h) + h)]) / n
  }, numeric(1))
  base <- if (is.null(lag0)) gamma[1] else lag0
  rho <- if (base > 0) gamma / base else rep(NA_real_, length(gamma))
  rho[1] <- if (base > 0) 1 else NA_real_
  # Var(rho(h)) ~ tr(C^2) / (n tr(C)^2) without dependence, with C the
  # sample covariance operator, whose eigenvalues are those of K / n.
  band <- stats::qnorm(0.975) * sqrt(sum(k^2)) / n /
    max(sum(diag(k)) / n, .Machine$double.xmin) / sqrt(n)
  structure(
    list(
      acf = array(rho, c(lag.max + 1L, 1L, 1L)), type = "correlation",
      n.used = n, lag = array(0:lag.max, c(lag.max + 1L, 1L, 1L)),
      series = "x", snames = NULL, autocovariance = gamma,
      lag0 = c(plain = gamma[1], split = if (is.null(lag0)) NA_real_ else
        lag0),
      corrected = !is.null(lag0), band = band
    ),
    class = c("wd_acf", "acf")
  )
}

# The split-sample lag-0 autocovariance: (1 / n) sum_t <Q^a_t - B^a, Q^b_t -
# B^b> for two random halves a, b of each distribution's observations, B^a
# and B^b the barycenters of the halves. Centring each half at its own
# barycenter removes what the halves share beyond the signal (the bias of a
# small sample's quantile function, the same at every t). Each inner product
# comes from four exact squared distances: 2 <X - P, Y - R> = W(X, R) +
# W(Y, P) - W(X, Y) - W(P, R).
split_lag0 <- function(s) {
  halves <- split_halves(s)
  a <- new_wd_set(lapply(halves, `[[`, "a"))
  b <- new_wd_set(lapply(halves, `[[`, "b"))
  centre_a <- barycenter_spread(a)$center
  centre_b <- barycenter_spread(b)$center
  to_b <- native_dist_to_protos(list(a), list(new_wd_set(list(centre_b))), 1)
  to_a <- native_dist_to_protos(list(b), list(new_wd_set(list(centre_a))), 1)
  pairs <- vapply(seq_along(s), function(t) native_sq(a[[t]], b[[t]]), 1)
  mean((to_b[, 1] + to_a[, 1] - pairs - native_sq(centre_a, centre_b)) / 2)
}

# Two random halves (sizes floor(n / 2) and the rest) of the observations
# of every distribution of a set, as samples.
split_halves <- function(s) {
  items <- unclass(s)
  labels <- names(s)
  if (is.null(labels)) labels <- as.character(seq_along(items))
  lapply(seq_along(items), function(t) {
    obs <- sample_observations(items[[t]], labels[t])
    idx <- sample.int(length(obs))
    m <- length(obs) %/% 2
    list(
      a = checked_sample(obs[idx[seq_len(m)]]),
      b = checked_sample(obs[idx[-seq_len(m)]])
    )
  })
}

# The observations behind an unweighted sample: each support point repeated
# its mass times the count. NULL with a reason when there are none.
sample_observations <- function(d, label) {
  n <- count_field(d, "nobs")
  why <- if (!is.na(count_field(d, "weight"))) {
    "is a weighted sample"
  } else if (is.na(n)) {
    "has no observation count (it is not a sample)"
  } else if (n < 2) {
    "has fewer than 2 observations"
  }
  counts <- if (is.null(why)) point_masses(d) * n
  if (is.null(why) && any(abs(counts - round(counts)) > 1e-6 * n)) {
    why <- "has masses that are not whole counts of its observations"
  }
  if (!is.null(why)) {
    stop_arg(
      "correct", "needs every distribution to be an unweighted sample; ",
      sprintf("object \"%s\" ", label), why, "."
    )
  }
  rep.int(d$x, round(counts))
}

#' @export
print.wd_acf <- function(x, digits = 3, ...) {
  cat(sprintf(
    "Autocorrelations of a series of %s distributions (2-Wasserstein)\n",
    count_label(x$n.used)
  ))
  if (x$corrected) {
    cat(sprintf(
      "lag 0 corrected for sampling noise: %s (split halves) for %s\n",
      format(signif(x$lag0[["split"]], digits)),
      format(signif(x$lag0[["plain"]], digits))
    ))
  }
  table <- data.frame(
    lag = drop(x$lag), autocovariance = signif(x$autocovariance, digits),
    autocorrelation = round(drop(x$acf), digits)
  )
  print(table, row.names = FALSE)
  cat(sprintf("95%% band without dependence: +/- %s\n",
    format(signif(x$band, digits))))
  invisible(x)
}

#' @export
plot.wd_acf <- function(x, main = NULL, ...) {
  lag <- drop(x$lag)
  rho <- drop(x$acf)
  if (is.null(main)) {
    main <- if (x$corrected) "Autocorrelation (lag 0 corrected)" else
      "Autocorrelation"
  }
  graphics::plot(
    lag, rho, type = "h", ylim = range(c(rho, -x$band, x$band, 0), 1,
      na.rm = TRUE),
    xlab = "Lag", ylab = "ACF", main = main, ...
  )
  graphics::abline(h = 0)
  graphics::abline(h = c(-1, 1) * x$band, lty = 2, col = "blue")
  invisible(x)
}
