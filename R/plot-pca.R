# Modes of variation of a principal component analysis: the barycenter moved
# along each component, drawn as quantile functions.

#' @rdname wd_pca
#' @param components The components whose modes of variation to draw.
#' @param sd How far to move the barycenter along each component, in
#'   standard deviations of its scores.
#' @param col Colours of the moves, one per value of `sd`; the barycenter is
#'   drawn in black.
#' @param ylim Limits of the value axis, for every panel; by default each
#'   panel's own range.
#' @return `plot()` draws, for every component (rows) and variable
#'   (columns), the barycenter and its moves as quantile functions, and
#'   returns invisibly a data frame of the moves (`component`, `variable`,
#'   `sd`, `projected`, `projection`, and the moved `distribution`s as a
#'   [wd_set]). A move that leaves the quantile functions, or the range of
#'   the data's values, is projected back onto the non-decreasing functions
#'   within that range (`projected`); `projection` is the \eqn{L^2} distance
#'   the projection moved it, as a share of the \eqn{L^2} length of the move
#'   itself (0 when it was not projected). Moves that the projection changes
#'   visibly (by more than 1% of the panel's height somewhere) are drawn
#'   dashed, and a message lists them.
#' @export
plot.wd_pca <- function(
  x, components = seq_len(min(2, length(x$values))), sd = c(-2, -1, 1, 2),
  col = NULL, ylim = NULL, ...
) {
  components <- check_components(components, length(x$values))
  sd <- check_finite_numeric(sd, "sd")
  if (length(sd) > 12) {
    stop_arg(
      "sd", "must have at most 12 values, one per curve in each panel; it ",
      "has ", length(sd), ".",
      class = "quorvel_error_size"
    )
  }
  ylim <- check_plot_limits(ylim, "ylim")
  if (is.null(col)) col <- mode_colours(sd)
  col <- rep_len(check_plot_colours(col), length(sd))
  modes <- pca_modes(x, components, sd)
  names <- unique(modes$variable)
  old <- graphics::par(
    mfrow = c(length(components), length(names)), mar = c(4, 4, 2.5, 1),
    oma = c(3, 0, 0, 0)
  )
  on.exit(graphics::par(old))
  dashed <- logical(nrow(modes))
  for (k in components) {
    for (v in names) {
      rows <- which(modes$component == k & modes$variable == v)
      dashed[rows] <- draw_mode_panel(
        x, modes, rows, k, v, match(v, names), col, ylim, ...
      )
    }
  }
  mode_legend(sd, col, any(dashed))
  if (any(dashed)) report_projected_modes(modes, dashed)
  modes$change <- NULL
  invisible(modes)
}

# Blue below the barycenter, red above, darker the further out.
mode_colours <- function(sd) {
  far <- abs(sd) / max(abs(sd), 1e-300)
  grDevices::hcl(h = ifelse(sd < 0, 250, 10), c = 80, l = 75 - 40 * far)
}

# One panel: the moves of variable `v` along component `k` around its
# barycenter. Returns which of the moves are drawn dashed, those whose
# projection shows at the panel's scale.
draw_mode_panel <- function(x, modes, rows, k, v, variable, col, ylim, ...) {
  center <- x$barycenter[[variable]]
  moved <- unclass(modes$distribution)[rows]
  panel <- if (is.null(ylim)) {
    range(center$x, unlist(lapply(moved, `[[`, "x")))
  } else {
    ylim
  }
  dashed <- modes$change[rows] > 0.01 * diff(panel)
  graphics::plot(
    NA,
    xlim = c(0, 1), ylim = panel, xlab = "probability",
    ylab = v, main = sprintf(
      "PC%d (%s): %s", k, format_share(x$share[k]), v
    ), ...
  )
  for (r in seq_along(rows)) {
    draw_quantile_path(moved[[r]], col[r], if (dashed[r]) 2 else 1)
  }
  draw_quantile_path(center, "black", 1, lwd = 2.5)
  dashed
}

# The legend goes in a strip of its own below the panels.
mode_legend <- function(sd, col, dashed) {
  graphics::par(
    fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE
  )
  graphics::plot.new()
  graphics::legend(
    "bottom",
    legend = c(
      sprintf("%+g sd", sd), "barycenter", if (dashed) "dashed: projected"
    ),
    col = c(col, "black", NA), lty = c(rep(1, length(sd)), 1, NA),
    lwd = c(rep(1.5, length(sd)), 2.5, NA), bty = "n",
    ncol = ceiling((length(sd) + 2) / 2), cex = 0.85
  )
}

report_projected_modes <- function(modes, dashed) {
  shown <- modes[dashed, ]
  where <- unique(sprintf("PC%d %s", shown$component, shown$variable))
  inform_quorvel(
    "quorvel_message_projected",
    nrow(shown), " of ", nrow(modes), " moves leave the quantile ",
    "functions or the data's range and are drawn dashed, projected back ",
    "onto them (", paste(where, collapse = ", "), "); the projections move ",
    "them by at most ", format(signif(100 * max(shown$projection), 2)),
    "% of the move."
  )
}

# A share as a percentage for a title; never "NaN%".
format_share <- function(share) {
  if (is.finite(share)) sprintf("%.1f%%", 100 * share) else "share unknown"
}

check_components <- function(components, available) {
  ok <- is.numeric(components) && length(components) > 0 &&
    !anyNA(components) && all(components == round(components)) &&
    all(components >= 1 & components <= available)
  if (!ok) {
    stop_arg(
      "components", "must be whole numbers from 1 to ", available,
      ", the number of components.",
      class = vector_class(components, is.numeric)
    )
  }
  as.integer(components)
}

# The barycenter moved by sd * sdev_k * phi_k, for every component, variable
# and value of sd, as distributions. A move that decreases somewhere, or
# leaves the range of the data's values, is projected back: the isotonic
# fit (with the step widths as weights) clipped to the range is the nearest
# non-decreasing function within it. `change` is the largest pointwise
# change the projection made, for the plot to judge what shows.
pca_modes <- function(x, components, sd) {
  labels <- names(x$functions)
  if (is.null(labels)) labels <- "value"
  rows <- expand.grid(
    sd = sd, variable = seq_along(x$functions), component = components
  )
  distributions <- vector("list", nrow(rows))
  projected <- logical(nrow(rows))
  shift <- change <- numeric(nrow(rows))
  for (r in seq_len(nrow(rows))) {
    v <- rows$variable[r]
    k <- rows$component[r]
    f <- x$functions[[v]]
    step <- rows$sd[r] * x$sdev[k] * f$values[, k]
    values <- x$barycenter[[v]]$x + step
    if (!all(is.finite(values))) {
      stop_arg(
        "sd", "must keep the moves finite; ", describe_value(rows$sd[r]),
        " standard deviations overflow."
      )
    }
    limits <- if (is.null(x$range)) c(-Inf, Inf) else x$range[[v]]
    if (is.unsorted(values) || values[1] < limits[1] ||
      values[length(values)] > limits[2]) {
      back <- project_mode(values, step, diff(c(0, f$cdf)), limits)
      shift[r] <- back$shift
      change[r] <- back$change
      values <- back$values
      projected[r] <- TRUE
    }
    distributions[[r]] <- new_wd_distribution(cummax(values), f$cdf)
  }
  out <- data.frame(
    component = rows$component, variable = labels[rows$variable],
    sd = rows$sd, projected = projected, projection = shift, change = change
  )
  out$distribution <- new_wd_set(distributions)
  out
}

# A move that leaves the quantile functions or the data's range, projected
# back onto them: the projected values, how far the projection moved them
# against how far the move went (`shift`), and its largest change.
project_mode <- function(values, step, widths, limits) {
  fitted <- if (is.unsorted(values)) isotonic_fit(values, widths) else values
  fitted <- pmin(pmax(fitted, limits[1]), limits[2])
  # Both lengths in units of the largest step, so that far moves (sd in the
  # hundreds of orders of magnitude) do not overflow their squares.
  scale <- max(abs(step))
  length <- if (scale > 0) sqrt(sum(widths * (step / scale)^2)) else 0
  moved <- if (scale > 0) sqrt(sum(widths * ((fitted - values) / scale)^2))
  list(
    values = fitted,
    shift = if (length > 0) moved / length else 0,
    change = max(abs(fitted - values))
  )
}

# A step quantile function as one path, drawn as every quantile function of
# the package is (see draw_steps()).
draw_quantile_path <- function(d, col, lty, lwd = 1.5) {
  draw_steps(d, TRUE, col, lty, lwd, right_end = NA)
}
