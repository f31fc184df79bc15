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
  expect_error(plot(s, type = "density"), "should be one of")
})
