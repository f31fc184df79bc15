test_that("constructors build valid step quantile functions", {
  d <- wd_distribution(c(1, 2, 4), c(.25, .5, 1))
  expect_s3_class(d, "wd_distribution")
  expect_identical(unclass(d), list(x = c(1, 2, 4), cdf = c(.25, .5, 1)))
  expect_identical(wd_distribution(1:2, c(.5, 1 - 1e-10))$cdf, c(.5, 1))

  s <- wd_sample(c(3, 1, 2, 2, NA), na.rm = TRUE)
  expect_identical(unclass(s), list(x = c(1, 2, 3), cdf = c(.25, .75, 1)))
  w <- wd_sample(c(20, 10, 30), weights = c(1, 3, 0))
  expect_identical(unclass(w), list(x = c(10, 20), cdf = c(.75, 1)))
  expect_identical(wd_sample(c(5L, 5L))$x, 5)

  q <- wd_quantiles(c(.1, .5, 1), c(-1, 0, 2))
  expect_identical(wd_quantile(q, c(.1, .5, 1)), c(-1, 0, 2))
})

test_that("constructors name the argument and the fault", {
  cases <- list(
    list(
      quote(wd_distribution("a", 1)),
      "`x` must be a numeric vector, not a character vector."
    ),
    list(
      quote(wd_distribution(numeric(), numeric())),
      "`x` must have at least 1 element"
    ),
    list(
      quote(wd_distribution(c(1, NA), c(.5, 1))),
      "`x` must not contain NA or NaN; it has NA at position 2."
    ),
    list(
      quote(wd_distribution(c(1, Inf), c(.5, 1))),
      "`x` must be finite; it is Inf at position 2."
    ),
    list(
      quote(wd_distribution(c(2, 1), c(.5, 1))),
      "`x` must be non-decreasing; it falls from 2 to 1 at position 2."
    ),
    list(
      quote(wd_distribution(1:3, c(.2, 1.5, 1))),
      "`cdf` must lie within [0, 1]; it is 1.5 at position 2."
    ),
    list(
      quote(wd_distribution(1:3, c(.7, .5, 1))),
      "`cdf` must be non-decreasing; it falls from 0.7 to 0.5 at position 2."
    ),
    list(
      quote(wd_distribution(1:2, c(-.1, 1))),
      "`cdf` must lie within [0, 1]; it is -0.1 at position 1."
    ),
    list(
      quote(wd_distribution(1:2, c(.5, .9))),
      "`cdf` must end at 1; its last value is 0.9."
    ),
    list(
      quote(wd_distribution(1:2, c(.5, NaN))),
      "`cdf` must not contain NA or NaN; it has NaN at position 2."
    ),
    list(
      quote(wd_distribution(1:2, 1)),
      "`cdf` must have one value per support value (2); it has 1."
    ),
    list(
      quote(wd_sample(c(1, NA))),
      "`x` must not contain NA or NaN; it has NA at position 2."
    ),
    list(
      quote(wd_sample(NA, na.rm = TRUE)), "`x` must have at least 1 element"
    ),
    list(
      quote(wd_sample(1:2, weights = c(1, -1))),
      "`weights` must be non-negative; it is -1 at position 2."
    ),
    list(
      quote(wd_sample(1:2, weights = c(0, 0))),
      "`weights` must not be all zero."
    ),
    list(
      quote(wd_sample(1:2, weights = 1)),
      "`weights` must be NULL or a numeric vector with one weight per observation (2)."
    ),
    list(
      quote(wd_sample(1:2, weights = c(1, NA))), "`weights` must not contain NA"
    ),
    list(quote(wd_sample(1:2, na.rm = NA)), "`na.rm` must be TRUE or FALSE"),
    list(
      quote(wd_sample(list(1, 2))),
      "`x` must be a numeric vector, not a list vector."
    ),
    list(
      quote(wd_quantiles(c(.5, 1), c(3, 1))), "`values` must be non-decreasing"
    ),
    list(quote(wd_quantiles(c(.1, .9), c(1, 3))), "`probs` must end at 1"),
    list(
      quote(wd_quantiles(c(.5, 1), 1)),
      "`values` must have one value per probability (2); it has 1."
    )
  )
  expect_errors(cases)
})

test_that("a distribution formats, prints and summarises compactly", {
  d <- wd_distribution(c(1, 2, 4), c(.25, .5, 1))
  expect_identical(
    format(d), "<wd_distribution: 3 points, mean 2.75, sd 1.299>"
  )
  expect_output(print(d), "<wd_distribution: 3 points", fixed = TRUE)
  expect_identical(
    summary(d),
    c(mean = 2.75, sd = sqrt(1.6875), median = 2, min = 1, max = 4, points = 3)
  )
  # Support points without mass are not the minimum.
  expect_identical(summary(wd_distribution(c(0, 5), c(0, 1)))[["min"]], 5)
})
