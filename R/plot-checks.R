# The checks of plot arguments, shared by every plot of the package, so that
# one argument means the same and is refused with the same message whatever
# is drawn.

# Colours as par() takes them: names, "#RRGGBB(AA)" codes or palette
# numbers; NA is transparent, as in base graphics.
check_plot_colours <- function(col, arg = "col") {
  shaped <- length(col) > 0 && !is.object(col) &&
    (is.character(col) || is.numeric(col) || (is.logical(col) && all(is.na(col))))
  ok <- shaped
  if (ok && is.numeric(col)) {
    given <- col[!is.na(col)]
    ok <- all(given >= 0 & given < .Machine$integer.max & given == round(given))
  }
  ok <- ok && tryCatch(
    is.matrix(grDevices::col2rgb(unique(col))),
    error = function(e) FALSE
  )
  if (!ok) {
    stop_arg(
      arg, "must be NULL or a vector of colours (names, \"#RRGGBB\" ",
      "codes or palette numbers), not ", describe_value(col), ".",
      class = if (shaped) "quorvel_error_value" else "quorvel_error_type"
    )
  }
  col
}

# Axis limits as plot.default() takes them: two finite numbers; given in
# decreasing order they reverse the axis.
check_plot_limits <- function(lim, arg) {
  if (!is.null(lim) &&
    !(is.numeric(lim) && length(lim) == 2 && all(is.finite(lim)))) {
    stop_arg(
      arg, "must be NULL or two finite numbers, not ", describe_value(lim),
      ".",
      class = "quorvel_error_type"
    )
  }
  lim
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
  if (!is.null(col)) col <- check_plot_colours(col)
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
      describe_value(lwd), ".",
      class = vector_class(lwd, is.numeric)
    )
  }
  xlim <- check_plot_limits(xlim, "xlim")
  ylim <- check_plot_limits(ylim, "ylim")
  for (arg in c("main", "xlab", "ylab")) {
    title <- get(arg)
    ok <- is.null(title) || is.language(title) || is.expression(title) ||
      (is.character(title) && length(title) == 1)
    if (!ok) {
      stop_arg(
        arg, "must be NULL, a single string or an expression, not ",
        describe_value(title), ".",
        class = "quorvel_error_type"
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
      describe_value(legend), ".",
      class = scalar_class(legend, function(v) is.logical(v) || is.character(v))
    )
  }
  list(
    col = col, lty = lty, lwd = lwd, xlim = xlim, ylim = ylim, main = main,
    xlab = xlab, ylab = ylab, legend = legend
  )
}
