test_that("squared distance and inner product match worked cases", {
  cases <- list(
    list("empty first", numeric(), numeric(), 1, 1, 0, 0),
    list("empty second", 1, 1, numeric(), numeric(), 0, 0),
    list("two points", 3, 1, 5, 1, 4, 15),
    list("step against point", c(0, 1), c(.5, 1), .5, 1, .25, .25),
    list("self", c(1, 2, 3), c(.2, .5, 1), c(1, 2, 3), c(.2, .5, 1), 0, 5.9),
    list(
      "breakpoints merge", c(0, 10), c(.5, 1), c(0, 10), c(.5 + 5e-13, 1), 0, 50
    ),
    list("stops at smaller end", c(1, 2), c(.5, .9), c(1, 2), c(.5, 1), 0, 2.1),
    list("zero-mass point", c(7, 1, 2), c(0, .5, 1), c(1, 2), c(.5, 1), 0, 2.5),
    list("decrease skipped", c(1, 2, 3), c(.5, .3, 1), 0, 1, 5, 0),
    list("long cdf cut to x", c(1, 2), c(.5, 1, 7, 9), 1, 1, .5, 1.5)
  )
  for (case in cases) {
    args <- case[2:5]
    expect_identical(
      do.call(native, c("wd_sq_c", args)), case[[6]],
      label = case[[1]]
    )
    expect_equal(
      do.call(native, c("wd_dot_c", args)), case[[7]],
      label = case[[1]]
    )
  }
  sliver <- native("wd_sq_c", c(0, 10), c(.5, 1), c(0, 10), c(.5 + 2e-12, 1))
  expect_equal(sliver, 2e-10, tolerance = 1e-3)
})

test_that("the kernel agrees bit for bit with a plain-R merge on random data", {
  set.seed(1)
  for (k in 1:300) {
    a <- random_distribution()
    b <- random_distribution()
    for (mode in 0:1) {
      routine <- if (mode == 0L) "wd_sq_c" else "wd_dot_c"
      expect_identical(
        native(routine, a$x, a$cdf, b$x, b$cdf),
        ref_merge(a$x, a$cdf, b$x, b$cdf, mode)
      )
    }
    expect_identical(
      native("wd_sq_c", a$x, a$cdf, b$x, b$cdf),
      native("wd_sq_c", b$x, b$cdf, a$x, a$cdf)
    )
  }
})

test_that("malformed cumulative probabilities never hang or over-read", {
  # A NaN breakpoint in the first distribution would stall the merge; in the
  # second it would hold that index while the first runs out. Either way the
  # integral is undefined.
  expect_identical(native("wd_sq_c", c(1, 2), c(NA, 1), c(1, 2), c(.5, 1)), NaN)
  expect_identical(native("wd_dot_c", c(1, 2), c(NaN, 1), 1, 1), NaN)
  expect_identical(
    native("wd_sq_c", c(1, 2), c(.5, 1), c(0, 5), c(NaN, 1)), NaN
  )
  # A NaN the merge never reaches changes nothing.
  expect_identical(native("wd_sq_c", 1, 1, c(0, 5), c(1, NaN)), 1)
  # A cdf shorter than x bounds the distribution.
  expect_identical(native("wd_sq_c", c(1, 2, 3), c(.5, 1), 1, 1), 0.5)
  expect_identical(native("wd_sq_c", c(1, 2), numeric(), 1, 1), 0)
})

test_that("quantiles follow the left-continuous step function", {
  x <- c(10, 20, 30)
  cdf <- c(.2, .5, 1)
  probs <- c(0, .1, .2, .2 + 1e-13, .2 + 1e-9, .5, .7, 1, 1.5, -1, NA, NaN)
  expected <- c(10, 10, 10, 10, 20, 20, 30, 30, 30, 10, 30, 30)
  expect_identical(native("wd_quantile_c", x, cdf, probs), expected)
  expect_identical(native("wd_quantile_c", x, cdf, rev(probs)), rev(expected))

  cases <- list(
    list("empty probs", numeric(), numeric(), numeric(), numeric()),
    list("one point ignores cdf", 7, numeric(), c(0, .5, 2, NA), rep(7, 4)),
    list("cdf ending below 1", x, c(.3, .6, .9), c(.95, 2), c(30, 30)),
    list("zero-mass step", c(1, 2, 3), c(.5, .5, 1), .5, 1)
  )
  for (case in cases) {
    expect_identical(native("wd_quantile_c", case[[2]], case[[3]], case[[4]]),
      case[[5]],
      label = case[[1]]
    )
  }

  set.seed(2)
  for (k in 1:200) {
    d <- random_distribution()
    p <- c(stats::runif(5), d$cdf, d$cdf + 5e-13, d$cdf - 5e-13)
    expect_identical(
      native("wd_quantile_c", d$x, d$cdf, p), ref_quantile(d$x, d$cdf, p)
    )
  }
})

test_that("quantiles warn, give NA and go on when x or cdf is too short", {
  out <- with_warnings(native("wd_quantile_c", numeric(), numeric(), c(.1, .9)))
  expect_identical(out$value, c(NA_real_, NA_real_))
  expect_identical(out$warnings, rep(oob(0, 0), 2))

  out <- with_warnings(native("wd_quantile_c", c(1, 2, 3), .5, .9))
  expect_identical(out$value, 3)
  expect_identical(out$warnings, oob(1, 1))
})
