test_that("wd_quantiles() is the deprecated name of wd_quantile_table()", {
  table <- wd_quantile_table(c(0.25, 0.5, 1), c(1, 2, 4))
  expect_warning(
    old <- wd_quantiles(c(0.25, 0.5, 1), c(1, 2, 4)),
    class = "quorvel_warning_deprecated"
  )
  expect_identical(old, table)
  expect_warning(
    linear <- wd_quantiles(c(0.1, 0.5, 0.9), c(1, 2, 3),
      reading = "linear", lower = 0, upper = 4
    ),
    "use `wd_quantile_table\\(\\)` instead"
  )
  expect_identical(
    linear,
    wd_quantile_table(c(0.1, 0.5, 0.9), c(1, 2, 3),
      reading = "linear", lower = 0, upper = 4
    )
  )
})
