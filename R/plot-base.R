#' Plot distributions
#'
#' Draws step quantile functions (`type = "quantile"`, probabilities on the
#' horizontal axis) or cumulative distribution functions (`type = "cdf"`):
#' one distribution, all the distributions of a set on one plot, or one panel
#' per variable of a data set.
#'
#' Each distribution is one unbroken line, steps and jumps alike, in its own
#' colour, named by its id (the names of a set, the ids of a data set):
#'
#' * up to 8 distributions, by a legend inside the plot;
#' * up to 30, by names beside the lines, in room made on the right of the
#'   data: quantile functions carry their names at their right ends (spread
#'   apart where they would overlap), distribution functions a legend in
#'   that room. The colours are then the distinct hues of
#'   [grDevices::hcl.colors()], opaque so that each matches its name;
#' * beyond 30, by nothing: the lines become translucent, so that dense
#'   regions show.
#'
#' The value axis is named after the variable: the column of a data set, or
#' the name the set was taken from (`"depth"` for `plot(data$depth)`). Its
#' numbers are written out in full ("300,000", not "3e+05").
#'
#' Any data frame that holds distribution-valued columns plots as a data set:
#' a [wd_data()] result, a tibble or a data.table (such as the result of
#' `dplyr::summarise()` or `tibble::as_tibble()`), and through
#' [as_wd_data()] a plain data frame that `merge()` returned.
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
#'   `"bottomright"`, which puts even many names inside the plot. `NULL`
#'   names up to 30 named distributions as described above. Asked for, a
#'   legend names unnamed distributions by their position. A data set has its
#'   legend in the first panel, and names beside the lines in every panel.
#' @param ... Further graphical parameters for [graphics::plot.default()].
#' @return `x`, invisibly.
#' @seealso [wd_long()] for the same step functions as a data frame.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", "depth")
#' plot(regions$depth[1:4])
#' plot(regions$depth[1:4], type = "cdf", legend = "bottomright", lty = 1:4)
#' # All 15 regions: distinct colours, named at the line ends.
#' plot(regions$depth, lwd = 1)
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
  if (length(s) == 0) stop_arg("x", "must hold at least one distribution.",
    class = "quorvel_error_size")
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
    stop_arg("x", "must hold at least one object.",
      class = "quorvel_error_size")
  }
  panels <- length(columns$variables)
  objects <- length(columns$variables[[1]])
  # With several panels a legend inside one of them would cover its lines
  # and, on a small device, lose entries: it gets a cell of its own after
  # the panels, unless the call places it.
  own_cell <- panels > 1 && !is.null(columns$labels) &&
    objects <= max_legend_entries && !isFALSE(style$legend) &&
    !is.character(style$legend)
  size <- grDevices::dev.size()
  layout <- grDevices::n2mfrow(panels + own_cell, asp = size[1] / size[2])
  old <- graphics::par(mfrow = layout)
  on.exit(graphics::par(old))
  # A legend placed by the call is drawn once; names beside many lines are
  # drawn in every panel, whose lines they name.
  named_inside <- objects <= max_legend_entries || is.character(style$legend)
  for (k in seq_len(panels)) {
    panel_style <- style
    if (own_cell || (k > 1 && named_inside)) panel_style$legend <- FALSE
    draw_panel(
      columns$variables[[k]], columns$labels, names(columns$variables)[k],
      type, panel_style,
      panel = TRUE, ...
    )
  }
  if (own_cell) legend_cell(columns$labels, style, objects)
  invisible(x)
}

#' @rdname plot.wd_set
#' @export
plot.tbl_df <- function(x, ...) {
  # Without distribution-valued columns, a tibble plots as any data frame.
  if (!holds_distributions(x)) {
    return(NextMethod())
  }
  plot.wd_data(as_wd_data(x), ...)
  invisible(x)
}

#' @rdname plot.wd_set
#' @export
plot.data.table <- function(x, ...) {
  if (!holds_distributions(x)) {
    return(NextMethod())
  }
  plot.wd_data(as_wd_data(x), ...)
  invisible(x)
}

# Up to this many distributions the legend sits inside the plot; up to
# `max_labelled` each line is named beside the plot instead (labels at the
# line ends for quantile functions, a legend in a strip on the right for
# distribution functions); beyond that names cannot be matched to lines.
max_legend_entries <- 8
max_labelled <- 30

# One set on one plot. `variable` names the value axis (NA if unknown);
# `panel` puts the variable in the title, as in a data set's panels.
draw_panel <- function(s, labels, variable, type, style, ..., panel = FALSE) {
  n <- length(s)
  if (is.null(labels)) labels <- names(s)
  if (is.null(labels) && !is.null(style$legend) && !isFALSE(style$legend)) {
    labels <- as.character(seq_len(n))
  }
  many <- n > max_legend_entries
  lines <- panel_line_styles(style, n, many)
  distributions <- unclass(s)
  values <- range(flat_layout(distributions, cdf = FALSE)$x)
  quantile_axes <- type == "quantile"
  legend <- style$legend
  if (is.null(legend)) legend <- n <= max_labelled
  # Many names go beside the lines, in room made on the right of the data.
  beside <- !isFALSE(legend) && !is.character(legend) && many &&
    !is.null(labels) && is.null(style$xlim)
  right_end <- open_panel(
    style, panel_titles(variable, quantile_axes, panel), values,
    quantile_axes, if (beside) labels, ...
  )
  for (i in seq_len(n)) {
    draw_steps(
      distributions[[i]], quantile_axes, lines$col[i], lines$lty[i],
      lines$lwd[i], right_end
    )
  }
  if (isFALSE(legend) || is.null(labels)) {
    return(invisible())
  }
  name_panel_lines(
    labels, lines, distributions, values, legend, beside, quantile_axes
  )
}

# One colour, line type and width for each of the n lines.
panel_line_styles <- function(style, n, many) {
  col <- style$col
  if (is.null(col)) {
    col <- if (many) many_colours(n) else seq_len(n)
  }
  list(
    col = rep_len(col, n), lty = rep_len(style$lty, n),
    lwd = rep_len(style$lwd, n)
  )
}

panel_titles <- function(variable, quantile_axes, panel) {
  value_name <- if (is.na(variable)) "value" else variable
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
  titles
}

# Opens the plot with its limits, titles and axes; `beside` holds the names
# to be written at the right of the lines, or NULL. Returns where the last
# step of a distribution function ends: at the right edge, or at the
# largest value when the names stand to its right.
open_panel <- function(style, titles, values, quantile_axes, beside, ...) {
  probability_range <- c(0, 1)
  xlim <- style$xlim
  if (is.null(xlim)) xlim <- if (quantile_axes) probability_range else values
  data_xlim <- if (!is.null(beside)) xlim
  # Names at line ends need a stroke's length besides their text; a legend
  # its line samples and gaps as well.
  if (!is.null(beside)) {
    xlim <- widen_for_labels(xlim, beside, if (quantile_axes) 2 else 5)
  }
  ylim <- style$ylim
  if (is.null(ylim)) ylim <- if (quantile_axes) values else probability_range
  dots <- list(...)
  own_axes <- is.null(dots$axes) && is.null(dots$xaxt) && is.null(dots$yaxt)
  graphics::plot(
    NA,
    xlim = xlim, ylim = ylim,
    main = if (is.null(style$main)) titles$main else style$main,
    xlab = if (is.null(style$xlab)) titles$xlab else style$xlab,
    ylab = if (is.null(style$ylab)) titles$ylab else style$ylab,
    axes = !own_axes, ...
  )
  if (own_axes) {
    # The axes take the graphical parameters meant for them.
    axis_style <- dots[intersect(names(dots), axis_parameters)]
    plain_axis(1, data_xlim, axis_style)
    plain_axis(2, NULL, axis_style)
    graphics::box()
  }
  edge <- graphics::par("usr")[2]
  if (graphics::par("xlog")) edge <- 10^edge
  if (!is.null(beside)) values[2] else max(values[2], edge)
}

# Names the lines: at their ends, in a legend beside the data, or in a
# legend inside the plot at `legend` or in the corner the lines leave free.
name_panel_lines <- function(labels, lines, distributions, values, legend,
                             beside, quantile_axes) {
  n <- length(distributions)
  if (beside && quantile_axes) {
    ends <- vapply(distributions, function(d) d[["x"]][length(d[["x"]])], 0)
    label_line_ends(labels, ends, lines$col)
    return(invisible())
  }
  if (beside) {
    graphics::legend(
      values[2], 1,
      legend = labels, col = lines$col, lty = lines$lty, lwd = lines$lwd,
      bty = "n", cex = legend_size(n), xjust = 0, yjust = 1, seg.len = 1.5
    )
    return(invisible())
  }
  position <- if (is.character(legend)) {
    legend
  } else if (quantile_axes) {
    "topleft"
  } else {
    "bottomright"
  }
  graphics::legend(
    position,
    legend = labels, col = lines$col, lty = lines$lty, lwd = lines$lwd,
    inset = 0.01, bg = grDevices::adjustcolor("white", alpha.f = 0.8),
    box.col = NA, cex = legend_size(n)
  )
}

# The legend of a data set's panels, alone in the cell after them, in the
# colours and line styles draw_panel() gives the lines.
legend_cell <- function(labels, style, n) {
  col <- style$col
  if (is.null(col)) {
    col <- if (n > max_legend_entries) many_colours(n) else seq_len(n)
  }
  graphics::plot.new()
  graphics::legend(
    "center",
    legend = labels, col = rep_len(col, n), lty = rep_len(style$lty, n),
    lwd = rep_len(style$lwd, n), bty = "n", cex = legend_size(n),
    ncol = if (n > 15) 2 else 1
  )
}

# Distinct colours for many lines: hues of equal lightness, all as visible on
# white. Lines that can still be named stay opaque, so that each matches its
# name; beyond that they are translucent, so that where many overlap the
# picture darkens instead of showing only the last one drawn.
many_colours <- function(n) {
  colours <- grDevices::hcl.colors(n, "Dark 3")
  if (n <= max_labelled) {
    return(colours)
  }
  grDevices::adjustcolor(colours, alpha.f = max(0.3, 2 * max_labelled / n / 3))
}

# Smaller text for long lists of names, down to two thirds.
legend_size <- function(n) max(2 / 3, min(1, 12 / n))

# The horizontal range widened on the right by the room the names need,
# with `extra` character widths besides the longest.
widen_for_labels <- function(xlim, labels, extra) {
  cex <- legend_size(length(labels))
  room <- max(graphics::strwidth(labels, units = "inches", cex = cex)) +
    extra * graphics::strwidth("M", units = "inches", cex = cex)
  share <- min(0.45, room / graphics::par("pin")[1])
  c(xlim[1], xlim[2] + diff(xlim) * share / (1 - share))
}

# Each line's name at its right end, in its colour. Names closer than a
# line of text are spread apart, within the plot's height, and joined to
# their lines by a short stroke.
label_line_ends <- function(labels, ends, col) {
  cex <- legend_size(length(labels))
  usr <- graphics::par("usr")
  gap <- 1.15 * graphics::strheight("M", cex = cex)
  o <- order(ends)
  at <- ends[o]
  for (i in seq_along(at)[-1]) at[i] <- max(at[i], at[i - 1] + gap)
  top <- usr[4] - gap / 2
  if (at[length(at)] > top) {
    at[length(at)] <- top
    for (i in rev(seq_along(at))[-1]) at[i] <- min(at[i], at[i + 1] - gap)
  }
  placed <- numeric(length(at))
  placed[o] <- at
  reach <- 1 + graphics::strwidth("M", cex = cex)
  graphics::segments(1, ends, reach, placed, col = col, lwd = 1)
  graphics::text(
    reach, placed, labels,
    col = col, adj = c(0, 0.5), cex = cex, xpd = TRUE
  )
}

# An axis whose numbers are written out ("300,000", not "3e+05") unless
# they need more than 15 digits or are tiny; ticks only within `range` when
# the axis runs on past the data, into the room for names.
plain_axis <- function(side, range = NULL, style = list()) {
  at <- graphics::axTicks(side)
  if (!is.null(range)) {
    slack <- 1e-9 * diff(range)
    at <- at[at >= range[1] - slack & at <= range[2] + slack]
  }
  size <- max(abs(at))
  smallest <- min(abs(at[at != 0]), Inf)
  labels <- if (size < 1e15 && smallest >= 1e-4) {
    format(at, big.mark = ",", scientific = FALSE, trim = TRUE,
      drop0trailing = TRUE)
  } else {
    TRUE
  }
  do.call(graphics::axis, c(list(side, at = at, labels = labels), style))
}

axis_parameters <- c(
  "las", "cex.axis", "col.axis", "font.axis", "family", "tck", "tcl", "mgp",
  "lwd.ticks", "col.ticks", "hadj", "padj"
)

# Quantile function: x[k] on (cdf[k - 1], cdf[k]]. Distribution function: its
# mirror image, cdf[k] on [x[k], x[k + 1]), the last step running to
# `right_end`. Each is one unbroken path through its steps and jumps, so
# that a dashed or thin line reads as one line.
draw_steps <- function(d, quantile_axes, col, lty, lwd, right_end) {
  path <- step_path(d[["x"]], d[["cdf"]], quantile_axes, right_end)
  graphics::lines(
    path$h, path$v,
    col = col, lty = lty, lwd = lwd, lend = "butt", ljoin = "mitre"
  )
}

step_path <- function(x, cdf, quantile_axes, right_end) {
  n <- length(x)
  if (quantile_axes) {
    list(h = c(0, rep(cdf[-n], each = 2), cdf[n]), v = rep(x, each = 2))
  } else {
    list(h = c(rep(x, each = 2), right_end), v = c(0, rep(cdf, each = 2)))
  }
}

