#' Plot distributions with ggplot2
#'
#' With ggplot2 installed, `ggplot2::autoplot()` draws the step quantile
#' functions (`type = "quantile"`) or distribution functions (`type = "cdf"`)
#' of a distribution, a set, or any data frame holding distribution-valued
#' columns: a [wd_data()] data set, a tibble, a data.table, the result of
#' `merge()` or `dplyr::summarise()` (one facet per variable, each with its
#' own value scale). The plot is built on [wd_long()]: its data are the
#' rows of the long table, with the columns `object` (the position of the
#' object), `colour` and `line` (one per line drawn) added, so that further
#' layers, facets and scales can be added as to any ggplot.
#'
#' Lines are coloured by object, with a legend naming each by its id and
#' titled after the id columns (`"region"`), or by a grouping: `colour` is
#' one value per object (such as the `cluster` of a [wd_kmeans()] result) or,
#' for a data set, the name of one of its columns, which then titles the
#' legend (as does the expression given, `cluster`, else `"group"`).
#' Numbers (doubles) get a continuous colour scale; anything else (integers,
#' strings, factors, logicals) is taken as groups. Objects coloured by object
#' get distinct hues; beyond 30 the legend is left out and the lines are
#' translucent. Lines coloured by a grouping are translucent when there are
#' more than 8 objects.
#'
#' @param object A [wd_distribution], a [wd_set], or a data frame with
#'   distribution-valued columns (see [wd_data()]).
#' @param type `"quantile"` or `"cdf"`.
#' @param colour `NULL` to colour by object, a vector with one value per
#'   object, or (for a data set) the name of a column.
#' @param ... Unused.
#' @return A ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#'   ggplot2::autoplot(regions$depth[1:4])
#'   ggplot2::autoplot(regions$mag, type = "cdf")
#'   deep <- vapply(regions$depth, mean, numeric(1)) > 300
#'   ggplot2::autoplot(regions$mag, colour = deep)
#' }
#' @name autoplot.wd_set
#' @exportS3Method ggplot2::autoplot
autoplot.wd_set <- function(object, type = c("quantile", "cdf"),
                            colour = NULL, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  step_plot(
    object, type, colour, variable_name(substitute(object)),
    variable_name(substitute(colour))
  )
}

#' @rdname autoplot.wd_set
#' @exportS3Method ggplot2::autoplot
autoplot.wd_distribution <- function(object, type = c("quantile", "cdf"),
                                     colour = NULL, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  step_plot(
    object, type, colour, variable_name(substitute(object), TRUE),
    variable_name(substitute(colour))
  )
}

#' @rdname autoplot.wd_set
#' @exportS3Method ggplot2::autoplot
autoplot.wd_data <- function(object, type = c("quantile", "cdf"),
                             colour = NULL, ...) {
  type <- check_choice(type, c("quantile", "cdf"), "type")
  step_plot(object, type, colour, NULL, variable_name(substitute(colour)))
}

#' @rdname autoplot.wd_set
#' @exportS3Method ggplot2::autoplot
autoplot.data.frame <- function(object, type = c("quantile", "cdf"),
                                colour = NULL, ...) {
  # A data frame without distribution-valued columns is left to ggplot2.
  if (!holds_distributions(object)) {
    return(NextMethod())
  }
  type <- check_choice(type, c("quantile", "cdf"), "type")
  step_plot(object, type, colour, NULL, variable_name(substitute(colour)))
}

# The ggplot of every step function in `object`, built on the long table.
step_plot <- function(object, type, colour, variable, colour_name) {
  rows <- long_rows(object, "object", variable)
  if (nrow(rows) == 0) {
    stop_arg("object", "must hold at least one distribution.",
      class = "quorvel_error_size")
  }
  objects <- max(rows$object)
  colours <- step_colours(rows, object, colour, colour_name, objects)
  rows$colour <- colours$values
  by_object <- colours$by_object
  # One line per object and variable, numbered in the table's order; facets
  # in the order of the columns.
  line <- paste(rows$variable, rows$object)
  rows$line <- match(line, unique(line))
  variables <- unique(rows$variable)
  rows$variable <- factor(rows$variable, levels = variables, exclude = NULL)

  quantile_axes <- type == "quantile"
  mapping <- step_mapping(quantile_axes)
  many <- objects > max_legend_entries
  step <- list(direction = if (quantile_axes) "vh" else "hv")
  # Colours by object carry their own translucency (many_colours()); a
  # grouping's colours are made translucent here.
  if (many && !by_object) step$alpha <- 0.5
  if (objects == 1 && by_object) {
    # A lone distribution needs neither a colour nor a legend.
    mapping$colour <- NULL
    step$colour <- "black"
  }
  p <- ggplot2::ggplot(rows, mapping) + do.call(ggplot2::geom_step, step)
  titles <- step_titles(variables, quantile_axes)
  if (!is.null(mapping$colour)) titles$colour <- colours$name
  p <- p + do.call(ggplot2::labs, titles)
  if (length(variables) > 1) {
    p <- p + ggplot2::facet_wrap(
      ggplot2::vars(!!quote(variable)),
      scales = if (quantile_axes) "free_y" else "free_x"
    )
  }
  if (by_object && many) {
    # Up to max_labelled objects the legend can still be matched to opaque
    # lines of distinct hues; beyond, it is left out.
    p <- p + ggplot2::scale_colour_manual(
      values = many_colours(objects),
      guide = if (objects > max_labelled) "none" else "legend"
    )
  }
  p
}

# What colours each row of the long table, and the legend's title: the
# objects themselves when `colour` is NULL, else its grouping, given as a
# vector or as the name of a column of `object`.
step_colours <- function(rows, object, colour, colour_name, objects) {
  if (is.character(colour) && length(colour) == 1 &&
    is.data.frame(object) && colour %in% names(object)) {
    colour_name <- colour
    colour <- object[[colour]]
  }
  by_object <- is.null(colour)
  values <- if (by_object) {
    # Legend entries in the order of the objects, not sorted.
    factor(rows$id, levels = unique(rows$id[!duplicated(rows$object)]))
  } else {
    check_grouping(colour, objects)
    if (!is.double(colour) || is.factor(colour)) colour <- as.factor(colour)
    colour[rows$object]
  }
  if (by_object) {
    colour_name <- object_title(object)
  } else if (is.null(colour_name)) {
    colour_name <- "group"
  }
  list(values = values, name = colour_name, by_object = by_object)
}

# The axes' titles, named by the variable when there is one.
step_titles <- function(variables, quantile_axes) {
  one_variable <- length(variables) == 1 && !is.na(variables)
  value_name <- if (one_variable) variables else "value"
  if (quantile_axes) {
    list(x = "probability", y = value_name)
  } else {
    list(x = value_name, y = "cumulative probability")
  }
}

# Quantile functions put the probabilities across, distribution functions
# the values; geom_step() then needs "vh" and "hv" steps respectively.
step_mapping <- function(quantile_axes) {
  if (quantile_axes) {
    ggplot2::aes(
      x = !!quote(cdf), y = !!quote(x), colour = !!quote(colour),
      group = !!quote(line)
    )
  } else {
    ggplot2::aes(
      x = !!quote(x), y = !!quote(cdf), colour = !!quote(colour),
      group = !!quote(line)
    )
  }
}

# What names the objects in a legend: their id columns ("region",
# "cut.color"), recorded by the sets of a data set, or else "object".
object_title <- function(object) {
  id <- if (is.data.frame(object)) {
    is_set <- vapply(object, is_wd_set, logical(1))
    if (any(is_set)) data_ids(object, is_set)
  } else {
    attr(object, "id_columns", exact = TRUE)
  }
  if (length(id) == 0) "object" else paste(id, collapse = ".")
}

check_grouping <- function(colour, objects) {
  ok <- is.atomic(colour) && length(colour) == objects
  if (!ok) {
    stop_arg(
      "colour", "must be NULL, one value per object (", objects, ") or the ",
      "name of a column of the data set, not ", describe_value(colour), ".",
      class = if (is.atomic(colour)) "quorvel_error_size" else
        "quorvel_error_type"
    )
  }
}
