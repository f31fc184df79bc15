# Time-indexed series: ordering, and the checks of the times.

test_that("wd_series() orders by time and finds the gaps of the grid", {
  s <- wd_set(lapply(1:4, function(i) wd_sample(c(i, i + 2))))
  days <- as.Date("2024-03-01") + c(3, 0, 1, 2)
  x <- wd_series(s, days)
  expect_true(x$regular)
  expect_equal(x$time, sort(days))
  expect_equal(unname(vapply(x$set, function(d) d$x[1], 1)), c(2, 3, 4, 1))
  expect_equal(x$step, 1)
  gappy <- wd_series(s, as.Date("2024-03-01") + c(0, 1, 4, 5))
  expect_false(gappy$regular)
  expect_equal(gappy$gaps, as.Date("2024-03-01") + 2:3)
  expect_snapshot(print(gappy))
  odd <- wd_series(s, c(0, 1, 2.7, 3.1))
  expect_null(odd$gaps)
  expect_false(odd$regular)
  # A data set and its time column.
  data <- data.frame(when = days)
  data$v <- s
  expect_equal(wd_series(data, "when")$set, x$set)
  expect_snapshot(wd_acf(gappy), error = TRUE)
})

test_that("wd_series() refuses missing, repeated and odd times", {
  s <- wd_set(lapply(1:3, function(i) wd_sample(c(i, i + 2))))
  expect_snapshot(error = TRUE, {
    wd_series(s, c(1, NA, 3))
    wd_series(s, c(1, 2, 1))
    wd_series(s, 1:2)
    wd_series(s, letters[1:3])
  })
  expect_errors(list(list(
    quote(wd_series(s, c(1, -Inf, 3))),
    "`time` must be finite; it is -Inf at position 2."
  )))
  t <- as.POSIXct("2024-01-01 00:00", tz = "UTC") + 3600 * c(0, 1, 3)
  x <- wd_series(s, t)
  expect_equal(format(x$gaps, tz = "UTC"), "2024-01-01 02:00:00")
})
