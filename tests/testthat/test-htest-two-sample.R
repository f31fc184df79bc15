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
      quote(wd_test(1:2, 3, weights_x = c(5e-324, 1e300), weights_y = 3)),
      "`weights_x` must not hold positive weights more than 1e308"
    ),
    list(
      quote(wd_test(1:2, 3, weights_x = c(1, 2.5), frequency = TRUE)),
      paste(
        "`weights_x` must hold whole numbers with `frequency = TRUE`; it is",
        "2.5 at position 2."
      )
    ),
    list(
      quote(wd_test(1, 3, weights_y = 2^53, frequency = TRUE)),
      "`weights_y` must count at most 2^52 units in all"
    ),
    list(quote(wd_test(1, 2, frequency = NA)), "`frequency` must be TRUE or")
  ))
  # Weights far apart in size between the samples are fine: only their
  # ratios within a sample count.
  set.seed(1)
  tiny <- wd_test(1:3, 4:5, nperm = 9, weights_x = rep(5e-324, 3))
  set.seed(1)
  expect_identical(tiny, wd_test(1:3, 4:5, nperm = 9))
})

# Same seed, same relabellings: the two calls must agree on everything the
# test reports.
expect_same_test <- function(a, b, exact = TRUE) {
  expect_identical(a$p.value, b$p.value)
  if (exact) {
    expect_identical(a$null, b$null)
    expect_identical(a$statistic, b$statistic)
  } else {
    expect_equal(a$null, b$null, tolerance = 1e-12)
    expect_equal(a$statistic, b$statistic, tolerance = 1e-12)
  }
}

seeded <- function(seed, code) {
  set.seed(seed)
  code
}

test_that("relative weights do not depend on their scale", {
  set.seed(3)
  x <- rnorm(25)
  y <- rnorm(15, 0.3)
  wx <- rexp(25)
  wy <- rexp(15)
  plain <- seeded(1, wd_test(x, y, nperm = 199))
  # Equal weights in one sample, at any scale, are no weights at all.
  for (w in c(2, 1e-300, 1e300)) {
    expect_same_test(
      seeded(1, wd_test(x, y, nperm = 199, weights_x = rep(w, 25))), plain
    )
  }
  # Each sample's weights may be scaled by its own constant.
  weighted <- seeded(1, wd_test(x, y, nperm = 199, weights_x = wx,
    weights_y = wy))
  expect_same_test(
    seeded(1, wd_test(x, y, nperm = 199, weights_x = 1024 * wx,
      weights_y = wy / 8)),
    weighted
  )
  expect_same_test(
    seeded(1, wd_test(x, y, nperm = 199, weights_x = 1000 * wx,
      weights_y = 3 * wy)),
    weighted, exact = FALSE
  )
  # A relabelled sample's statistic is that of the observations drawn, each
  # with its weight scaled to a mean of 1 within its own sample.
  one <- seeded(8, wd_test(x, y, nperm = 1, weights_x = 5 * wx,
    weights_y = wy))$null
  set.seed(8)
  pooled <- c(x, y)
  o <- order(pooled)
  w <- c(wx / mean(wx), wy / mean(wy))[o]
  labels <- logical(40)
  labels[sample.int(40, 15)] <- TRUE
  expect_equal(one, wd_sq(
    wd_sample(pooled[o][labels], w[labels]),
    wd_sample(pooled[o][!labels], w[!labels])
  ), tolerance = 1e-12)
})

test_that("frequency weights give the test of the units they count", {
  # Answers on a 1-5 scale as counts, and continuous values seen several
  # times: the same relabellings, statistics and p-value as for the rows
  # repeated, draw for draw.
  set.seed(5)
  cases <- list(
    list(x = 1:5, y = 1:5, wx = c(3, 10, 20, 12, 5), wy = c(1, 6, 15, 20, 8)),
    list(x = rnorm(30), y = rnorm(20, 0.5), wx = rpois(30, 3),
      wy = rpois(20, 3)),
    # One sample counted, the other not; a count of zero; ties across the
    # samples.
    list(x = c(2, 2, 5, 1), y = c(2, 3, 5), wx = c(4, 0, 7, 2), wy = NULL)
  )
  for (case in cases) {
    rows_y <- if (is.null(case$wy)) case$y else rep(case$y, case$wy)
    counted <- seeded(2, wd_test(case$x, case$y, nperm = 299,
      weights_x = case$wx, weights_y = case$wy, frequency = TRUE))
    expanded <- seeded(2, wd_test(rep(case$x, case$wx), rows_y, nperm = 299))
    expect_same_test(counted, expanded, exact = FALSE)
    expect_equal(counted$estimate, expanded$estimate, tolerance = 1e-12)
  }
  # Relative weights are not counts: on the answers they test 5 against 5
  # rows, and find nothing.
  case <- cases[[1]]
  relative <- seeded(2, wd_test(case$x, case$y, nperm = 299,
    weights_x = case$wx, weights_y = case$wy))
  expect_gt(relative$p.value, 0.5)
  expect_match(
    seeded(1, wd_test(1:2, 1:2, nperm = 1, weights_x = c(1, 2),
      frequency = TRUE))$method,
    "frequency weights"
  )
})

test_that("the p-value holds at any scale of the data", {
  set.seed(11)
  x <- rnorm(20)
  y <- rnorm(25, sd = 1.5)
  plain <- seeded(2, wd_test(x, y, nperm = 199))
  # Powers of 2 scale every statistic exactly.
  for (scale in 2^c(-600, -300, 300)) {
    scaled <- seeded(2, wd_test(x * scale, y * scale, nperm = 199))
    expect_identical(scaled$p.value, plain$p.value)
    expect_identical(scaled$null, plain$null * scale^2)
    expect_identical(scaled$estimate, plain$estimate * scale^2)
  }
  # Where the squares are subnormal or below the smallest double, the
  # statistic shows as (nearly) 0 but the p-value is that of the data.
  for (scale in c(1e-160, 1e-200)) {
    scaled <- seeded(2, wd_test(x * scale, y * scale, nperm = 199))
    expect_identical(scaled$p.value, plain$p.value)
  }
  expect_error(wd_test(x * 1e200, y), "`x` must have values whose squared")
})

test_that("a count of permutations too large for the memory is refused", {
  old <- options(QUORVEL.available_memory = 2^24)
  on.exit(options(old))
  expect_error(
    wd_test(1, 2, nperm = 5e6),
    paste(
      "`nperm` is too large: the 5,000,000 permuted statistics need 95.4 MiB",
      "of memory, and only 16.0 MiB is available. Use fewer permutations."
    ),
    fixed = TRUE
  )
  # With frequencies, each relabelling draws the units of the smaller
  # sample.
  expect_error(
    wd_test(1:2, 3, nperm = 1, weights_x = c(1, 1e8), weights_y = 1e8,
      frequency = TRUE),
    paste(
      "`weights_y` is too large: the draws of 100,000,000 units a",
      "relabelling need 1.6 GiB of memory"
    ),
    fixed = TRUE
  )
})
