#' Confidence bands for fitted distributions
#'
#' Simultaneous confidence bands for the conditional Fréchet mean of a
#' regression at given covariates: functions \eqn{L \le U} such that, with
#' probability about `level`, the true conditional quantile function lies
#' between them at every level \eqn{t}. Each band is a band of quantile
#' functions: both ends are non-decreasing (each end is tightened to the
#' nearest non-decreasing bound, which no quantile function inside the band
#' crosses) and clipped to the fit's bounds.
#'
#' * `method = "pld"` (global fits of [wd_freg()] only) is the band of
#'   Petersen, Liu and Divani (2021). The least-squares fit \eqn{\tilde
#'   Q_x = \sum_i s_i(x) Q_i} has the error \eqn{\sum_i s_i(x) \varepsilon_i},
#'   whose covariance is estimated from the residual step functions
#'   \eqn{r_i = Q_i - \hat Q_i}, each divided by \eqn{1 - h_{ii}}, with
#'   \eqn{h_{ii}} its leverage in the linear model (the jackknife's scaling,
#'   which keeps the coverage near the nominal level from about 50 objects):
#'   \eqn{\hat C_x(s, t) = \sum_i s_i(x)^2 r_i(s) r_i(t)}.
#'   All of it lives on the union grid, so the covariance is exact. The
#'   critical value is the `level` quantile of \eqn{\sup_t |Z(t)| / \hat
#'   C_x(t, t)^{1/2}} over the cells of the grid for the Gaussian process
#'   \eqn{Z(t) = \sum_i s_i(x) r_i(t) \xi_i}, \eqn{\xi_i} independent
#'   standard normal, whose covariance is \eqn{\hat C_x} exactly (its
#'   Karhunen-Loeve expansion is the spectral decomposition of the residual
#'   Gram matrix weighted by \eqn{s_i(x)}), from `nsim` draws, each divided
#'   by an independent \eqn{(\chi^2_\nu / \nu)^{1/2}} for the error of
#'   \eqn{\hat C_x} as in the wild band below (`correct_df = FALSE` leaves
#'   it out, for the published band, which under-covers near the edge of the
#'   covariates with few objects). The band is \eqn{\tilde Q_x \pm q \hat
#'   C_x(t, t)^{1/2}}.
#' * `method = "wild"` (global and local fits; the default for a local fit)
#'   is a wild bootstrap with the covariates held fixed. Any of these fits
#'   before its projection is a linear smoother \eqn{\tilde Q_x = \sum_i
#'   \ell_i(x) Q_i}; each draw perturbs every object by its residual step
#'   function \eqn{r_i = Q_i - \hat Q_i} divided by \eqn{1 - \ell_i(X_i)}
#'   (as above) times an independent standard normal multiplier, and refits
#'   exactly (the same weights, the same projection). The statistic is
#'   \eqn{\sup_t |\hat Q^*_x(t) - \hat Q_x(t)| / \hat\sigma_x(t)} over the
#'   cells of the grid, with \eqn{\hat\sigma_x(t)^2 = \sum_i \ell_i(x)^2
#'   r_i(t)^2} the exact variance of the unprojected refit, divided by an
#'   independent \eqn{(\chi^2_\nu / \nu)^{1/2}} with \eqn{\nu = (\sum_i
#'   \ell_i(x)^2)^2 / \sum_i \ell_i(x)^4} (Satterthwaite's degrees of
#'   freedom of \eqn{\hat\sigma_x^2} for equal error variances): where the
#'   kernel's weight rests on few objects, at the edge of the covariates
#'   above all, \eqn{\hat\sigma_x} is itself uncertain and the studentized
#'   error has the heavier tail of a t (`correct_df = FALSE` leaves the
#'   division out). The band is \eqn{\hat Q_x \pm q \hat\sigma_x}.
#' * `method = "bootstrap"` (global and local fits) resamples the objects
#'   `nboot` times, refits each resample exactly (the same weights formula
#'   with the objects' multiplicities as case weights, the same projection;
#'   a local fit keeps its kernel and bandwidth), and takes the sup-t
#'   statistic \eqn{\sup_t |\hat Q^*_x(t) - \hat Q_x(t)| / \hat\sigma(t)}
#'   over the cells of the union grid, with \eqn{\hat\sigma} the bootstrap
#'   standard deviation; the band is \eqn{\hat Q_x \pm q \hat\sigma
#'   \sqrt{n / (n - \nu)}}, where \eqn{\nu} is the fit's effective number
#'   of parameters (the trace of its hat matrix: \eqn{p + 1} for a global
#'   fit), the factor that resampling the objects leaves out of the
#'   residuals' variance.
#'   Resamples whose fit is undefined at a target (a singular design) are
#'   drawn again.
#'
#' All three use random numbers, drawn from R's generator: `set.seed()`
#' makes them reproducible.
#'
#' What a band covers. A global fit's band covers the conditional Fréchet
#' mean when it is linear in the covariates. For a local fit, `bias` says
#' which target:
#' * `bias = "none"` (and every `method = "bootstrap"` band) is a band
#'   around the fit for the local-linear target at the fit's kernel and
#'   bandwidth: the projection of \eqn{\sum_i \ell_i(x) E(Q_i \mid X_i)},
#'   which is the conditional Fréchet mean wherever that mean is linear in
#'   the covariates within the kernel's reach. Where the mean curves, the
#'   target is smoothed: at the bandwidth that cross-validation chooses the
#'   smoothing bias is of the order of the band's own width, and the band
#'   misses the mean itself more often than `level` says.
#' * `bias = "corrected"` (the default for `"wild"`) is the robust
#'   bias-corrected band of Calonico, Cattaneo and Farrell (2018) for the
#'   conditional Fréchet mean: the smoothing bias of the local-linear fit is
#'   estimated by a local-quadratic fit at the same kernel and bandwidth
#'   and subtracted, which makes the band's centre the local-quadratic fit
#'   (projected and clipped like the fit, and given as `fit`), and the band
#'   is studentized by the variance of that corrected estimate, not of the
#'   local-linear one, so that the estimated bias's own noise is in the
#'   band. The residuals are still the fit's. This needs \eqn{1 + p + p(p +
#'   1)/2} objects of positive weight at each target (\eqn{p} covariates).
#'
#' Both keep the kernel and the bandwidth that cross-validation chose for
#' the data, as if they had been fixed. On the data of `bench/bands.R` that
#' costs no coverage: on the same data sets, the default band of fits with
#' the kernel and bandwidth fixed at the usual choice covered within 1.3
#' points of the band of fits that chose them (at most 0.5 points less),
#' and is narrower: a small bandwidth chosen now and then widens the band
#' more than a large one narrows it.
#'
#' Coverage. On 1,000 simulated data sets a cell (`bench/bands.R`: objects
#' whose conditional Fréchet mean is linear, quadratic or a sine in one
#' covariate, bands at the middle of the covariate's range and near its
#' edge, 50, 100 and 200 objects, the kernel and bandwidth chosen by
#' cross-validation), the default local band covered the conditional mean
#' at every level in 93.5-96.8% of the data sets for a nominal 95%,
#' in every cell; the wild band with `bias = "none"` covered the mean
#' 87-95% of the time (92-94% where it is linear), and the resampling band
#' 83-93%. For a global fit of a linear mean (two runs of 1,000 data sets
#' with different seeds), the band of Petersen, Liu and Divani covered
#' 94.1-95.9% of the time at the middle and near the edge with 50 and 100
#' objects (93.8-96.5% with 20), the global wild band 93.5-95.7%, and the
#' resampling band with its default 1,000 resamples 93.8-94.2% with 50
#' objects but 92.7-93.0% with 100;
#' without the correction for the variance's error (`correct_df = FALSE`)
#' the first covered 93.5-95.3% at the middle but 91.9-94.1% near the edge,
#' and 88.8-89.8% there with 20 objects.
#'
#' Cost. A wild band takes `nboot` draws, each a product of the objects'
#' residuals on the union grid with one multiplier per object and one
#' isotonic projection per target: with 300 draws, two targets and the ten
#' cells of those data, about 8, 14 and 27 ms at 50, 100 and 200 objects. A
#' resampling band solves the local least-squares problem again for every
#' resample (65-97 ms there).
#'
#' @param fit A fit of [wd_freg()] or [wd_locreg()].
#' @param newdata A data frame of covariates; `NULL` for the data's own.
#' @param level The simultaneous confidence level, in (0, 1).
#' @param method `"pld"`, `"wild"` or `"bootstrap"`; by default `"pld"` for
#'   a global fit and `"wild"` for a local one.
#' @param bias For a local fit's wild band, `"corrected"` (the default) for a
#'   band for the conditional Fréchet mean with the smoothing bias
#'   corrected, or `"none"` for a band around the fit for the local-linear
#'   target; see below. `"none"` for every other band.
#' @param nboot The number of bootstrap draws (`"wild"`) or resamples
#'   (`"bootstrap"`).
#' @param nsim The number of draws of the Gaussian process for `"pld"`.
#' @param correct_df For `"pld"` and `"wild"`, whether each draw of the
#'   sup-t statistic is divided by an independent \eqn{(\chi^2_\nu /
#'   \nu)^{1/2}} for the error of the estimated variance (`TRUE`, the
#'   default) or not.
#' @return An object of class `wd_band`: a list of `fit` (the band's
#'   centre), `lower` and `upper` ([wd_set]s, one distribution per row of
#'   `newdata`), `critical` (the critical value per row), `level`, `method`,
#'   `bias`, `correct_df` (`NULL` for `"bootstrap"`) and `nboot` or `nsim`.
#'   `plot()` and `ggplot2::autoplot()` draw the bands.
#' @references Calonico, S., Cattaneo, M. D. and Farrell, M. H. (2018). On
#'   the effect of bias estimation on coverage accuracy in nonparametric
#'   inference. *Journal of the American Statistical Association*,
#'   113(522), 767--779.
#'
#'   Petersen, A., Liu, X. and Divani, A. A. (2021). Wasserstein
#'   F-tests and confidence bands for the Fréchet regression of density
#'   response curves. *The Annals of Statistics*, 49(1), 590--611.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_freg(mag ~ mean_depth, regions)
#' set.seed(1)
#' band <- predict(fit, data.frame(mean_depth = c(100, 500)),
#'   interval = "band")
#' band
#' plot(band)
#' boot <- wd_band(fit, data.frame(mean_depth = 300), method = "bootstrap",
#'   nboot = 200)
#' boot$critical
#' @export
wd_band <- function(fit, newdata = NULL, level = 0.95, method = NULL,
                    nboot = 1000, nsim = 10000, bias = NULL,
                    correct_df = TRUE) {
  if (!inherits(fit, c("wd_freg", "wd_locreg"))) {
    stop_arg(
      "fit", "must be a fit of wd_freg() or wd_locreg(), not ",
      describe_value(fit), ".",
      class = "quorvel_error_type"
    )
  }
  local <- inherits(fit, "wd_locreg")
  ok <- is.numeric(level) && length(level) == 1 && is.finite(level) &&
    level > 0 && level < 1
  if (!ok) {
    stop_arg("level", "must be a single number in (0, 1), not ",
      describe_value(level), ".", class = scalar_class(level, is.numeric))
  }
  method <- band_method(method, local)
  nboot <- check_count(nboot, "nboot")
  nsim <- check_count(nsim, "nsim")
  check_flag(correct_df, "correct_df")
  bias <- band_bias(bias, corrects = local && method == "wild")
  problem <- band_problem(fit, newdata,
    degree = if (bias == "corrected") 2 else 1
  )
  ends <- switch(method,
    pld = pld_ends(problem, level, nsim, correct_df),
    wild = wild_ends(problem, level, nboot, correct_df),
    bootstrap = bootstrap_ends(problem, level, nboot)
  )
  structure(list(
    fit = band_set(problem$fitted, problem),
    lower = band_set(ends$lower, problem),
    upper = band_set(ends$upper, problem), critical = ends$critical,
    level = level, method = method, bias = bias,
    correct_df = if (method != "bootstrap") correct_df,
    nboot = if (method != "pld") nboot,
    nsim = if (method == "pld") nsim, response_name = fit$response_name
  ), class = "wd_band")
}

# The band's method: by default the wild bootstrap for a local fit and the
# band of Petersen, Liu and Divani for the global model.
band_method <- function(method, local) {
  if (is.null(method)) method <- if (local) "wild" else "pld"
  method <- check_choice(method, c("pld", "wild", "bootstrap"), "method")
  if (local && method == "pld") {
    stop_arg(
      "method", "must be \"bootstrap\" or \"wild\" for a local fit; the band of ",
      "Petersen, Liu and Divani is for the global model."
    )
  }
  method
}

# Whether the band corrects the local fit's bias: by default when it can
# (`corrects`: the wild band of a local fit), and only then.
band_bias <- function(bias, corrects) {
  if (is.null(bias)) bias <- if (corrects) "corrected" else "none"
  bias <- check_choice(bias, c("corrected", "none"), "bias")
  if (bias == "corrected" && !corrects) {
    stop_arg(
      "bias", "can be \"corrected\" only for the wild band of a local fit; ",
      "use \"none\" here."
    )
  }
  bias
}

# The columns of `v` (quantiles about the problem's reference, on its grid)
# as a set of distributions named by the objects.
band_set <- function(v, problem) {
  out <- lapply(seq_len(ncol(v)), function(k) {
    grid_steps(v[, k] + problem$reference, problem$grid)
  })
  names(out) <- problem$labels
  new_wd_set(out)
}

# What both bands need, for either kind of fit: the objects' values on the
# union grid (moved by the fit's reference), the cell widths, the bounds,
# and a function giving, for case weights of the objects, the matrix of
# smoother weights at the targets (one row per target, NA where undefined).
band_problem <- function(fit, newdata, degree = 1) {
  engine <- fit$engine
  if (inherits(fit, "wd_locreg")) {
    values <- engine$values
    targets <- local_targets(fit, newdata)
    weights_at <- function(case) {
      local_weights(engine, targets$scaled, fit$kernel, fit$bandwidth, case,
        degree = degree)
    }
    labels <- targets$labels
    # The smoother's effective number of parameters, the trace of its hat
    # matrix at the data.
    at_data <- local_weights(engine, engine$scaled, fit$kernel, fit$bandwidth)
    parameters <- sum(diag(at_data))
  } else {
    values <- grid_values(set_lists(moved_response(engine)), engine$grid)
    z <- cbind(1, fit$design)
    rows <- freg_target_rows(fit, newdata)
    weights_at <- function(case) case_weighted_ls(z, rows$design, case)
    labels <- rows$labels
    at_data <- case_weighted_ls(z, z, rep(1, nrow(z)))
    parameters <- ncol(z)
  }
  n <- ncol(values)
  weights <- weights_at(rep(1, n))
  empty <- which(is.na(weights[, 1]))
  if (degree == 2 && length(empty) > 0) {
    stop_arg(
      "newdata", "must lie where the data are dense enough for a ",
      "bias-corrected band: row ", empty[1], " has too few objects within ",
      "the kernel's reach for a local-quadratic fit; bias = \"none\" gives ",
      "the band of the local-linear target."
    )
  }
  list(
    values = values, widths = engine$widths, grid = engine$grid,
    reference = engine$reference, lower = engine$lower, upper = engine$upper,
    weights_at = weights_at, weights = weights, labels = labels,
    parameters = parameters, at_data = at_data,
    fitted = project_clip(values %*% t(weights), engine),
    z = if (!inherits(fit, "wd_locreg")) cbind(1, fit$design)
  )
}

# The rows (1, x - xbar) of the targets of a global fit, from `newdata`
# through the model's terms, as predict() reads them.
freg_target_rows <- function(fit, newdata) {
  if (is.null(newdata)) {
    return(list(design = cbind(1, fit$design), labels = fit$labels))
  }
  x <- newdata_design(fit, newdata)
  list(
    design = cbind(1, sweep(x[, -1, drop = FALSE], 2, fit$xbar)),
    labels = if (.row_names_info(newdata) > 0) row.names(newdata) else NULL
  )
}

# The weights of the least-squares fit with case weights `case` at the
# target rows: row r is z_r' (Z' C Z)^-1 Z' C, NA when Z' C Z is singular.
case_weighted_ls <- function(z, targets, case) {
  inside <- which(case > 0)
  root <- sqrt(case[inside])
  qr_z <- qr(z[inside, , drop = FALSE] * root)
  out <- matrix(NA_real_, nrow(targets), nrow(z))
  if (qr_z$rank < ncol(z)) {
    return(out)
  }
  coef <- backsolve(
    qr.R(qr_z), t(targets[, qr_z$pivot, drop = FALSE]), transpose = TRUE
  )
  out[] <- 0
  out[, inside] <- t(qr.Q(qr_z) %*% coef) * rep(root, each = nrow(targets))
  out
}

project_clip <- function(v, engine) {
  v <- isotonic_columns(v, engine$widths)
  if (engine$lower > -Inf || engine$upper < Inf) {
    v[] <- pmin(pmax(v, engine$lower), engine$upper)
  }
  attr(v, "projected") <- NULL
  v
}

# The band around `centre` of half-width q * sd, with each end tightened to
# the nearest non-decreasing bound (a quantile function above the lower end
# at s is above it at every t > s) and clipped to the bounds.
band_ends <- function(centre, half, problem) {
  lower <- apply(centre - half, 2, cummax)
  upper <- apply(centre + half, 2, function(u) rev(cummin(rev(u))))
  dim(lower) <- dim(upper) <- dim(centre)
  lower[] <- pmin(pmax(lower, problem$lower), problem$upper)
  upper[] <- pmin(pmax(upper, problem$lower), problem$upper)
  list(lower = lower, upper = upper)
}

# The band of Petersen, Liu and Divani for a global fit.
pld_ends <- function(problem, level, nsim, correct_df = TRUE) {
  z <- problem$z
  values <- problem$values
  n <- ncol(values)
  fits <- project_clip(values %*% t(case_weighted_ls(z, z, rep(1, n))),
    list(widths = problem$widths, lower = problem$lower,
      upper = problem$upper))
  leverage <- diag(case_weighted_ls(z, z, rep(1, n)))
  # Each residual divided by 1 - h_ii, its leverage in the linear model (the
  # jackknife's scaling, HC3): with 1 - h_ii under the root (HC2, unbiased
  # for equal error variances) bands at n = 50 covered 93.6% for a nominal
  # 95%, with this 94.4% (bench/bands.R).
  residuals <- sweep(values - fits, 2, pmax(1 - leverage, 1e-12), "/")
  s <- problem$weights
  unprojected <- values %*% t(s)
  widths <- sup_t_half_widths(residuals, s, level, function(r, scaled, sd,
                                                          live) {
    sup <- numeric(nsim)
    for (first in seq(1, nsim, by = 1000)) {
      count <- min(1000, nsim - first + 1)
      draws <- scaled[live, , drop = FALSE] %*%
        matrix(stats::rnorm(n * count), n, count)
      sup[first:(first + count - 1)] <- apply(abs(draws / sd[live]), 2, max)
    }
    # As for the wild band below: the variance estimate rests on about nu
    # objects' residuals, fewer at the edge of the covariates. On 1,000 data
    # sets of 50 objects near the edge (bench/bands.R, two seeds) this took
    # the coverage of a nominal 95% from 91.9% and 92.9% to 94.0% and 94.5%.
    if (correct_df) sup <- sup / variance_error(nsim, s[r, ])
    sup
  })
  c(
    band_ends(unprojected, widths$half, problem),
    list(critical = widths$critical)
  )
}

# The half-widths of a band at each of its k points of covariates (rows of
# the smoother's weights `s`): each grid value's standard deviation from the
# residuals scaled by the weights, times the `level` quantile of the sup-t
# statistic drawn by `sup_draws(r, scaled, sd, live)`, live marking the grid
# values of positive sd.
sup_t_half_widths <- function(residuals, s, level, sup_draws) {
  k <- nrow(s)
  half <- matrix(0, nrow(residuals), k)
  critical <- numeric(k)
  for (r in seq_len(k)) {
    scaled <- sweep(residuals, 2, s[r, ], "*")
    sd <- sqrt(rowSums(scaled^2))
    sup <- sup_draws(r, scaled, sd, sd > 0)
    critical[r] <- stats::quantile(sup, level, names = FALSE, type = 1)
    half[, r] <- critical[r] * sd
  }
  list(half = half, critical = critical)
}

# Draws of the relative error of a variance estimated as sum_i w_i^2 r_i^2
# from independent residuals of equal variance: sqrt(chi^2_nu / nu) with
# Satterthwaite's nu = (sum w_i^2)^2 / sum w_i^4.
variance_error <- function(count, w) {
  nu <- sum(w^2)^2 / sum(w^4)
  sqrt(stats::rchisq(count, nu) / nu)
}

# The wild bootstrap band: the objects perturbed by their scaled residuals
# times standard normal multipliers, the covariates and the smoother's
# weights kept, each perturbed set refitted exactly (the same weights, the
# same projection), and the sup-t statistic over the grid, studentized by
# the exact standard deviation of the unprojected refit and divided by an
# independent sqrt(chi^2_nu / nu) for the error of that estimate.
wild_ends <- function(problem, level, nboot, correct_df = TRUE) {
  values <- problem$values
  n <- ncol(values)
  engine <- list(
    widths = problem$widths, lower = problem$lower, upper = problem$upper
  )
  l <- problem$at_data
  own <- diag(l)
  # Residuals of the fit at the data, each divided by 1 - l_ii, as the
  # band of Petersen, Liu and Divani does (the jackknife's scaling). Those
  # of the local-quadratic centre, divided by its own 1 - l_ii, took the
  # sine's edge from 96-97% to 95-96% on 1,000 data sets of 50 and 100
  # objects, but an object near the end of the covariates' range carries
  # almost all of its own quadratic fit there, and a few bands grew so wide
  # that the mean width at 50 objects was eight times as large; divided by
  # the root of it instead, they covered 89-94%.
  residuals <- sweep(
    values - project_clip(values %*% t(l), engine), 2,
    pmax(1 - own, 1e-12), "/"
  )
  s <- problem$weights
  unprojected <- values %*% t(s)
  centre <- problem$fitted
  widths <- sup_t_half_widths(residuals, s, level, function(r, scaled, sd,
                                                          live) {
    # The variance estimate sum_i s_i^2 r_i(t)^2 rests on few objects where
    # the kernel's weights are concentrated (at the edge of the covariates'
    # range above all): with equal error variances it carries about nu =
    # (sum s_i^2)^2 / sum s_i^4 degrees of freedom (Satterthwaite), and the
    # studentized statistic has the heavier tail of a t. In trials of 300
    # data sets of 50 objects (the model of bench/bands.R, target at the
    # edge, x = 0.9) this took the local-linear band's coverage from 93.3%
    # to 96.3% at a fixed bandwidth, and from 83.3% to 92.3% of a curved
    # mean at the cross-validated one.
    # Studentizing each draw by its own variance (the multipliers squared
    # in sum_i s_i^2 r_i(t)^2, or the refit's residuals) in place of this
    # calibration covered 79-94% on the same data: the draws' variance
    # varies less than the data's.
    sup <- numeric(nboot)
    for (first in seq(1, nboot, by = 250)) {
      count <- min(250, nboot - first + 1)
      multipliers <- matrix(stats::rnorm(n * count), n, count)
      refits <- project_clip(unprojected[, r] + scaled %*% multipliers,
        engine)
      t_max <- if (any(live)) {
        apply(abs(refits[live, , drop = FALSE] - centre[live, r]) /
          sd[live], 2, max)
      } else {
        numeric(count)
      }
      sup[first:(first + count - 1)] <- if (correct_df) {
        t_max / variance_error(count, s[r, ])
      } else {
        t_max
      }
    }
    sup
  })
  c(band_ends(centre, widths$half, problem), list(critical = widths$critical))
}

# The bootstrap band: resampled objects, exact refits, sup-t over the grid.
bootstrap_ends <- function(problem, level, nboot) {
  values <- problem$values
  n <- ncol(values)
  k <- nrow(problem$weights)
  m <- nrow(values)
  engine <- list(
    widths = problem$widths, lower = problem$lower, upper = problem$upper
  )
  draws <- array(0, c(m, k, nboot))
  b <- 0
  while (b < nboot) {
    case <- tabulate(sample.int(n, n, replace = TRUE), n)
    w <- problem$weights_at(case)
    if (anyNA(w)) next
    b <- b + 1
    draws[, , b] <- project_clip(values %*% t(w), engine)
  }
  centre <- problem$fitted
  # Resampling the objects spreads the fits as if the residuals' variance
  # were divided by n, not by n less the fit's effective number of
  # parameters; the spread is widened by that ratio's root (at n = 50 the
  # global bands covered 92.6% to 93.9% of the time for a nominal 95%
  # without it, 93.4% to 94.3% with it; bench/bands.R).
  inflate <- sqrt(n / max(n - problem$parameters, 1))
  half <- matrix(0, m, k)
  critical <- numeric(k)
  for (r in seq_len(k)) {
    d <- matrix(draws[, r, ], m, nboot)
    sd <- sqrt(rowSums((d - rowMeans(d))^2) / (nboot - 1))
    live <- sd > 0
    sup <- if (any(live)) {
      apply(abs(d[live, , drop = FALSE] - centre[live, r]) / sd[live], 2, max)
    } else {
      0
    }
    critical[r] <- stats::quantile(sup, level, names = FALSE, type = 1)
    half[, r] <- critical[r] * sd * inflate
  }
  c(band_ends(centre, half, problem), list(critical = critical))
}

#' @rdname wd_band
#' @param x,object A `wd_band`.
#' @param ... Unused.
#' @export
print.wd_band <- function(x, ...) {
  cat(sprintf(
    "Simultaneous %s%% confidence bands (%s) for %s fitted distribution%s\n",
    format(100 * x$level), if (x$method == "pld") {
      "Petersen-Liu-Divani"
    } else if (x$method == "wild") {
      sprintf("wild bootstrap, %d draws%s", x$nboot,
        if (identical(x$bias, "corrected")) ", bias corrected" else "")
    } else {
      sprintf("bootstrap, %d resamples", x$nboot)
    }, length(x$fit), if (length(x$fit) == 1) "" else "s"
  ))
  widths <- vapply(seq_along(x$fit), function(k) {
    sqrt(max(native_sq(x$lower[[k]], x$upper[[k]]), 0))
  }, numeric(1))
  table <- data.frame(critical = signif(x$critical, 4),
    width = signif(widths, 4))
  row.names(table) <- if (is.null(names(x$fit))) seq_along(x$fit) else
    names(x$fit)
  cat("Critical values and W2 distances between the ends:\n")
  print(table)
  invisible(x)
}

# The corners of a step quantile function on (0, 1): level t, value.
band_steps <- function(d) {
  m <- length(d$cdf)
  list(
    x = c(rbind(c(0, d$cdf[-m]), d$cdf)),
    y = rep(d$x, each = 2)
  )
}

