test_that("distributions and sets plot as step functions", {
  pdf(NULL)
  on.exit(dev.off())
  s <- wd_set(
    a = wd_sample(c(1, 2, 2, 5)), b = wd_distribution(c(0, 3), c(.3, 1))
  )
  expect_invisible(plot(s))
  expect_identical(plot(s, type = "cdf", col = c("red", "blue")), s)
  expect_identical(plot(s[[1]]), s[[1]])
  expect_error(
    plot(wd_set()), "`x` must hold at least one distribution.",
    fixed = TRUE
  )
  expect_error(
    plot(s, type = "density"), "`type` must be one of",
    class = "quorvel_error"
  )
})

test_that("the steps drawn are the quantile and distribution functions", {
  s <- wd_set(p = wd_distribution(c(0, 1, 1.5), c(0.25, 0.5, 1)))
  # One unbroken path through the steps and the jumps between them.
  path <- drawn_lines(drawn(plot(s, col = "red")))
  expect_length(path, 1)
  expect_identical(path[[1]]$x, c(0, 0.25, 0.25, 0.5, 0.5, 1))
  expect_identical(path[[1]]$y, c(0, 0, 1, 1, 1.5, 1.5))
  expect_identical(path[[1]]$col, "red")
  items <- drawn(plot(s, type = "cdf", xlim = c(-1, 3)))
  path <- drawn_lines(items)[[1]]
  right_end <- 3 + 0.04 * 4
  expect_equal(path$x, c(0, 0, 1, 1, 1.5, 1.5, right_end))
  expect_identical(path$y, c(0, 0.25, 0.25, 0.5, 0.5, 1, 1))
})

test_that("plot arguments reach the picture", {
  s <- wd_set(
    a = wd_sample(c(1, 2, 2, 5)), b = wd_distribution(c(0, 3), c(0.3, 1))
  )
  window <- function(items) {
    unname(unlist(drawn_calls(items, "C_plot_window")[[1]][1:2]))
  }
  legend_text <- function(items) {
    unlist(lapply(drawn_calls(items, "C_text"), `[[`, 2))
  }
  cases <- list(
    list(
      call = quote(plot(s, ylim = c(-1, 8), xlim = c(0.2, 0.9))),
      check = function(items) {
        expect_identical(window(items), c(0.2, 0.9, -1, 8))
      }
    ),
    list(
      call = quote(plot(s, type = "cdf")),
      check = function(items) expect_identical(window(items), c(0, 5, 0, 1))
    ),
    list(
      call = quote(plot(s, main = "Depths", xlab = "p", ylab = "km")),
      check = function(items) {
        titles <- drawn_calls(items, "C_title")[[1]]
        expect_identical(titles[c(1, 3, 4)], list("Depths", "p", "km"))
      }
    ),
    list(
      call = quote(plot(s, col = c("red", "blue"), lty = 2:3, lwd = 4)),
      check = function(items) {
        steps <- drawn_lines(items)
        expect_identical(steps[[1]][c("col", "lty", "lwd")], list(
          col = "red", lty = 2L, lwd = 4
        ))
        expect_identical(steps[[2]][c("col", "lty")], list(
          col = "blue", lty = 3L
        ))
      }
    ),
    list(
      call = quote(plot(s, legend = "bottomright")),
      check = function(items) {
        expect_identical(legend_text(items), c("a", "b"))
        # Bottom right: the labels sit in the lower half, right of centre.
        where <- drawn_calls(items, "C_text")[[1]][[1]]
        expect_true(all(where$x > 0.5) && all(where$y < 2.5))
      }
    ),
    list(
      call = quote(plot(s, legend = FALSE)),
      check = function(items) expect_null(legend_text(items))
    ),
    list(
      call = quote(plot(unname(s))),
      check = function(items) expect_null(legend_text(items))
    )
  )
  for (case in cases) case$check(drawn(eval(case$call)))
})

test_that("the value axis is named after the variable", {
  data <- plot_fixture()
  s <- data$temp
  value_axis <- function(call) {
    items <- drawn(eval(call))
    type <- if (is.null(call$type)) "quantile" else call$type
    titles <- drawn_calls(items, "C_title")[[1]]
    titles[[if (type == "quantile") 4 else 3]]
  }
  cases <- data.frame(
    call = I(list(
      quote(plot(data$temp)),
      quote(plot(data$rain, type = "cdf")),
      quote(plot(data[["rain"]][2:3])),
      quote(plot(data[, "rain"])),
      quote(plot(data$temp[[2]], type = "cdf")),
      quote(plot(s)),
      quote(plot(s[["a"]])),
      quote(plot(wd_set(wd_sample(1:3))))
    )),
    expected = c("temp", "rain", "rain", "rain", "temp", "s", "s", "value")
  )
  for (i in seq_len(nrow(cases))) {
    expect_identical(
      value_axis(cases$call[[i]]), cases$expected[i],
      label = deparse(cases$call[[i]])
    )
  }
})

test_that("many distributions get distinct colours and names beside them", {
  set.seed(3)
  many <- do.call(wd_set, lapply(1:12, function(i) wd_sample(rnorm(5, i))))
  names(many) <- paste0("d", 1:12)
  items <- drawn(plot(many))
  colours <- vapply(drawn_lines(items), `[[`, "", "col")
  expect_false(anyDuplicated(colours) > 0)
  expect_true(all(grDevices::col2rgb(colours, alpha = TRUE)["alpha", ] == 255))
  # Names at the line ends, right of the probability axis, in the lines'
  # colours, spread so that no two overlap.
  names_drawn <- drawn_calls(items, "C_text")
  expect_length(names_drawn, 1)
  expect_identical(names_drawn[[1]][[2]], paste0("d", 1:12))
  where <- names_drawn[[1]][[1]]
  expect_true(all(where$x > 1))
  expect_gt(min(diff(sort(where$y))), 0.5 * 1.15 * 0.2)
  # Distribution functions name theirs in a legend beside the data.
  items <- drawn(plot(many, type = "cdf"))
  expect_identical(drawn_calls(items, "C_text")[[1]][[2]], paste0("d", 1:12))
  # Asked for, the legend goes where it is told; at 8 it is inside.
  items <- drawn(plot(many, legend = "topleft"))
  expect_length(drawn_calls(items, "C_text")[[1]][[2]], 12)
  items <- drawn(plot(many[1:8]))
  expect_identical(drawn_calls(items, "C_text")[[1]][[2]], paste0("d", 1:8))
  # Beyond 30 lines, translucent colours and no names.
  crowd <- do.call(wd_set, lapply(1:40, function(i) wd_sample(rnorm(3, i))))
  names(crowd) <- paste0("d", 1:40)
  items <- drawn(plot(crowd))
  colours <- vapply(drawn_lines(items), `[[`, "", "col")
  expect_true(all(grDevices::col2rgb(colours, alpha = TRUE)["alpha", ] < 255))
  expect_length(drawn_calls(items, "C_text"), 0)
})

test_that("the value axis writes its numbers out", {
  s <- wd_set(a = wd_sample(c(0, 3e5)), b = wd_sample(c(1e5, 2e5)))
  axes <- drawn_calls(drawn(plot(s)), "C_axis")
  value_labels <- axes[[2]][[3]]
  expect_true(all(grepl("^[0-9,]+$", value_labels)))
  expect_true("300,000" %in% value_labels)
})

test_that("a data set draws one panel per variable, its legend once", {
  data <- plot_fixture()
  items <- drawn({
    old <- par("mfrow")
    plot(data, type = "cdf", legend = "topleft")
    after <- par("mfrow")
  })
  expect_identical(after, old)
  titles <- drawn_calls(items, "C_title")
  expect_identical(
    lapply(titles, `[`, c(1, 3)),
    list(list("temp", "temp"), list("rain", "rain"))
  )
  expect_length(drawn_calls(items, "C_plot_new"), 2)
  legends <- drawn_calls(items, "C_text")
  expect_length(legends, 1)
  expect_identical(legends[[1]][[2]], c("a", "b", "c"))
  # One line per object and variable, in set order.
  steps <- drawn_lines(items)
  expect_length(steps, 2 * 3)
  expect_identical(steps[[2]]$x[c(1, 3, 5)], c(1, 2, 3))
  expect_identical(steps[[4]]$x[c(1, 3)], c(2, 8))
})

test_that("bad plot arguments are refused before anything is drawn", {
  s <- wd_set(a = wd_sample(c(1, 2)))
  data <- plot_fixture()
  expect_errors(list(
    list(quote(plot(s, ylim = c(0, NA))), "`ylim` must be NULL or two finite"),
    list(quote(plot(s, xlim = 1)), "`xlim` must be NULL or two finite numbers"),
    list(
      quote(plot(s, legend = "middle")),
      "`legend` must be TRUE, FALSE or one of \"bottomright\""
    ),
    list(quote(plot(s, legend = NA)), "; it is NA."),
    list(quote(plot(s, col = "nocolour")), "`col` must be NULL or a vector"),
    list(quote(plot(s, col = list(1))), "`col` must be NULL or a vector"),
    list(quote(plot(s, lwd = 0)), "`lwd` must be a vector of positive"),
    list(quote(plot(s, lty = NA)), "`lty` must be a vector of line types"),
    list(quote(plot(s, lty = "wavy")), "(numbers or names such as \"dashed\")"),
    list(quote(plot(s, lty = 7)), "`lty` must be a vector of line types"),
    list(quote(plot(s, main = c("a", "b"))), "`main` must be NULL, a single"),
    list(quote(plot(data, ylab = 1)), "`ylab` must be NULL, a single string"),
    list(quote(plot(data[0, ])), "`x` must hold at least one object.")
  ))
  items <- drawn(try(plot(s, lwd = -1), silent = TRUE))
  expect_length(items, 0)
})

test_that("tibbles and data.tables of sets plot as data sets", {
  data <- plot_fixture()
  reference <- drawn_lines(drawn(plot(data)))
  skip_if_not_installed("tibble")
  expect_identical(drawn_lines(drawn(plot(tibble::as_tibble(data)))), reference)
  skip_if_not_installed("data.table")
  expect_identical(
    drawn_lines(drawn(plot(data.table::as.data.table(data)))), reference
  )
  # Without sets they plot as data frames do.
  expect_silent(drawn(plot(tibble::tibble(a = 1:3, b = 3:1))))
})

test_that("axis parameters reach the axes drawn", {
  s <- wd_set(a = wd_sample(c(4, 5.6)))
  axes <- drawn_calls(drawn(plot(s, las = 1, cex.axis = 0.5)), "C_axis")
  expect_length(axes, 2)
  for (axis in axes) expect_identical(axis$las, 1)
})

test_that("every plot takes colours and limits by one rule", {
  data <- plot_fixture()
  fit <- wd_pca(data)
  # NA is a transparent colour, and reversed limits flip the axis, as in
  # base graphics, for sets and fits alike.
  for (expr in list(
    quote(plot(data$temp, col = NA)), quote(plot(fit, col = NA)),
    quote(plot(data$temp, ylim = c(10, 0))), quote(plot(fit, ylim = c(10, 0)))
  )) {
    expect_no_error(drawn(eval(expr)))
  }
  expect_errors(list(
    list(quote(plot(data$temp, col = "no colour")), "`col` must be NULL or a vector of colours"),
    list(quote(plot(fit, col = "no colour")), "`col` must be NULL or a vector of colours"),
    list(quote(plot(fit, ylim = 1)), "`ylim` must be NULL or two finite numbers, not 1.")
  ))
})

test_that("the legend of a data set's panels has a cell of its own", {
  items <- drawn(plot(plot_fixture()))
  # Two panels and the legend: three plot regions, all three names.
  expect_length(drawn_calls(items, "C_plot_new"), 3)
  legends <- drawn_calls(items, "C_text")
  expect_length(legends, 1)
  expect_identical(legends[[1]][[2]], c("a", "b", "c"))
})

test_that("far moves of a component report the projection's share", {
  fit <- wd_pca(plot_fixture())
  # Moves of 1e300 standard deviations are clipped to the data's range; the
  # projection undoes almost all of them, a share that must not overflow.
  modes <- pca_modes(fit, 1, c(-1e300, 2))
  far <- modes$sd == -1e300
  expect_equal(modes$projection[far], rep(1, sum(far)), tolerance = 1e-6)
  expect_true(all(is.finite(modes$projection)))
})
