test_that("plot() of the permutation tests marks the observed statistic over its null", {
  set.seed(1)
  s <- wd_set(lapply(rep(1:2, each = 6), function(v) wd_sample(rnorm(15, 0, v))))
  group <- rep(c("a", "b"), each = 6)
  tests <- list(
    two = wd_test(rnorm(40), rnorm(30, sd = 1.5), nperm = 99),
    dispersion = wd_dispersion_test(s, group, nperm = 99),
    welch = wd_welch_test(s, group, nperm = 99)
  )
  for (t in tests) {
    expect_s3_class(t, "htest")
    # The Welch test's p-value ranks tail probabilities, and so does its
    # picture.
    observed <- if (identical(t$compare, "p")) {
      -log10(t$reference.p.value)
    } else {
      t$statistic[[1]]
    }
    items <- drawn(plot(t))
    lines <- drawn_calls(items, "C_abline")
    expect_length(lines, 1)
    expect_equal(lines[[1]][[4]], observed)
    rects <- drawn_calls(items, "C_rect")
    heights <- rects[[1]][[4]] - rects[[1]][[2]]
    expect_equal(sum(heights), sum(is.finite(t$null)))
    skip_if_not_installed("ggplot2")
    built <- ggplot2::ggplot_build(ggplot2::autoplot(t))
    expect_equal(built$data[[2]]$xintercept, observed)
    expect_equal(sum(built$data[[1]]$count), sum(is.finite(t$null)))
  }
  f_test <- wd_welch_test(s, group, nperm = 99, compare = "F")
  lines <- drawn_calls(drawn(plot(f_test)), "C_abline")
  expect_equal(lines[[1]][[4]], f_test$statistic[[1]])
})

test_that("wd_test draws its two samples' quantile functions", {
  set.seed(2)
  t <- wd_test(c(3, 1, 2), c(5, 4), nperm = 9)
  expect_equal(t$samples$x$x, c(1, 2, 3))
  expect_equal(t$samples$y$x, c(4, 5))
  items <- drawn(plot(t, which = "samples"))
  ys <- lapply(drawn_lines(items), `[[`, "y")
  expect_true(any(vapply(ys, function(y) setequal(y, c(1, 2, 3)), logical(1))))
  expect_true(any(vapply(ys, function(y) setequal(y, c(4, 5)), logical(1))))
  skip_if_not_installed("ggplot2")
  built <- ggplot2::ggplot_build(ggplot2::autoplot(t, which = "samples"))
  expect_setequal(unique(built$data[[1]]$y), c(1, 2, 3, 4, 5))
})

test_that("a test without permutations has no null to draw", {
  t <- wd_test(rnorm(5), rnorm(5), nperm = 0)
  expect_error(plot(t), class = "quorvel_error_data")
  expect_error(plot(t, which = "nul"), class = "quorvel_error")
})
