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
#' @return An object of class `wd_otreg`, with methods for [print()],
#'   [fitted()], [residuals()], [predict()], [plot()] and
#'   `ggplot2::autoplot()`: a list with `knots` and `map` (the map's values
#'   at the knots), `rss` (the objective attained), `rss_identity`,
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
#' @export
wd_otreg <- function(formula, data, object_weights = NULL,
                     method = c("map", "logmap"), ncomp = NULL) {
  call <- match.call()
  names <- otreg_names(formula, data)
  y <- check_set(as_column_set(data[[names$response]]),
    paste0("data$", names$response))
  x <- check_set(as_column_set(data[[names$predictor]]),
    paste0("data$", names$predictor))
  n <- length(y)
  if (n == 0) stop_arg("data", "must hold at least one pair.",
    class = "quorvel_error_size")
  weights <- if (is.null(object_weights)) {
    rep(1, n)
  } else {
    check_positive_weights(object_weights, n, arg = "object_weights", what = "pair")
  }
  weights <- normalise_weights(weights)
  method <- check_choice(method, c("map", "logmap"), "method")
  if (method == "logmap") {
    if (length(unique(weights)) > 1) {
      stop_arg("object_weights", "must be equal for the log-map model.")
    }
    logmap <- logmap_fit(x, y, ncomp)
    fits <- logmap_predict(logmap$model, x)
    map <- list(knots = numeric(), values = numeric())
    cells <- matrix(0, 0, 3)
  } else {
    cells <- pooled_cells(x, y, weights)
    map <- ot_map_fit(cells)
    fits <- map_push(map, x)
    logmap <- NULL
  }
  rss_parts <- pair_sq(y, fits)
  identity_parts <- pair_sq(y, x)
  labels <- names(y)
  if (is.null(labels)) {
    is_set <- vapply(data, is_wd_set, logical(1))
    labels <- data_labels(data, data_ids(data, is_set), is_set, "data")
  }
  rss <- sum(weights * rss_parts)
  rss_identity <- sum(weights * identity_parts)
  structure(list(
    call = call, formula = formula, response_name = names$response,
    predictor_name = names$predictor, knots = map$knots, map = map$values,
    rss = rss, rss_identity = rss_identity,
    r.squared = if (rss_identity > 0) 1 - rss / rss_identity else NA_real_,
    rss_parts = stats::setNames(rss_parts, labels), weights = weights,
    labels = labels, response = y, predictor = x, cells = nrow(cells),
    method = method, logmap = logmap$model, ncomp = logmap$ncomp,
    cv = logmap$cv
  ), class = "wd_otreg")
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
      "columns, not ", describe_type(data), ".",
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

# The merged cells of every pair: on the union of the two grids of
# cumulative probabilities both quantile functions are constant, the
# predictor at `a`, the response at `b`, over a width `w` (times the pair's
# weight). Cells of no width carry nothing and are dropped.
pooled_cells <- function(x, y, weights) {
  xs <- unclass(x)
  ys <- unclass(y)
  parts <- lapply(seq_along(xs), function(i) {
    lists <- set_lists(list(xs[[i]], ys[[i]]))
    grid <- native_barycenter(NULL, c(0.5, 0.5), lists)$cdf
    v <- grid_values(lists, grid)
    w <- diff(c(0, grid)) * weights[i]
    keep <- w > 0
    cbind(a = v[keep, 1], b = v[keep, 2], w = w[keep])
  })
  do.call(rbind, parts)
}

# The isotonic regression of the response values on the predictor values:
# cells sharing a predictor value are pooled into their weighted mean (the
# map takes one value there), then one weighted pool-adjacent-violators fit
# over the knots in increasing order.
ot_map_fit <- function(cells) {
  knots <- sort(unique(cells[, "a"]))
  at <- match(cells[, "a"], knots)
  mass <- rowsum(cells[, "w"], at, reorder = TRUE)[, 1]
  level <- rowsum(cells[, "w"] * cells[, "b"], at, reorder = TRUE)[, 1] / mass
  keep <- mass > 0
  values <- isotonic_fit(unname(level), unname(mass), keep = keep)
  list(knots = knots, values = values)
}

# The map at any values: exact at the knots, linear between them, constant
# beyond the ends.
map_at <- function(map, v) {
  if (length(map$knots) == 1) {
    return(rep(map$values, length(v)))
  }
  stats::approx(map$knots, map$values, xout = v, rule = 2, ties = "ordered")$y
}

# The push forward of each distribution of a set: its quantile function
# composed with the map, a step function on its own cumulative probabilities.
map_push <- function(map, x) {
  out <- lapply(unclass(x), function(d) {
    grid_steps(map_at(map, d$x), d$cdf)
  })
  names(out) <- names(x)
  new_wd_set(out)
}

#' Methods for transport-map regressions
#'
#' `fitted()` gives the fitted response distributions \eqn{\hat T_\# X_i}
#' as a [wd_set]; `predict()` those of new predictor distributions;
#' `residuals()` the 2-Wasserstein distance from each response to its fit
#' (`type = "squared"` for its square). `plot()` draws the fitted map at its
#' knots with the identity for reference; `autoplot()` the same with
#' ggplot2.
#'
#' @param object,x A `wd_otreg` fit.
#' @param newdata A [wd_set] of predictor distributions, or a data set with
#'   the predictor's column; `NULL` for the fitted distributions.
#' @param type For `residuals()`, `"distance"` or `"squared"`.
#' @param main,xlab,ylab Titles.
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
#' @name wd_otreg-methods
NULL

#' @rdname wd_otreg-methods
#' @export
print.wd_otreg <- function(x, ...) {
  cat(if (identical(x$method, "logmap")) {
    "Log-map regression of distributions (2-Wasserstein)\n\n"
  } else {
    "Transport-map regression of distributions (2-Wasserstein)\n\n"
  })
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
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
  }
  cat(sprintf(
    "Mean squared residual distance %s; identity map %s; R-squared %s\n",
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
  otreg_push(object, s)
}

# The fitted responses of predictor distributions, by either model.
otreg_push <- function(fit, s) {
  if (identical(fit$method, "logmap")) {
    return(logmap_predict(fit$logmap, s))
  }
  map_push(list(knots = fit$knots, values = fit$map), s)
}

