# Methods of a Fréchet regression fit. Fitted and predicted distributions are
# computed from the coefficient functions when asked for, block by block.

#' Methods for Fréchet regression fits
#'
#' `fitted()` and `predict()` give the fitted distributions as a [wd_set]
#' (one per object, labelled with the object ids, or one per row of
#' `newdata`); `residuals()` the 2-Wasserstein distance from each object to
#' its fit (`type = "squared"` for its square); `coef()` the coefficient
#' functions; `summary()` the Wasserstein \eqn{R^2}, the residual distances
#' and the global F test of [anova.wd_freg()].
#'
#' `coef()` returns a data frame of class `wd_freg_coef` with one row per
#' cell of the union grid, `(from, to]` in probability, and one column per
#' coefficient: the intercept function and the slope function of each design
#' column, such that the least-squares fit at covariates \eqn{x} is
#' `(Intercept) + sum_j x_j * slope_j` cell by cell. It prints the values at
#' a few probabilities and plots as step functions.
#'
#' @param object,x A `wd_freg` fit (or, for `print()` and `plot()`, its
#'   summary or coefficients).
#' @param newdata A data frame of covariates; `NULL` for the fitted
#'   distributions.
#' @param type For `residuals()`, `"distance"` or `"squared"`.
#' @param interval,level For `predict()`: `"band"` and a level for
#'   confidence bands, passed with `...` to [wd_band()].
#' @param nperm,strata,permute For `summary()`, the permutations of the
#'   global test, as in [anova.wd_freg()] (`nperm = 0` for the F test only).
#' @param ... Unused, except by `predict()` with `interval = "band"`.
#' @return See the description.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_freg(mag ~ mean_depth, regions)
#' fitted(fit)[1:3]
#' residuals(fit)[1:3]
#' nobs(fit)
#' formula(fit)
#' b <- coef(fit)
#' b
#' plot(b)
#' @name wd_freg-methods
NULL

#' @rdname wd_freg-methods
#' @export
print.wd_freg <- function(x, ...) {
  cat("Global Fr\u00e9chet regression (2-Wasserstein)\n\n")
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  n <- length(x$rss_parts)
  cat(sprintf(
    "%s objects, %d coefficient functions on %s of %s cells\n",
    count_label(n), length(x$columns) + 1L,
    if (is.null(x$approximation)) "a union grid" else "a grid",
    count_label(length(x$grid))
  ))
  cat(sprintf("Wasserstein R-squared: %s\n", format(signif(x$r.squared, 4))))
  cat(sprintf(
    "Least-squares fits projected onto quantile functions: %d of %d\n",
    x$n.projected, n
  ))
  print_approximation(x$approximation)
  invisible(x)
}

print_approximation <- function(approximation) {
  if (is.null(approximation)) {
    return(invisible())
  }
  cat(sprintf(
    paste0(
      "Approximate fit on %s equal cells of probability: each fit within ",
      "W2 %s of the exact one (the responses within %s of their cell ",
      "averages, root mean square)\n"
    ),
    count_label(approximation$cells),
    format(signif(max(approximation$bounds), 3)),
    format(signif(sqrt(mean(approximation$discretisation^2)), 3))
  ))
}

#' @rdname wd_freg-methods
#' @export
summary.wd_freg <- function(object, nperm = 0, strata = NULL,
                            permute = c("distances", "refit"), ...) {
  distances <- sqrt(object$rss_parts)
  test <- if (ncol(object$design) > 0) {
    anova(object, nperm = nperm, strata = strata, permute = permute)
  }
  structure(
    list(
      call = object$call, r.squared = object$r.squared,
      residuals = distances, rss = object$rss, tss = object$tss,
      df.residual = object$df.residual, test = test
    ),
    class = "summary.wd_freg"
  )
}

#' @rdname wd_freg-methods
#' @export
print.summary.wd_freg <- function(x, ...) {
  cat("Global Fr\u00e9chet regression (2-Wasserstein)\n\n")
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Residual distances W2(Q_i, fit_i):\n")
  q <- stats::quantile(x$residuals, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  print(stats::setNames(signif(q, 4), c("Min", "1Q", "Median", "3Q", "Max")))
  cat(sprintf(
    "\nWasserstein R-squared: %s (residual sum %s of total %s, %d df)\n\n",
    format(signif(x$r.squared, 4)), format(signif(x$rss, 4)),
    format(signif(x$tss, 4)), x$df.residual
  ))
  if (is.null(x$test)) {
    return(invisible(x))
  }
  cat("Global Wasserstein F test, no effect of any covariate:\n")
  row <- x$test[2, ]
  if (is.na(row$F)) {
    cat("The responses have no spread (to rounding): nothing to test.\n")
    return(invisible(x))
  }
  cat(sprintf(
    "F = %s on %d and %d df (Satterthwaite df %s and %s), p-value %s",
    format(signif(row$F, 4)), row$Df, x$df.residual,
    format(signif(row$Satt.df, 4)), format(signif(row$Den.df, 4)),
    format.pval(row[["Pr(>F)"]], digits = 3)
  ))
  if ("Pr(perm)" %in% names(row)) {
    cat(sprintf(
      "; permutation p-value %s (%d permutations)",
      format.pval(row[["Pr(perm)"]], digits = 3), length(attr(x$test, "null"))
    ))
  }
  cat("\n")
  invisible(x)
}

#' @rdname wd_freg-methods
#' @export
fitted.wd_freg <- function(object, ...) {
  out <- freg_distributions(object, object$design, object$labels)
  pad_excluded(out, object$na.action)
}

# With na.action = na.exclude, rows left out of the fit come back as missing
# entries (of a set) or NA (of a vector), as lm()'s fitted() gives them.
pad_excluded <- function(values, omit) {
  if (!inherits(omit, "exclude")) {
    return(values)
  }
  at <- stats::naresid(
    omit, stats::setNames(seq_along(values), names(values))
  )
  out <- values[at]
  names(out) <- names(at)
  out
}

#' @rdname wd_freg-methods
#' @importFrom stats residuals
#' @export
residuals.wd_freg <- function(object, type = c("distance", "squared"), ...) {
  type <- check_choice(type, c("distance", "squared"), "type")
  out <- if (type == "squared") object$rss_parts else sqrt(object$rss_parts)
  pad_excluded(stats::setNames(out, object$labels), object$na.action)
}

#' @rdname wd_freg-methods
#' @importFrom stats predict
#' @export
predict.wd_freg <- function(object, newdata = NULL,
                            interval = c("none", "band"), level = 0.95, ...) {
  interval <- check_choice(interval, c("none", "band"), "interval")
  if (interval == "band") {
    return(wd_band(object, newdata, level = level, ...))
  }
  if (is.null(newdata)) {
    return(fitted(object))
  }
  x <- newdata_design(object, newdata)
  design <- sweep(x[, -1, drop = FALSE], 2, object$xbar)
  labels <- if (.row_names_info(newdata) > 0) row.names(newdata) else NULL
  freg_distributions(object, design, labels)
}

freg_distributions <- function(object, design, labels) {
  engine <- object$engine
  out <- vector("list", nrow(design))
  for (rows in freg_blocks(nrow(design), length(engine$grid))) {
    v <- freg_values(engine, engine$slopes, design[rows, , drop = FALSE])
    for (k in seq_along(rows)) {
      out[[rows[k]]] <- grid_distribution(v[, k], engine)
    }
  }
  names(out) <- labels
  new_wd_set(out)
}

#' @rdname wd_freg-methods
#' @export
nobs.wd_freg <- function(object, ...) length(object$rss_parts)

#' @rdname wd_freg-methods
#' @importFrom stats formula
#' @export
formula.wd_freg <- function(x, ...) x$formula

#' @rdname wd_freg-methods
#' @details `deviance()` is the residual sum of squares, the sum over the
#'   objects of the squared 2-Wasserstein distances from the responses to
#'   their fits, as `deviance()` of an `lm` fit is.
#' @importFrom stats deviance
#' @export
deviance.wd_freg <- function(object, ...) object$rss

#' @rdname wd_freg-methods
#' @importFrom stats coef
#' @export
coef.wd_freg <- function(object, ...) {
  engine <- object$engine
  m <- length(engine$grid)
  slopes <- times_power_of_two(engine$slopes, engine$exponent)
  intercept <- times_power_of_two(engine$center, engine$exponent) +
    engine$reference - drop(slopes %*% object$xbar)
  out <- data.frame(
    from = c(0, engine$grid[-m]), to = engine$grid, intercept,
    slopes
  )
  names(out) <- c("from", "to", "(Intercept)", object$columns)
  class(out) <- c("wd_freg_coef", "data.frame")
  out
}

#' @rdname wd_freg-methods
#' @param probs For printing coefficients, the probabilities at which their
#'   values are shown.
#' @export
print.wd_freg_coef <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...) {
  cat(sprintf(
    "Coefficient functions of the level t: step functions on %s cells\n",
    count_label(nrow(x))
  ))
  at <- pmin(findInterval(probs, x$to, left.open = TRUE) + 1L, nrow(x))
  values <- do.call(cbind, unclass(x)[-(1:2)])[at, , drop = FALSE]
  rownames(values) <- paste0("t = ", probs)
  print(signif(values, 4))
  invisible(x)
}

#' @rdname wd_freg-methods
#' @param range For plotting coefficients, the range of levels t drawn: the
#'   tails of a coefficient function are often much larger than its middle.
#' @export
plot.wd_freg_coef <- function(x, range = c(0, 1), ...) {
  ok <- is.numeric(range) && length(range) == 2 && !anyNA(range) &&
    range[1] >= 0 && range[2] <= 1 && range[1] < range[2]
  if (!ok) {
    stop_arg("range", "must be two increasing levels within [0, 1].",
      class = vector_class(range, is.numeric, 2))
  }
  shown <- x$to > range[1] & x$from < range[2]
  from <- pmax(x$from[shown], range[1])
  to <- pmin(x$to[shown], range[2])
  columns <- names(x)[-(1:2)]
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(columns)))
  on.exit(graphics::par(old))
  for (name in columns) {
    y <- x[[name]][shown]
    graphics::plot(
      c(rbind(from, to)), c(rbind(y, y)), type = "l",
      xlab = "t", ylab = name, main = name, ...
    )
    graphics::abline(h = 0, col = "grey60", lty = 2)
  }
  invisible(x)
}
