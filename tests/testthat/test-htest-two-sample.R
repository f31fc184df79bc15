test_that("the statistic, its parts and the p-value from the null", {
  set.seed(4)
  x <- rnorm(30)
  y <- rexp(20)
  t <- wd_test(x, y, nperm = 199)
  expect_s3_class(t, "htest")
  expect_equal(unname(t$statistic), wd_sq(wd_sample(x), wd_sample(y)),
    tolerance = 1e-12)
  expect_equal(t$estimate, wd_decompose(wd_sample(x), wd_sample(y)))
  expect_length(t$null, 199)
  expect_equal(t$p.value, (sum(t$null >= t$statistic) + 1) / 200)
  # A permuted statistic is the distance between the relabelled samples.
  set.seed(8)
  one <- wd_test(x, y, nperm = 1)$null
  set.seed(8)
  pooled <- sort(c(x, y))
  labels <- logical(50)
  labels[sample.int(50, 20)] <- TRUE
  expect_equal(one, wd_sq(wd_sample(pooled[labels]),
    wd_sample(pooled[!labels])), tolerance = 1e-12)
})

test_that("weights travel with their observations", {
  x <- c(1, 2, 2, 7)
  wx <- c(0, 1, 2, 1)
  y <- c(2, 3)
  wy <- c(3, 1)
  set.seed(1)
  t <- wd_test(x, y, nperm = 30, weights_x = wx, weights_y = wy)
  expect_equal(unname(t$statistic),
    wd_sq(wd_sample(x, wx), wd_sample(y, wy)), tolerance = 1e-12)
  # The zero-weight observation carries no mass, wherever it is moved.
  set.seed(1)
  u <- wd_test(x[-1], y, nperm = 30, weights_x = wx[-1], weights_y = wy)
  expect_identical(t$null, u$null)
})

test_that("small samples give sound answers", {
  cases <- list(
    list(x = 1, y = 2, statistic = 1),
    list(x = c(3, 3, 3), y = c(3, 3), statistic = 0),
    list(x = c(1, 1, 2), y = c(1, 2, 2), statistic = 1 / 3),
    # The smaller sample first: its cumulative probabilities are the
    # smaller size's, in the observed labelling as in the drawn ones.
    list(x = c(2, 0), y = c(4, 1, 4, 1), statistic = 2.5)
  )
  for (case in cases) {
    t <- wd_test(case$x, case$y, nperm = 9)
    expect_equal(unname(t$statistic), case$statistic)
    expect_true(t$p.value > 0 && t$p.value <= 1)
    expect_true(all(is.finite(t$null)))
  }
  expect_identical(wd_test(c(3, 3), 3, nperm = 9)$p.value, 1)
  expect_identical(wd_test(1, 2, nperm = 0)$p.value, NA_real_)
  expect_errors(list(
    list(quote(wd_test(numeric(), 1)), "`x` must have at least 1 element"),
    list(quote(wd_test(1, c(2, NA))), "`y` must not contain NA"),
    list(quote(wd_test(1, 2, nperm = -3)), "`nperm` must be a single"),
    list(quote(wd_test(1:2, 2, weights_x = 1)), "one value per observation"),
    list(quote(wd_test(1:2, 2, weights_x = c(0, 0))), "must not be all zero"),
    # Finite data whose squared distance overflows, and weights that vanish
    # beside the other sample's: refused, never an Inf or NaN statistic.
    list(quote(wd_test(c(1e308, -1e308), 2)), "`x` must have values whose"),
    list(
      quote(wd_test(1:2, 3, weights_x = c(5e-324, 5e-324), weights_y = 3)),
      "`weights_x` must not hold positive weights more than 1e308"
    )
  ))
})
