test_that("a set is laid end to end as its distributions give it", {
  s <- wd_set(
    a = wd_distribution(c(1, 2, 4), c(0.2, 0.5, 1)),
    b = wd_distribution(7, 1),
    c = wd_distribution(c(-1, 0), c(0.5, 1))
  )
  flat <- flat_layout(s)
  expect_identical(flat$x, c(1, 2, 4, 7, -1, 0))
  expect_identical(flat$cdf, c(0.2, 0.5, 1, 1, 0.5, 1))
  expect_identical(flat$sizes, c(3L, 1L, 2L))
  expect_identical(flat$ends, c(3, 4, 6))
  expect_identical(flat_starts(flat), c(1, 4, 5))
  # The same from the vectors taken apart, and the values alone.
  pieces <- list(x = lapply(unclass(s), `[[`, "x"),
    cdf = lapply(unclass(s), `[[`, "cdf"))
  expect_identical(lay_end_to_end(pieces)[1:4], flat[1:4])
  values <- flat_layout(s, cdf = FALSE)
  expect_null(values$cdf)
  expect_identical(values[c("x", "sizes", "ends")], flat[c("x", "sizes", "ends")])
  empty <- flat_layout(wd_set())
  expect_identical(empty$sizes, integer())
  expect_identical(empty$ends, numeric())
})
