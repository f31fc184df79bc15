# Pictures of a Fréchet regression fit: fitted quantile functions along one
# covariate, the others held at typical values.

#' Plot a Fréchet regression along one covariate
#'
#' Draws the fitted quantile functions at several values of one covariate,
#' with the other covariates held fixed: at their mean (numbers) or their
#' most frequent value (factors, logicals, strings), or at the values given
#' in `at`. `plot()` uses base graphics, `ggplot2::autoplot()` returns a
#' ggplot coloured by the covariate.
#'
#' @param x,object A `wd_freg` fit.
#' @param covariate The name of the covariate to vary; by default the first
#'   one of the formula.
#' @param values The values of `covariate` at which to draw fits; by default
#'   its levels for a factor, or 5 quantiles (5% to 95%) of the data.
#' @param at A named list of values for the other covariates.
#' @param main,ylab Titles.
#' @param ... Further arguments to [plot.wd_set()] (for `plot()`).
#' @return `plot()` returns the predicted set invisibly, `autoplot()` a
#'   ggplot.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_freg(mag ~ mean_depth, regions)
#' plot(fit)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(fit, values = c(100, 300, 500))
#' }
#' @export
plot.wd_freg <- function(x, covariate = NULL, values = NULL, at = list(),
                         main = NULL, ylab = NULL, ...) {
  plot_along(x, covariate, values, at, main, ylab, "Fits along", ...)
}

#' @rdname plot.wd_freg
#' @exportS3Method ggplot2::autoplot
autoplot.wd_freg <- function(object, covariate = NULL, values = NULL,
                             at = list(), ...) {
  autoplot_along(object, covariate, values, at)
}

# The fits of a regression (global or local) at `values` of one covariate,
# drawn with base graphics; numeric values are coloured along a scale.
plot_along <- function(x, covariate, values, at, main, ylab, title, ...) {
  along <- freg_along(x, covariate, values, at)
  s <- along$set
  if (is.null(main)) main <- paste(title, along$covariate)
  if (is.null(ylab)) ylab <- x$response_name
  col <- if (is.numeric(along$values)) {
    grDevices::hcl.colors(length(s), "viridis")
  }
  plot(s, col = col, main = main, ylab = ylab, legend = length(s) <= 8, ...)
  invisible(s)
}

# The same fits as a ggplot coloured by the covariate.
autoplot_along <- function(object, covariate, values, at) {
  along <- freg_along(object, covariate, values, at)
  colour <- along$values
  colour <- if (is.numeric(colour)) {
    as.double(colour)
  } else {
    factor(colour, levels = unique(colour))
  }
  step_plot(
    along$set, "quantile", colour, object$response_name, along$covariate
  )
}

# The fitted set at `values` of one covariate, the others held fixed.
freg_along <- function(fit, covariate, values, at) {
  frame <- fit$covariates
  covariate <- check_along(covariate, at, names(frame))
  column <- frame[[covariate]]
  if (is.null(values)) values <- along_values(column)
  newdata <- frame[rep(1, length(values)), , drop = FALSE]
  for (name in setdiff(names(frame), covariate)) {
    newdata[[name]] <- if (name %in% names(at)) {
      rep(at[[name]], length.out = length(values))
    } else {
      rep(typical_value(frame[[name]]), length(values))
    }
  }
  newdata[[covariate]] <- if (is.factor(column)) {
    factor(values, levels = levels(column))
  } else {
    values
  }
  row.names(newdata) <- paste(
    covariate, "=", format(values, digits = 4, trim = TRUE)
  )
  list(
    set = predict(fit, newdata), values = values, covariate = covariate
  )
}

# The covariate to plot along (the first by default) and the values `at`
# which the others are held, among the model's `covariates`.
check_along <- function(covariate, at, covariates) {
  if (length(covariates) == 0) {
    stop_arg("x", "has no covariate to plot along.")
  }
  if (is.null(covariate)) covariate <- covariates[1]
  if (!is.character(covariate) || length(covariate) != 1 ||
    !covariate %in% covariates) {
    stop_arg(
      "covariate", "must name one covariate of the model (",
      paste0("\"", covariates, "\"", collapse = ", "), ").",
      class = scalar_class(covariate, is.character)
    )
  }
  if (!is.list(at) || (length(at) > 0 && (is.null(names(at)) ||
    !all(names(at) %in% covariates)))) {
    stop_arg(
      "at", "must be a named list of values of covariates of the model.",
      class = if (is.list(at)) "quorvel_error_value" else "quorvel_error_type"
    )
  }
  covariate
}

# The values shown by default: five quantiles of a number, every level of a
# factor, every value of anything else.
along_values <- function(column) {
  if (is.numeric(column)) {
    unique(stats::quantile(column, c(0.05, 0.275, 0.5, 0.725, 0.95),
      names = FALSE))
  } else if (is.factor(column)) {
    levels(column)
  } else {
    sort(unique(column))
  }
}

typical_value <- function(column) {
  if (is.numeric(column) && !is.matrix(column)) {
    return(mean(column))
  }
  counts <- table(column)
  value <- names(counts)[which.max(counts)]
  if (is.factor(column)) {
    factor(value, levels = levels(column))
  } else if (is.logical(column)) {
    as.logical(value)
  } else {
    value
  }
}
