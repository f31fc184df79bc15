#' Plot distributions
#'
#' Draws step quantile functions (`type = "quantile"`, probabilities on the
#' horizontal axis) or cumulative distribution functions (`type = "cdf"`):
#' one distribution, all the distributions of a set on one plot, or one panel
#' per variable of a data set.
#'
#' Each distribution gets its own colour and a legend names it by its id
#' (the names of a set, the ids of a data set). With more than 8
#' distributions the default colours are the hues of
#' [grDevices::hcl.colors()], which never repeat, the lines become
#' translucent so that dense regions show, and the legend is left out unless
#' `legend` asks for one.
#'
#' The value axis is named after the variable: the column of a data set, or
#' the name the set was taken from (`"depth"` for `plot(data$depth)`).
#'
#' @param x A [wd_distribution], a [wd_set], or a data set of
#'   distribution-valued columns (see [wd_data()]).
#' @param type `"quantile"` or `"cdf"`.
#' @param col,lty,lwd Colours, line types and widths of the steps, recycled
#'   over the distributions. `NULL` colours choose a palette as above.
#' @param xlim,ylim Ranges of the axes, as for [graphics::plot.default()];
#'   by default the probability axis spans \[0, 1\] and the value axis the
#'   support of all distributions drawn. For a data set they apply to every
#'   panel.
#' @param main,xlab,ylab Titles, as for [graphics::plot()]; for a data set,
#'   `main` defaults to the variable of each panel.
#' @param legend `TRUE` for a legend at the default place (top left for
#'   quantile functions, bottom right for distribution functions), `FALSE`
#'   for none, or a position that [graphics::legend()] takes, such as
#'   `"bottomright"`. `NULL` draws a legend when there are at most 8 named
#'   distributions. Asked for, a legend names unnamed distributions by their
#'   position. A data set has its legend in the first panel.
#' @param ... Further graphical parameters for [graphics::plot.default()].
#' @return `x`, invisibly.
#' @seealso [wd_long()] for the same step functions as a data frame.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' plot(regions$depth[1:4])
#' plot(regions$depth[1:4], type = "cdf", legend = "bottomright", lty = 1:4)
#' # All 15 regions: distinct translucent colours and no legend.
#' plot(regions$depth, type = "cdf", lwd = 1)
#' plot(regions$depth[[1]], type = "cdf", col = "darkred")
#' @export
plot.wd_set <- function(x, type = c("quantile", "cdf"), col = NULL, lty = 1,
                        lwd = 2, xlim = NULL, ylim = NULL, main = NULL,
                        xlab = NULL, ylab = NULL, legend = NULL, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  style <- check_plot_style(col, lty, lwd, xlim, ylim, main, xlab, ylab, legend)
  columns <- distribution_sets(x, "x", variable_name(substitute(x)))
  s <- columns$variables[[1]]
  if (length(s) == 0) stop_arg("x", "must hold at least one distribution.")
  draw_panel(s, columns$labels, names(columns$variables), type, style, ...)
  invisible(x)
}

#' @rdname plot.wd_set
#' @export
plot.wd_distribution <- function(x, type = c("quantile", "cdf"), col = 1,
                                 lty = 1, lwd = 2, xlim = NULL, ylim = NULL,
                                 main = NULL, xlab = NULL, ylab = NULL,
                                 legend = FALSE, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  style <- check_plot_style(col, lty, lwd, xlim, ylim, main, xlab, ylab, legend)
  columns <- distribution_sets(x, "x", variable_name(substitute(x), TRUE))
  draw_panel(
    columns$variables[[1]], NULL, names(columns$variables), type, style, ...
  )
  invisible(x)
}

#' @rdname plot.wd_set
#' @export
plot.wd_data <- function(x, type = c("quantile", "cdf"), col = NULL, lty = 1,
                         lwd = 2, xlim = NULL, ylim = NULL, main = NULL,
                         xlab = NULL, ylab = NULL, legend = NULL, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  style <- check_plot_style(col, lty, lwd, xlim, ylim, main, xlab, ylab, legend)
  columns <- distribution_sets(x, "x")
  if (length(columns$variables[[1]]) == 0) {
    stop_arg("x", "must hold at least one object.")
  }
  panels <- length(columns$variables)
  size <- grDevices::dev.size()
  layout <- grDevices::n2mfrow(panels, asp = size[1] / size[2])
  old <- graphics::par(mfrow = layout)
  on.exit(graphics::par(old))
  for (k in seq_len(panels)) {
    panel_style <- style
    if (k > 1) panel_style$legend <- FALSE
    draw_panel(
      columns$variables[[k]], columns$labels, names(columns$variables)[k],
      type, panel_style,
      panel = TRUE, ...
    )
  }
  invisible(x)
}

# Beyond this many distributions a legend and a palette of distinct named
# colours stop being readable.
max_legend_entries <- 8

# One set on one plot. `variable` names the value axis (NA if unknown);
# `panel` puts the variable in the title, as in a data set's panels.
draw_panel <- function(s, labels, variable, type, style, ..., panel = FALSE) {
  n <- length(s)
  if (is.null(labels)) labels <- names(s)
  many <- n > max_legend_entries
  col <- style$col
  if (is.null(col)) {
    col <- if (many) many_colours(n) else seq_len(n)
  }
  col <- rep_len(col, n)
  lty <- rep_len(style$lty, n)
  lwd <- rep_len(style$lwd, n)
  distributions <- unclass(s)
  values <- range(unlist(lapply(distributions, function(d) d[["x"]])))
  value_name <- if (is.na(variable)) "value" else variable
  quantile_axes <- type == "quantile"
  titles <- if (quantile_axes) {
    list(
      main = "Quantile functions", xlab = "probability", ylab = value_name
    )
  } else {
    list(
      main = "Distribution functions", xlab = value_name,
      ylab = "cumulative probability"
    )
  }
  if (panel) titles$main <- value_name
  probability_range <- c(0, 1)
  xlim <- style$xlim
  if (is.null(xlim)) xlim <- if (quantile_axes) probability_range else values
  ylim <- style$ylim
  if (is.null(ylim)) ylim <- if (quantile_axes) values else probability_range
  graphics::plot(
    NA,
    xlim = xlim, ylim = ylim,
    main = if (is.null(style$main)) titles$main else style$main,
    xlab = if (is.null(style$xlab)) titles$xlab else style$xlab,
    ylab = if (is.null(style$ylab)) titles$ylab else style$ylab,
    ...
  )
  # The last step of a distribution function runs to the right edge.
  edge <- graphics::par("usr")[2]
  if (graphics::par("xlog")) edge <- 10^edge
  right_end <- max(values[2], edge)
  for (i in seq_len(n)) {
    draw_steps(
      distributions[[i]], quantile_axes, col[i], lty[i], lwd[i], right_end
    )
  }
  legend <- style$legend
  if (is.null(legend)) legend <- !many
  if (is.null(labels) && !is.null(style$legend)) {
    labels <- as.character(seq_len(n))
  }
  if (!isFALSE(legend) && !is.null(labels)) {
    position <- if (is.character(legend)) {
      legend
    } else if (quantile_axes) {
      "topleft"
    } else {
      "bottomright"
    }
    graphics::legend(
      position,
      legend = labels, col = col, lty = lty, lwd = lwd, inset = 0.01,
      bg = grDevices::adjustcolor("white", alpha.f = 0.8), box.col = NA
    )
  }
}

# Distinct colours for many lines: hues of equal lightness, all as visible on
# white, translucent so that where many overlap the picture darkens instead
# of showing only the last one drawn.
many_colours <- function(n) {
  alpha <- max(0.3, min(0.7, 2 * max_legend_entries / n))
  grDevices::adjustcolor(grDevices::hcl.colors(n, "Dark 3"), alpha.f = alpha)
}

# Quantile function: x[k] on (cdf[k - 1], cdf[k]]. Distribution function: its
# mirror image, cdf[k] on [x[k], x[k + 1]), the last step running to
# `right_end`. The jumps between steps are dotted.
draw_steps <- function(d, quantile_axes, col, lty, lwd, right_end) {
  x <- d[["x"]]
  cdf <- d[["cdf"]]
  n <- length(x)
  from <- c(0, cdf[-n])
  if (quantile_axes) {
    graphics::segments(from, x, cdf, x, col = col, lty = lty, lwd = lwd)
    graphics::segments(cdf[-n], x[-n], cdf[-n], x[-1], col = col, lty = 3)
  } else {
    right <- c(x[-1], right_end)
    graphics::segments(x, cdf, right, cdf, col = col, lty = lty, lwd = lwd)
    graphics::segments(x, from, x, cdf, col = col, lty = 3)
  }
}

# Line types as par() takes them: numbers 0 to 6, their names, or strings of
# 2, 4, 6 or 8 hexadecimal digits giving dash and gap lengths.
is_line_type <- function(lty) {
  if (length(lty) == 0 || anyNA(lty)) {
    return(FALSE)
  }
  if (is.numeric(lty)) {
    return(all(lty >= 0 & lty <= 6 & lty == round(lty)))
  }
  names <- c(
    "blank", "solid", "dashed", "dotted", "dotdash", "longdash", "twodash"
  )
  is.character(lty) &&
    all(lty %in% names | grepl("^([1-9A-Fa-f]{2}){1,4}$", lty))
}

legend_positions <- c(
  "bottomright", "bottom", "bottomleft", "left", "topleft", "top",
  "topright", "right", "center"
)

# The plot arguments, checked before anything is drawn.
check_plot_style <- function(col, lty, lwd, xlim, ylim, main, xlab, ylab,
                             legend) {
  if (!is.null(col)) {
    ok <- length(col) > 0 && !anyNA(col) &&
      (is.character(col) || is.numeric(col))
    known <- ok && tryCatch(
      is.matrix(grDevices::col2rgb(col)),
      error = function(e) FALSE
    )
    if (!known) {
      stop_arg(
        "col", "must be NULL or a vector of colours (names, \"#RRGGBB\" ",
        "codes or palette numbers), not ", describe_value(col), "."
      )
    }
  }
  if (!is_line_type(lty)) {
    stop_arg(
      "lty", "must be a vector of line types (numbers or names such as ",
      "\"dashed\"), not ", describe_value(lty), "."
    )
  }
  if (!is.numeric(lwd) || length(lwd) == 0 || anyNA(lwd) ||
    any(!is.finite(lwd) | lwd <= 0)) {
    stop_arg(
      "lwd", "must be a vector of positive line widths, not ",
      describe_value(lwd), "."
    )
  }
  for (arg in c("xlim", "ylim")) {
    lim <- get(arg)
    if (!is.null(lim) &&
      !(is.numeric(lim) && length(lim) == 2 && all(is.finite(lim)))) {
      stop_arg(
        arg, "must be NULL or two finite numbers, not ", describe_value(lim),
        "."
      )
    }
  }
  for (arg in c("main", "xlab", "ylab")) {
    title <- get(arg)
    ok <- is.null(title) || is.language(title) || is.expression(title) ||
      (is.character(title) && length(title) == 1)
    if (!ok) {
      stop_arg(
        arg, "must be NULL, a single string or an expression, not ",
        describe_value(title), "."
      )
    }
  }
  ok <- is.null(legend) ||
    (is.logical(legend) && length(legend) == 1 && !is.na(legend)) ||
    (is.character(legend) && length(legend) == 1 &&
      legend %in% legend_positions)
  if (!ok) {
    stop_arg(
      "legend", "must be TRUE, FALSE or one of ",
      paste0("\"", legend_positions, "\"", collapse = ", "), "; it is ",
      describe_value(legend), "."
    )
  }
  list(
    col = col, lty = lty, lwd = lwd, xlim = xlim, ylim = ylim, main = main,
    xlab = xlab, ylab = ylab, legend = legend
  )
}
