# The permutation distribution of a test's statistics, with the observed
# values marked: one histogram per statistic, shared by every permutation
# test (wd_anova(), wd_test(), the dispersion and Welch tests).

# The long table the pictures read: `values` (statistic, value) of the
# permuted statistics and `observed` (statistic, value), one row each.
null_table <- function(nulls, observed, labels) {
  kept <- !vapply(nulls, is.null, logical(1))
  values <- do.call(rbind, Map(
    function(v, label) data.frame(statistic = label, value = v),
    nulls[kept], labels[kept]
  ))
  # A relabelling whose statistic is undefined (a group without spread)
  # has no place on the axis.
  values <- values[is.finite(values$value), ]
  list(
    values = values,
    observed = data.frame(statistic = labels[kept], value = observed[kept])
  )
}

# `panels` side by side (one per statistic unless told).
draw_null_histograms <- function(nulls, panels = nrow(nulls$observed), ...) {
  k <- nrow(nulls$observed)
  if (panels > 1) {
    old <- graphics::par(mfrow = c(1, panels))
    on.exit(graphics::par(old))
  }
  for (i in seq_len(k)) {
    label <- nulls$observed$statistic[i]
    values <- nulls$values[nulls$values$statistic == label, "value"]
    observed <- nulls$observed$value[i]
    graphics::hist(
      values,
      breaks = 30, main = label,
      xlab = "statistic under relabelling", col = "grey85", border = "white",
      xlim = range(values, observed, finite = TRUE), ...
    )
    graphics::abline(v = observed, col = "firebrick", lwd = 2)
  }
}

gg_null_histograms <- function(nulls) {
  ggplot2::ggplot(nulls$values, ggplot2::aes(x = !!quote(value))) +
    ggplot2::geom_histogram(bins = 30, fill = "grey70") +
    ggplot2::geom_vline(
      ggplot2::aes(xintercept = !!quote(value)),
      data = nulls$observed, colour = "firebrick", linewidth = 1
    ) +
    ggplot2::facet_wrap(ggplot2::vars(!!quote(statistic)), scales = "free") +
    ggplot2::labs(x = "statistic under relabelling", y = "permutations")
}

# A test drawn without permutations has no null to draw.
check_has_null <- function(x, arg = "x") {
  if (is.null(x$null) || length(x$null) == 0) {
    stop_arg(
      arg, "has no permutations (nperm = 0): there is no permutation ",
      "distribution to draw. Run the test with nperm > 0.",
      class = "quorvel_error_data"
    )
  }
}

needs_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop_quorvel("autoplot() needs the ggplot2 package; install it first.",
      class = "quorvel_error_type")
  }
}
