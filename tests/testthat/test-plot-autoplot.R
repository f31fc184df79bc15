skip_if_not_installed("ggplot2")

test_that("a set is drawn as steps over its long table", {
  s <- wd_set(
    z = wd_sample(c(1, 2, 2, 5)), a = wd_distribution(c(0, 3), c(0.3, 1))
  )
  long <- wd_long(s)
  cases <- data.frame(
    type = c("quantile", "cdf"),
    direction = c("vh", "hv"),
    x = c("cdf", "x"),
    y = c("x", "cdf"),
    xlab = c("probability", "s"),
    ylab = c("s", "cumulative probability")
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    p <- ggplot2::autoplot(s, type = case$type)
    expect_length(p$layers, 1)
    layer <- p$layers[[1]]
    expect_s3_class(layer$geom, "GeomStep")
    expect_identical(layer$geom_params$direction, case$direction)
    drawn <- ggplot2::layer_data(p)
    expect_identical(drawn$x, long[[case$x]])
    expect_identical(drawn$y, long[[case$y]])
    expect_identical(c(drawn$group), rep(1:2, c(4, 3)))
    labels <- ggplot2::get_labs(p)
    expect_identical(
      labels[c("x", "y", "colour")],
      list(x = case$xlab, y = case$ylab, colour = "object")
    )
  }
  # Legend entries in set order, not sorted.
  expect_identical(levels(p$data$colour), c("z", "a"))
  expect_s3_class(p$facet, "FacetNull")
})

test_that("a data set gets one facet per variable on its own value scale", {
  data <- plot_fixture()
  p <- ggplot2::autoplot(data, type = "cdf")
  expect_s3_class(p$facet, "FacetWrap")
  expect_identical(p$facet$params$free, list(x = TRUE, y = FALSE))
  built <- ggplot2::ggplot_build(p)
  expect_identical(
    as.character(built$layout$layout$variable), c("temp", "rain")
  )
  expect_identical(ggplot2::get_labs(p)$x, "value")
  drawn <- ggplot2::layer_data(p)
  expect_identical(nrow(drawn), nrow(wd_long(data)))
  # One line per object and variable.
  expect_length(unique(drawn$group), 6)
  p <- ggplot2::autoplot(data[c("site", "rain")])
  expect_s3_class(p$facet, "FacetNull")
  expect_identical(ggplot2::get_labs(p)$y, "rain")
})

test_that("lines are coloured by a grouping given as values or a column", {
  data <- plot_fixture()
  data$zone <- c("south", "north", "south")
  cluster <- c(2L, 1L, 2L)
  cases <- list(
    list(
      plot = quote(ggplot2::autoplot(data, colour = cluster)),
      title = "cluster", scale = "discrete", groups = c("1", "2")
    ),
    list(
      plot = quote(ggplot2::autoplot(data, colour = "zone")),
      title = "zone", scale = "discrete", groups = c("north", "south")
    ),
    list(
      plot = quote(ggplot2::autoplot(data$temp, colour = c(1.5, 4, 1.5))),
      title = "group", scale = "continuous", groups = NULL
    )
  )
  for (case in cases) {
    p <- eval(case$plot)
    label <- deparse(case$plot)
    expect_identical(ggplot2::get_labs(p)$colour, case$title, label = label)
    built <- ggplot2::ggplot_build(p)
    colours <- built$plot$scales$get_scales("colour")
    expect_s3_class(colours, paste0("Scale", tools::toTitleCase(case$scale)))
    if (!is.null(case$groups)) {
      expect_identical(colours$get_limits(), case$groups, label = label)
    }
    # Objects a and c share a colour, b has its own.
    drawn <- ggplot2::layer_data(p)
    by_object <- tapply(drawn$colour, drawn$group, unique)
    first_variable <- by_object[1:3]
    expect_identical(first_variable[[1]], first_variable[[3]], label = label)
    expect_false(identical(first_variable[[1]], first_variable[[2]]))
  }
})

test_that("many objects get distinct colours, a legend while it can be read", {
  set.seed(5)
  many <- do.call(wd_set, lapply(1:12, function(i) wd_sample(rnorm(4, i))))
  p <- ggplot2::autoplot(many)
  drawn <- ggplot2::layer_data(p)
  colours <- tapply(drawn$colour, drawn$group, unique)
  expect_length(unique(colours), 12)
  expect_true(all(grDevices::col2rgb(colours, alpha = TRUE)["alpha", ] == 255))
  colour_scale <- ggplot2::ggplot_build(p)$plot$scales$get_scales("colour")
  expect_identical(colour_scale$guide, "legend")
  crowd <- do.call(wd_set, lapply(1:40, function(i) wd_sample(rnorm(3, i))))
  p <- ggplot2::autoplot(crowd)
  drawn <- ggplot2::layer_data(p)
  colours <- tapply(drawn$colour, drawn$group, unique)
  expect_true(all(grDevices::col2rgb(colours, alpha = TRUE)["alpha", ] < 255))
  colour_scale <- ggplot2::ggplot_build(p)$plot$scales$get_scales("colour")
  expect_identical(colour_scale$guide, "none")
  # Grouped, the many lines stay translucent and the groups keep a legend.
  p <- ggplot2::autoplot(many, colour = rep(c("x", "y"), 6))
  expect_identical(p$layers[[1]]$aes_params$alpha, 0.5)
  expect_false(identical(
    ggplot2::ggplot_build(p)$plot$scales$get_scales("colour")$guide, "none"
  ))
})

test_that("a lone distribution is one black line with no legend", {
  p <- ggplot2::autoplot(wd_sample(c(3, 1, 2)), type = "cdf")
  expect_null(p$layers[[1]]$mapping$colour)
  expect_null(p$mapping$colour)
  expect_identical(p$layers[[1]]$aes_params$colour, "black")
  expect_identical(ggplot2::layer_data(p)$x, c(1, 1, 2, 3))
})

test_that("a grouping that does not fit is refused", {
  data <- plot_fixture()
  s <- data$temp
  expect_errors(list(
    list(
      quote(ggplot2::autoplot(s, colour = 1:2)),
      "`colour` must be NULL, one value per object (3) or the name of a"
    ),
    list(
      quote(ggplot2::autoplot(data, colour = "nothing")),
      "one value per object (3)"
    ),
    list(quote(ggplot2::autoplot(s, colour = list(1, 2, 3))), "not a list"),
    list(
      quote(ggplot2::autoplot(s, type = "pdf")),
      "`type` must be one of \"quantile\", \"cdf\", not \"pdf\"."
    ),
    list(
      quote(ggplot2::autoplot(s[0])),
      "`object` must hold at least one distribution."
    )
  ))
})

test_that("any data frame of sets plots, its legend titled by its ids", {
  skip_if_not_installed("dplyr")
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  p <- ggplot2::autoplot(regions[1:3, ])
  expect_identical(ggplot2::get_labs(p)$colour, "region")
  by_deep <- dplyr::summarise(
    dplyr::group_by(transform(fiji_quakes, deep = depth > 300), deep),
    depth = wd_sample(depth)
  )
  p <- ggplot2::autoplot(by_deep)
  expect_identical(ggplot2::get_labs(p)$colour, "deep")
  expect_identical(levels(p$data$colour), c("FALSE", "TRUE"))
  merged <- merge(regions, data.frame(region = regions$region[1:2]))
  expect_s3_class(ggplot2::autoplot(merged), "ggplot")
  expect_error(
    ggplot2::autoplot(data.frame(a = 1)), "not supported|autoplot"
  )
})

test_that("autoplot() of a PCA draws the modes plot() draws", {
  skip_if_not_installed("ggplot2")
  data <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  fit <- wd_pca(data)
  p <- ggplot2::autoplot(fit, components = 1, sd = c(-1, 1))
  built <- ggplot2::ggplot_build(p)
  # Per panel: two moves and the barycenter.
  expect_identical(length(unique(built$data[[1]]$group)), 6L)
  share <- sprintf("%.1f%%", 100 * fit$share[1])
  expect_setequal(levels(p$data$panel), paste0("PC1 (", share, "): ", c("depth", "mag")))
  drawn(moved <- suppressMessages(plot(fit, components = 1, sd = c(-1, 1))))
  first <- p$data[p$data$move == "-1 sd" & p$data$variable == "depth", ]
  d <- unclass(moved$distribution)[[1]]
  expect_identical(first$x[-1], c(d$x[-1], d$x[length(d$x)]))
})
