# Methods of a local Fréchet regression fit.

#' Methods for local Fréchet regression fits
#'
#' `fitted()` and `predict()` give the fitted distributions as a [wd_set]
#' (one per object, or one per row of `newdata`); `residuals()` the
#' 2-Wasserstein distance from each object to its fit (`type = "squared"`
#' for its square). `predict(fit, newdata, interval = "band")` gives
#' bootstrap confidence bands (see [wd_band()]). `plot()` draws the fits
#' along a covariate (`which = "fits"`, as [plot.wd_freg()] does) or the
#' cross-validation criterion against the bandwidth (`which = "cv"`), one
#' curve per kernel, the choice marked.
#'
#' @param object,x A `wd_locreg` fit.
#' @param newdata A data frame of covariates; `NULL` for the fitted
#'   distributions.
#' @param interval `"none"`, or `"band"` for confidence bands.
#' @param level The confidence level of the bands.
#' @param nboot The number of bootstrap draws for the bands.
#' @param method,bias The band: `method` `"wild"` (the default) or
#'   `"bootstrap"`, `bias` `"corrected"` (the default for `"wild"`: a band for
#'   the conditional mean) or `"none"` (a band for the local-linear target
#'   around the fit); see [wd_band()].
#' @param type For `residuals()`, `"distance"` or `"squared"`.
#' @param which For `plot()`, `"fits"` or `"cv"`.
#' @param covariate,values,at For the fits: see [plot.wd_freg()].
#' @param main,ylab Titles.
#' @param ... Further arguments to [plot.wd_set()] (for the fits), unused
#'   otherwise.
#' @return See the description; with `interval = "band"`, `predict()`
#'   returns a `wd_band` (see [wd_band()]), whose centre `fit` is, for the
#'   bias-corrected band, the local-quadratic fit and not `predict()`'s.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_locreg(mag ~ mean_depth, regions, kernel = "gaussian")
#' residuals(fit)[1:3]
#' fitted(fit)[1:2]
#' head(fit$cv)
#' set.seed(1)
#' new <- data.frame(mean_depth = c(100, 500))
#' predict(fit, new, interval = "band", nboot = 200)
#' predict(fit, new, interval = "band", nboot = 200, bias = "none")
#' @name wd_locreg-methods
NULL

#' @rdname wd_locreg-methods
#' @export
print.wd_locreg <- function(x, ...) {
  cat("Local-linear Fr\u00e9chet regression (2-Wasserstein)\n\n")
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  n <- length(x$rss_parts)
  cat(sprintf(
    "%s objects on a union grid of %s cells\n%s kernel, bandwidth %s sd (%s)\n",
    count_label(n), count_label(length(x$grid)), capitalise(x$kernel),
    format(signif(x$bandwidth, 4)),
    paste(names(x$bandwidths), "=", format(signif(x$bandwidths, 4)),
      collapse = ", ")
  ))
  if (nrow(x$cv) > 1) {
    cat(sprintf(
      "Chosen by leave-one-out cross-validation among %d candidates: %s\n",
      nrow(x$cv), format(signif(min(x$cv$cv), 4))
    ))
  }
  cat(sprintf("Wasserstein R-squared: %s\n", format(signif(x$r.squared, 4))))
  cat(sprintf(
    "Local fits projected onto quantile functions: %d of %d\n",
    x$n.projected, n
  ))
  invisible(x)
}

#' @rdname wd_locreg-methods
#' @export
fitted.wd_locreg <- function(object, ...) {
  local_distributions(object, object$engine$scaled, object$labels)
}

#' @rdname wd_locreg-methods
#' @export
residuals.wd_locreg <- function(object, type = c("distance", "squared"),
                                ...) {
  type <- check_choice(type, c("distance", "squared"), "type")
  out <- if (type == "squared") object$rss_parts else sqrt(object$rss_parts)
  stats::setNames(out, object$labels)
}

#' @rdname wd_locreg-methods
#' @export
predict.wd_locreg <- function(object, newdata = NULL,
                              interval = c("none", "band"), level = 0.95,
                              nboot = 1000, method = "wild", bias = NULL,
                              ...) {
  interval <- check_choice(interval, c("none", "band"), "interval")
  if (interval == "band") {
    return(wd_band(object, newdata, level = level, method = method,
      nboot = nboot, bias = bias))
  }
  if (is.null(newdata)) {
    return(fitted(object))
  }
  targets <- local_targets(object, newdata)
  local_distributions(object, targets$scaled, targets$labels)
}

local_distributions <- function(object, scaled, labels) {
  engine <- object$engine
  weights <- local_weights(engine, scaled, object$kernel, object$bandwidth)
  empty <- which(is.na(weights[, 1]))
  if (length(empty) > 0) {
    stop_arg(
      "newdata", "must lie where the data are: row ", empty[1], " has too ",
      "few objects within the kernel's reach for a local-linear fit."
    )
  }
  out <- vector("list", nrow(scaled))
  for (rows in freg_blocks(nrow(scaled), length(engine$grid))) {
    v <- local_values(engine, weights[rows, , drop = FALSE])
    for (k in seq_along(rows)) {
      out[[rows[k]]] <- grid_steps(v[, k] + engine$reference, engine$grid)
    }
  }
  names(out) <- labels
  new_wd_set(out)
}

#' @rdname wd_locreg-methods
#' @export
nobs.wd_locreg <- function(object, ...) length(object$rss_parts)

#' @rdname wd_locreg-methods
#' @export
deviance.wd_locreg <- function(object, ...) object$rss

#' @rdname wd_locreg-methods
#' @export
formula.wd_locreg <- function(x, ...) x$formula

plot_cv_curve <- function(x, main) {
  cv <- x$cv[is.finite(x$cv$cv), ]
  if (is.null(main)) main <- "Leave-one-out cross-validation"
  kernels <- unique(cv$kernel)
  graphics::plot(
    cv$bandwidth, cv$cv, type = "n", log = "x", main = main,
    xlab = "bandwidth (standard deviations)",
    ylab = "mean squared left-out distance"
  )
  for (k in seq_along(kernels)) {
    rows <- cv$kernel == kernels[k]
    graphics::lines(cv$bandwidth[rows], cv$cv[rows], col = k, lty = k)
    graphics::points(cv$bandwidth[rows], cv$cv[rows], col = k, pch = 20)
  }
  graphics::points(x$bandwidth, min(cv$cv), pch = 1, cex = 2)
  # The legend goes to the upper corner on the side where the criterion is
  # lower, which the curves leave free.
  ends <- cv$cv[order(cv$bandwidth)]
  corner <- if (ends[1] < ends[length(ends)]) "topleft" else "topright"
  graphics::legend(
    corner, kernels, col = seq_along(kernels), lty = seq_along(kernels),
    bty = "n"
  )
  invisible(x$cv)
}

capitalise <- function(s) paste0(toupper(substr(s, 1, 1)), substring(s, 2))
