#' Regression of one distribution on another through a transport map
#'
#' `wd_otreg()` fits the optimal-transport-map model of Ghodrati and
#' Panaretos (2022) for paired distributions \eqn{(X_i, Y_i)} (before and
#' after, input and output of a process): \eqn{Y_i} is modelled as the push
#' forward \eqn{T_\# X_i} of \eqn{X_i} by one non-decreasing map \eqn{T},
#' fitted by least squares, \eqn{\min_T \sum_i w_i W_2^2(Y_i, T_\# X_i)}. In
#' one dimension \eqn{Q_{T_\# X} = T \circ Q_X}, so the objective is
#' \eqn{\sum_i w_i \int_0^1 (Q_{Y_i}(t) - T(Q_{X_i}(t)))^2 dt}: on the
#' merged cells of each pair both quantile functions are constant, and the
#' problem is one weighted isotonic regression of the response values on the
#' predictor values over the cells of all pairs pooled, with the cell widths
#' (times the pair weights) as weights. Cells with the same predictor value
#' share the map's value, so they are pooled first. The fit attains the least
#' squares objective exactly; a version on a grid of levels does not.
#'
#' The map is determined at the support points of the predictors (its
#' `knots`); elsewhere it is interpolated linearly between knots and held
#' constant beyond the first and last, which keeps it non-decreasing.
#'
#' With `smooth = TRUE` this exact map is smoothed: convolved with a Gaussian
#' kernel whose standard deviation, the `bandwidth`, is in the predictor's
#' units. A convolution of a non-decreasing function with a non-negative
#' kernel is non-decreasing, so the smoothed map is a smooth increasing map,
#' which tends to the exact one as the bandwidth goes to 0; it no longer
#' attains the least-squares objective on the data, but may predict new
#' pairs better when the true map is smooth. The bandwidth is chosen among
#' candidates by cross-validation: the criterion is the mean exact squared
#' distance from each response to the push forward of its predictor by the
#' map fitted without it, with ten folds taken in turn (leave-one-pair-out
#' below 20 pairs), so that the choice is deterministic. The same criterion
#' of the exact map is reported beside it (`cv_exact`), and the fitted
#' distributions, residuals, `r.squared`, predictions and the plot are those
#' of the smoothed map. In the simulations of `bench/otreg.R` (20 and 100
#' pairs of samples of 30 to 60 points) the smoothed map's out-of-sample
#' error is on average 5-16% below the exact map's where the true map is
#' smooth and about the same where it has a kink, though above it in some
#' samples, and the choice costs 40 to 130 times the exact fit: the exact
#' map is the default.
#'
#' The fit is measured against the identity map (no change): `r.squared` is
#' \eqn{1 - \sum_i w_i W_2^2(Y_i, \hat T_\# X_i) / \sum_i w_i W_2^2(Y_i,
#' X_i)}, the share of the pairs' squared distances the map explains.
#'
#' @param formula A formula `response ~ predictor` naming two
#'   distribution-valued columns of `data`.
#' @param data A data set holding both columns (see [wd_data()]), one row per
#'   pair.
#' @param object_weights `NULL` for equal weights, or one non-negative finite weight
#'   per pair, not all zero (equal weights only for `"logmap"`).
#' @param method `"map"` for the transport-map model, or `"logmap"` for the
#'   log-map model of Chen, Lin and Müller (2023): the log-PCA scores of the
#'   responses ([wd_pca()], exact) regressed linearly on those of the
#'   predictors, and each fit, the response barycenter plus the predicted
#'   combination of principal functions, projected onto the quantile
#'   functions.
#' @param ncomp For `"logmap"`: the number of components of each side, or
#'   `NULL` to choose it (up to 10) by cross-validation on exact squared
#'   distances, with ten folds taken in turn (leave-one-out below 20 pairs),
#'   so that the choice is deterministic.
#' @param smooth `FALSE` for the exact map, `TRUE` to smooth it (method
#'   `"map"` only).
#' @param bandwidth With `smooth = TRUE`: `NULL` to choose the bandwidth by
#'   cross-validation among the weighted standard deviation of the
#'   predictor's values times \eqn{2^{-7}, 2^{-6.5}, \dots, 2}; several
#'   positive numbers to choose among them; or one positive number, the
#'   bandwidth itself (in the predictor's units).
#' @return An object of class `wd_otreg`, with methods for [print()],
#'   [summary()], [fitted()], [residuals()], [predict()], [plot()] and
#'   `ggplot2::autoplot()`: a list with `knots`, `map` (the fitted map's
#'   values at the knots, smoothed when smoothing) and `step_map` (the exact
#'   map's), `bandwidth` (`NULL` for the exact map), `bandwidth_cv` (a data
#'   frame of `bandwidth` and `cv`, the criterion, when it was chosen) and
#'   `cv_exact` (the exact map's criterion), `rss` (the objective attained),
#'   `rss_identity`,
#'   `r.squared`, `rss_parts` (per pair), `labels` and the data's columns;
#'   for `"logmap"`, `ncomp` and `cv` (the criterion per number of
#'   components) instead of a map.
#' @references Chen, Y., Lin, Z. and Müller, H.-G. (2023). Wasserstein
#'   regression. *Journal of the American Statistical Association*,
#'   118(542), 869--882.
#'
#'   Ghodrati, L. and Panaretos, V. M. (2022). Distribution-on-
#'   distribution regression via optimal transport maps. *Biometrika*,
#'   109(4), 957--974.
#' @examples
#' set.seed(1)
#' before <- lapply(1:20, function(i) rnorm(30, i / 10))
#' pairs <- data.frame(id = 1:20)
#' pairs$before <- wd_set(lapply(before, wd_sample))
#' pairs$after <- wd_set(lapply(before, function(v) {
#'   wd_sample(exp(v / 2) + rnorm(30, sd = 0.05))
#' }))
#' fit <- wd_otreg(after ~ before, pairs)
#' fit
#' plot(fit)
#' predict(fit, wd_set(wd_sample(c(-1, 0, 1))))
#' smoothed <- wd_otreg(after ~ before, pairs, smooth = TRUE)
#' smoothed
#' plot(smoothed)
#' plot(smoothed, which = "cv")
#' @export
wd_otreg <- function(formula, data, object_weights = NULL,
                     method = c("map", "logmap"), ncomp = NULL,
                     smooth = FALSE, bandwidth = NULL) {
  call <- match.call()
  check_flag(smooth, "smooth")
  names <- otreg_names(formula, data)
  y <- check_set(as_column_set(data[[names$response]]),
    paste0("data$", names$response))
  x <- check_set(as_column_set(data[[names$predictor]]),
    paste0("data$", names$predictor))
  n <- length(y)
  if (n == 0) stop_arg("data", "must hold at least one pair.",
    class = "quorvel_error_size")
  weights <- normalise_weights(object_weights_or_ones(object_weights, n,
    what = "pair"))
  method <- check_choice(method, c("map", "logmap"), "method")
  fit <- if (method == "logmap") {
    otreg_logmap(x, y, weights, ncomp, smooth, bandwidth)
  } else {
    otreg_map(x, y, weights, smooth, bandwidth)
  }
  map <- fit$map
  smoothing <- fit$smoothing
  logmap <- fit$logmap
  rss_parts <- pair_sq(y, fit$fits)
  identity_parts <- pair_sq(y, x)
  labels <- otreg_labels(y, data)
  rss <- sum(weights * rss_parts)
  rss_identity <- sum(weights * identity_parts)
  structure(list(
    call = call, formula = formula, response_name = names$response,
    predictor_name = names$predictor, knots = map$knots,
    map = if (is.null(map$bandwidth)) map$values else map_eval(map, map$knots),
    step_map = map$values, bandwidth = map$bandwidth,
    bandwidth_cv = smoothing$cv, cv_exact = smoothing$cv_exact,
    rss = rss, rss_identity = rss_identity,
    r.squared = if (rss_identity > 0) 1 - rss / rss_identity else NA_real_,
    rss_parts = stats::setNames(rss_parts, labels), weights = weights,
    labels = labels, response = y, predictor = x, cells = nrow(fit$cells),
    method = method, logmap = logmap$model, ncomp = logmap$ncomp,
    cv = logmap$cv
  ), class = "wd_otreg")
}

# The log-map model: no transport map (so nothing to smooth), and equal
# weights for its principal components.
otreg_logmap <- function(x, y, weights, ncomp, smooth, bandwidth) {
  if (length(unique(weights)) > 1) {
    stop_arg("object_weights", "must be equal for the log-map model.")
  }
  if (smooth || !is.null(bandwidth)) {
    stop_arg(
      if (smooth) "smooth" else "bandwidth",
      "applies to the transport map; the log-map model has none to smooth.",
      class = "quorvel_error_unsupported"
    )
  }
  logmap <- logmap_fit(x, y, ncomp)
  list(
    fits = logmap_predict(logmap$model, x),
    map = list(knots = numeric(), values = numeric()),
    cells = matrix(0, 0, 4), smoothing = NULL, logmap = logmap
  )
}

# The transport map of the pooled cells, smoothed when asked.
otreg_map <- function(x, y, weights, smooth, bandwidth) {
  cells <- pooled_cells(x, y, weights)
  map <- ot_map_fit(cells)
  smoothing <- otreg_smoothing(smooth, bandwidth, cells, x, y, weights)
  map$bandwidth <- smoothing$bandwidth
  list(
    fits = map_push(map, x), map = map, cells = cells,
    smoothing = smoothing, logmap = NULL
  )
}

# The pairs' labels: the response's names, or else those of the data's
# rows.
otreg_labels <- function(y, data) {
  labels <- names(y)
  if (is.null(labels)) {
    is_set <- vapply(data, is_wd_set, logical(1))
    labels <- data_labels(data, data_ids(data, is_set), is_set, "data")
  }
  labels
}

otreg_names <- function(formula, data) {
  ok <- inherits(formula, "formula") && length(formula) == 3 &&
    is.name(formula[[2]]) && is.name(formula[[3]])
  if (!ok) {
    stop_arg(
      "formula", "must be `response ~ predictor`, naming two ",
      "distribution-valued columns of `data`.",
      class = "quorvel_error_type"
    )
  }
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame holding two distribution-valued ",
      "columns, not ", describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  names <- c(
    response = deparse(formula[[2]]), predictor = deparse(formula[[3]])
  )
  for (name in names) {
    if (!name %in% names(data) || !is_distribution_column(
      .subset2(data, name), "data", name
    )) {
      stop_arg(
        "formula", "must name distribution-valued columns of `data`; `",
        name, "` is not one."
      )
    }
  }
  as.list(names)
}

#' Methods for transport-map regressions
#'
#' `fitted()` gives the fitted response distributions \eqn{\hat T_\# X_i}
#' as a [wd_set]; `predict()` those of new predictor distributions;
#' `residuals()` the 2-Wasserstein distance from each response to its fit
#' (`type = "squared"` for its square); all by the smoothed map when the fit
#' was smoothed. `print()` and `summary()` say which map the fit uses, and
#' `summary()` lists the cross-validation criterion by bandwidth. `plot()`
#' draws the fitted map with the identity for reference (`which = "map"`):
#' the exact map at its knots, and a smoothed map as a curve over the exact
#' one drawn in grey; `which = "cv"` draws the smoother's criterion against
#' the bandwidth, the choice marked and the exact map's criterion as a
#' horizontal line. `autoplot()` draws the same with ggplot2.
#'
#' @param object,x A `wd_otreg` fit.
#' @param newdata A [wd_set] of predictor distributions, or a data set with
#'   the predictor's column; `NULL` for the fitted distributions.
#' @param type For `residuals()`, `"distance"` or `"squared"`.
#' @param which For `plot()` and `autoplot()`, `"map"` or `"cv"`.
#' @param main,xlab,ylab Titles (`NULL` for the defaults).
#' @param ... Further graphical arguments (`plot()`), unused otherwise.
#' @return See the description.
#' @examples
#' set.seed(2)
#' pairs <- data.frame(id = 1:10)
#' pairs$x <- wd_set(lapply(1:10, function(i) wd_sample(rnorm(20, i))))
#' pairs$y <- wd_set(lapply(pairs$x, function(d) wd_sample(2 * d$x + 1)))
#' fit <- wd_otreg(y ~ x, pairs)
#' residuals(fit)[1:3]
#' fitted(fit)[1:2]
#' smoothed <- wd_otreg(y ~ x, pairs, smooth = TRUE)
#' summary(smoothed)
#' @name wd_otreg-methods
NULL

#' @rdname wd_otreg-methods
#' @export
print.wd_otreg <- function(x, ...) {
  print_otreg_heading(x)
  if (identical(x$method, "logmap")) {
    cat(sprintf(
      "%s pairs; log-map model on %d component%s of each side%s\n",
      count_label(length(x$labels)), x$ncomp, if (x$ncomp == 1) "" else "s",
      if (is.null(x$cv)) "" else ", chosen by cross-validation"
    ))
  } else {
    cat(sprintf(
      "%s pairs; a non-decreasing map on %s knots from %s pooled cells\n",
      count_label(length(x$labels)), count_label(length(x$knots)),
      count_label(x$cells)
    ))
    cat(otreg_map_line(x), "\n", sep = "")
  }
  cat(sprintf(
    "Mean squared residual distance %s; identity map %s; R-squared %s\n",
    format(signif(x$rss, 4)), format(signif(x$rss_identity, 4)),
    format(signif(x$r.squared, 4))
  ))
  invisible(x)
}

# Which map a fit uses, in a line or two.
otreg_map_line <- function(x) {
  if (is.null(x$bandwidth)) {
    return("The exact isotonic map (not smoothed)")
  }
  line <- sprintf(
    "Smoothed by a Gaussian kernel of bandwidth %s (predictor units)",
    format(signif(x$bandwidth, 4))
  )
  if (!is.null(x$bandwidth_cv)) {
    line <- sprintf(
      paste0(
        "%s,\nchosen by %s among %d: criterion %s (exact map %s)"
      ),
      line, otreg_cv_name(length(x$labels)), nrow(x$bandwidth_cv),
      format(signif(min(x$bandwidth_cv$cv), 4)),
      format(signif(x$cv_exact, 4))
    )
  }
  line
}

otreg_cv_name <- function(n) {
  if (n < 20) "leave-one-pair-out cross-validation" else
    "ten-fold cross-validation"
}

#' @rdname wd_otreg-methods
#' @export
summary.wd_otreg <- function(object, ...) {
  out <- list(
    call = object$call, method = object$method,
    pairs = length(object$labels), knots = length(object$knots),
    bandwidth = object$bandwidth, bandwidth_cv = object$bandwidth_cv,
    cv_exact = object$cv_exact, ncomp = object$ncomp,
    residuals = stats::quantile(sqrt(object$rss_parts), names = TRUE),
    rss = object$rss, rss_identity = object$rss_identity,
    r.squared = object$r.squared,
    map_line = if (identical(object$method, "map")) otreg_map_line(object)
  )
  class(out) <- "summary.wd_otreg"
  out
}

#' @rdname wd_otreg-methods
#' @export
print.summary.wd_otreg <- function(x, ...) {
  print_otreg_heading(x)
  if (identical(x$method, "logmap")) {
    cat(sprintf("Log-map model on %d components of each side\n", x$ncomp))
  } else {
    cat(sprintf("A non-decreasing map on %s %s\n", count_label(x$knots),
      ngettext(x$knots, "knot", "knots")))
    cat(x$map_line, "\n", sep = "")
  }
  if (!is.null(x$bandwidth_cv)) {
    cat("\nCross-validation criterion by bandwidth:\n")
    cv <- x$bandwidth_cv
    cv$chosen <- ifelse(cv$bandwidth == x$bandwidth, "*", "")
    print(format(cv, digits = 4), row.names = FALSE)
  }
  cat("\nResidual distances:\n")
  print(signif(x$residuals, 4))
  cat(sprintf(
    "\nMean squared residual distance %s; identity map %s; R-squared %s\n",
    format(signif(x$rss, 4)), format(signif(x$rss_identity, 4)),
    format(signif(x$r.squared, 4))
  ))
  invisible(x)
}

#' @rdname wd_otreg-methods
#' @export
nobs.wd_otreg <- function(object, ...) length(object$rss_parts)

#' @rdname wd_otreg-methods
#' @export
deviance.wd_otreg <- function(object, ...) object$rss

#' @rdname wd_otreg-methods
#' @export
formula.wd_otreg <- function(x, ...) x$formula

#' @rdname wd_otreg-methods
#' @export
fitted.wd_otreg <- function(object, ...) {
  out <- otreg_push(object, object$predictor)
  names(out) <- object$labels
  out
}

#' @rdname wd_otreg-methods
#' @export
residuals.wd_otreg <- function(object, type = c("distance", "squared"), ...) {
  type <- check_choice(type, c("distance", "squared"), "type")
  if (type == "squared") object$rss_parts else sqrt(object$rss_parts)
}

#' @rdname wd_otreg-methods
#' @export
predict.wd_otreg <- function(object, newdata = NULL, ...) {
  if (is.null(newdata)) {
    return(fitted(object))
  }
  s <- if (is.data.frame(newdata)) {
    if (!object$predictor_name %in% names(newdata)) {
      stop_arg(
        "newdata", "must hold the predictor column `",
        object$predictor_name, "`.",
        class = "quorvel_error_data"
      )
    }
    check_set(
      as_column_set(newdata[[object$predictor_name]]),
      paste0("newdata$", object$predictor_name)
    )
  } else {
    check_set(newdata, "newdata")
  }
  out <- otreg_push(object, s)
  if (is.data.frame(newdata)) names(out) <- newdata_labels(newdata, s)
  out
}

# The labels of new rows, as fitted() labels the data's: the predictor's
# names, else the rows' ids, else the row names. New rows may repeat an id
# (the same predictor asked twice), and then the row names label them.
newdata_labels <- function(newdata, s) {
  if (!is.null(names(s))) {
    return(names(s))
  }
  is_set <- vapply(newdata, is_wd_set, logical(1))
  id <- data_ids(newdata, is_set)
  keys <- as.list(newdata)[id]
  if (length(id) == 0 || vctrs::vec_duplicate_any(new_data_frame(keys))) {
    return(row.names(newdata))
  }
  key_labels(keys, "newdata")
}

# The fitted responses of predictor distributions, by either model.
otreg_push <- function(fit, s) {
  if (identical(fit$method, "logmap")) {
    return(logmap_predict(fit$logmap, s))
  }
  step_map <- if (is.null(fit$step_map)) fit$map else fit$step_map
  map_push(
    list(knots = fit$knots, values = step_map, bandwidth = fit$bandwidth), s
  )
}

# The title and call that print() of a fit and of its summary begin with.
print_otreg_heading <- function(x) {
  cat(if (identical(x$method, "logmap")) {
    "Log-map regression of distributions (2-Wasserstein)\n\n"
  } else {
    "Transport-map regression of distributions (2-Wasserstein)\n\n"
  })
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
}
