#' @rdname wd_pca
#' @return `ggplot2::autoplot()` returns a ggplot of the same modes of
#'   variation as `plot()`: a facet for every component and variable, the
#'   barycenter in black and its moves coloured by `sd`, moves the projection
#'   changes visibly dashed.
#' @exportS3Method ggplot2::autoplot
autoplot.wd_pca <- function(object, components = seq_len(min(2, length(object$values))),
                            sd = c(-2, -1, 1, 2), ...) {
  components <- check_components(components, length(object$values))
  sd <- check_finite_numeric(sd, "sd")
  modes <- pca_modes(object, components, sd)
  labels <- unique(modes$variable)
  rows <- mode_table(object, modes, components, labels)
  levels <- c(sprintf("%+g sd", sort(unique(sd))), "barycenter")
  rows$move <- factor(rows$move, levels = unique(levels))
  rows$panel <- factor(
    sprintf("PC%d (%s): %s", rows$component,
      vapply(object$share[rows$component], format_share, ""), rows$variable),
    levels = unique(sprintf("PC%d (%s): %s", rep(components, each = length(labels)),
      vapply(object$share[rep(components, each = length(labels))], format_share, ""),
      rep(labels, length(components))))
  )
  colours <- c(mode_colours(sort(unique(sd))), "black")
  ggplot2::ggplot(rows, ggplot2::aes(
    x = !!quote(cdf), y = !!quote(x), colour = !!quote(move),
    linetype = !!quote(shape), group = !!quote(line)
  )) +
    ggplot2::geom_step(direction = "hv") +
    ggplot2::facet_wrap(ggplot2::vars(!!quote(panel)), scales = "free_y") +
    # Fixed orders: without them ggplot2 orders the two legends by a hash,
    # which differs between runs.
    ggplot2::scale_colour_manual(
      values = stats::setNames(colours, levels),
      guide = ggplot2::guide_legend(order = 1)
    ) +
    ggplot2::scale_linetype_manual(
      values = c(exact = "solid", projected = "dashed"), drop = TRUE,
      guide = ggplot2::guide_legend(order = 2)
    ) +
    ggplot2::labs(x = "probability", y = "value", colour = NULL, linetype = NULL)
}

# The steps of every move and, for each component, of the barycenters, one
# table; a move is drawn dashed where its projection shows at the scale of
# its panel.
mode_table <- function(object, modes, components, labels) {
  moved <- unclass(modes$distribution)
  panel_height <- vapply(seq_len(nrow(modes)), function(r) {
    v <- match(modes$variable[r], labels)
    diff(range(object$barycenter[[v]]$x, moved[[r]]$x))
  }, numeric(1))
  dashed <- modes$change > 0.01 * panel_height
  do.call(rbind, c(
    lapply(seq_len(nrow(modes)), function(r) {
      mode_rows(
        moved[[r]], modes$component[r], modes$variable[r],
        sprintf("%+g sd", modes$sd[r]), if (dashed[r]) "projected" else "exact"
      )
    }),
    lapply(components, function(k) {
      do.call(rbind, lapply(seq_along(labels), function(v) {
        mode_rows(object$barycenter[[v]], k, labels[v], "barycenter", "exact")
      }))
    })
  ))
}

# The rows geom_step(direction = "hv") draws a step quantile function from:
# the value x[k] from cdf[k - 1] to cdf[k], starting at probability 0.
mode_rows <- function(d, component, variable, move, shape) {
  n <- length(d$x)
  data.frame(
    cdf = c(0, d$cdf), x = c(d$x, d$x[n]), component = component,
    variable = variable, move = move, shape = shape,
    line = paste(component, variable, move)
  )
}
