# Exact integrals of piecewise-linear quantile functions, independent of the
# package: a function is a table of pieces (t0, t1, q0, q1), linear from q0
# at t0 to q1 at t1; a step is a piece with q0 == q1.

uniform_pieces <- function(breaks, counts) {
  keep <- counts > 0
  p <- counts[keep] / sum(counts)
  t1 <- cumsum(p)
  data.frame(
    t0 = c(0, t1[-length(t1)]), t1 = t1,
    q0 = breaks[-length(breaks)][keep], q1 = breaks[-1][keep]
  )
}

step_pieces <- function(d) {
  data.frame(t0 = c(0, d$cdf[-length(d$cdf)]), t1 = d$cdf, q0 = d$x, q1 = d$x)
}

# The value of a function's piece holding the interval (a, b), at a and b.
piece_values <- function(f, a, b) {
  i <- findInterval((a + b) / 2, f$t0, rightmost.closed = TRUE)
  s <- (f$q1[i] - f$q0[i]) / (f$t1[i] - f$t0[i])
  list(left = f$q0[i] + s * (a - f$t0[i]), right = f$q0[i] + s * (b - f$t0[i]))
}

# The integral of (F - G)^2 over (0, 1): on each interval of the merged
# breakpoints both are linear, and a linear difference from u to v over a
# length L integrates to L (u^2 + u v + v^2) / 3.
exact_sq <- function(f, g) {
  grid <- sort(unique(c(0, f$t1, g$t1)))
  grid <- grid[grid <= 1]
  a <- grid[-length(grid)]
  b <- grid[-1]
  keep <- b > a
  a <- a[keep]
  b <- b[keep]
  fv <- piece_values(f, a, b)
  gv <- piece_values(g, a, b)
  u <- fv$left - gv$left
  v <- fv$right - gv$right
  sum((b - a) * (u^2 + u * v + v^2) / 3)
}

histogram_cases <- list(
  equal_bins = list(
    a = list(breaks = 0:10, counts = c(1, 4, 9, 12, 20, 15, 8, 4, 2, 1)),
    b = list(breaks = 0:10, counts = c(2, 5, 8, 14, 18, 14, 9, 3, 1, 2))
  ),
  other_breaks_and_zero_bins = list(
    a = list(
      breaks = c(0, 0.5, 2, 3, 7, 7.5, 12), counts = c(3, 0, 7, 11, 0, 2)
    ),
    b = list(breaks = c(-1, 1, 4, 4.2, 9), counts = c(5, 0, 9, 4))
  ),
  very_unequal_widths = list(
    a = list(
      breaks = c(0, 1e-3, 0.01, 1, 100, 1000), counts = c(50, 3, 20, 7, 1)
    ),
    b = list(breaks = c(0, 200, 200.5, 201, 5000), counts = c(1, 40, 40, 2))
  )
)

test_that("uniform-within-bin distances match exact piecewise-linear ones", {
  for (name in names(histogram_cases)) {
    case <- histogram_cases[[name]]
    ha <- wd_histogram(case$a$breaks, case$a$counts)
    hb <- wd_histogram(case$b$breaks, case$b$counts)
    fa <- uniform_pieces(case$a$breaks, case$a$counts)
    fb <- uniform_pieces(case$b$breaks, case$b$counts)
    exact <- exact_sq(fa, fb)
    # The stored steps are each within their bound of the uniform reading.
    expect_equal(exact_sq(step_pieces(ha), fa), ha$bound, tolerance = 1e-9,
      info = name)
    expect_equal(exact_sq(step_pieces(hb), fb), hb$bound, tolerance = 1e-9,
      info = name)
    stored <- wd_sq(ha, hb)
    slack <- sqrt(ha$bound) + sqrt(hb$bound)
    expect_lte(abs(sqrt(stored) - sqrt(exact)), slack + 1e-12)
    expect_equal(stored, exact, tolerance = 1e-3, info = name)
    expect_equal(
      mean(ha), sum((fa$t1 - fa$t0) * (fa$q0 + fa$q1) / 2), info = name
    )
  }
})

test_that("the bound is the formula, for any number of sub-steps", {
  breaks <- c(0, 1, 3, 6, 10)
  counts <- c(5, 0, 20, 3)
  p <- counts / sum(counts)
  w <- diff(breaks)
  for (m in c(1, 2, 7, 40)) {
    h <- wd_histogram(breaks, counts, steps = m)
    expect_equal(h$bound, sum(p * w^2) / (12 * m^2))
    expect_equal(
      exact_sq(step_pieces(h), uniform_pieces(breaks, counts)), h$bound,
      tolerance = 1e-10
    )
    expect_length(h$x, 3 * m)
  }
  expect_output(print(wd_histogram(breaks, counts)), "bound [0-9.e-]+>")
})

test_that("the default number of sub-steps keeps the bound below its rule", {
  for (bins in c(10, 100)) {
    breaks <- seq(-4, 4, length.out = bins + 1)
    counts <- diff(pnorm(breaks))
    h <- wd_histogram(breaks, counts)
    centre <- (breaks[-1] + breaks[-length(breaks)]) / 2
    p <- counts / sum(counts)
    within <- sum(p * diff(breaks)^2) / 12
    variance <- sum(p * (centre - sum(p * centre))^2) + within
    expect_lte(h$bound, 1e-6 * variance)
    m <- length(h$x) / length(counts)
    expect_gt(within / (m - 1)^2, 1e-6 * variance)
  }
})

test_that("the midpoint reading puts each bin's mass at its middle", {
  h <- wd_histogram(c(0, 2, 6), c(1, 3), reading = "midpoint")
  expect_equal(h$x, c(1, 4))
  expect_equal(h$cdf, c(0.25, 1))
  expect_equal(h$bound, (0.25 * 4 + 0.75 * 16) / 12)
  expect_error(
    wd_histogram(c(0, 2, 6), c(1, 3), reading = "midpoint", steps = 5),
    class = "quorvel_error"
  )
})

test_that("memory does not grow with the total count", {
  breaks <- c(0, 1, 2, 5, 9)
  small <- wd_histogram(breaks, c(3, 10, 4, 1))
  huge <- wd_histogram(breaks, c(3, 10, 4, 1) * 1e12)
  expect_identical(small$x, huge$x)
  expect_identical(object.size(small$x) + object.size(small$cdf),
    object.size(huge$x) + object.size(huge$cdf))
  expect_equal(nobs(huge), 18e12)
  expect_true(is.na(nobs(wd_histogram(breaks, c(0.1, 0.5, 0.3, 0.1)))))
})

test_that("open-ended bins are refused, dropped when empty, or closed", {
  expect_error(
    wd_histogram(c(-Inf, 0, 1), c(2, 3)),
    "`breaks` has an open first bin .* give `lower`", class = "quorvel_error"
  )
  expect_identical(
    wd_histogram(c(-Inf, 0, 1, Inf), c(0, 3, 0)),
    wd_histogram(c(0, 1), 3)
  )
  expect_identical(
    wd_histogram(c(-Inf, 0, 1), c(2, 3), lower = -2),
    wd_histogram(c(-2, 0, 1), c(2, 3))
  )
  expect_error(
    wd_histogram(c(0, 1, Inf), c(2, 3), upper = 0.5),
    "`upper` must be above", class = "quorvel_error"
  )
})

test_that("sets of histograms take their own breaks", {
  s <- wd_histogram(
    breaks = list(a = c(0, 1, 2), b = c(5, 10)),
    counts = list(a = c(1, 1), b = 4), steps = 2
  )
  expect_s3_class(s, "wd_set")
  expect_named(s, c("a", "b"))
  expect_equal(s$b$x, c(6.25, 8.75))
  m <- wd_histogram(c(0, 1, 2), rbind(x = c(1, 3), y = c(2, 2)), steps = 3)
  expect_identical(m$y, wd_histogram(c(0, 1, 2), c(2, 2), steps = 3))
})

test_that("bad histograms are refused with the argument named", {
  bad <- list(
    list(c(0, 1), c(1, 2), "`breaks` must have one more edge"),
    list(c(0, 2, 1), c(1, 2), "`breaks` must be non-decreasing"),
    list(c(0, 2, 2), c(1, 2), "`breaks` must not repeat an edge; it repeats 2"),
    list(c(0, 1, 2), c(1, -2), "`counts` must be non-negative"),
    list(c(0, 1, 2), c(0, 0), "`counts` must not be all zero"),
    list(c(0, NA, 2), c(1, 2), "`breaks` must not contain NA"),
    list(c(0, Inf, 2), c(1, 2), "`breaks` must be non-decreasing"),
    list(c(0, 1, Inf, Inf), c(1, 2, 0), "`breaks` must not repeat")
  )
  for (case in bad) {
    expect_error(wd_histogram(case[[1]], case[[2]]), case[[3]],
      class = "quorvel_error")
  }
  expect_error(
    wd_histogram(list(c(0, 1)), list(1, 2)), "`breaks` must be one vector",
    class = "quorvel_error"
  )
  expect_error(
    wd_histogram(c(0, 1), list(1, c(1, 2))), "`breaks` must have one more",
    class = "quorvel_error"
  )
  expect_error(wd_histogram(c(0, 1), 1, steps = 0), "`steps` must be NULL",
    class = "quorvel_error")
})

test_that("quantile tables read linearly pass through every quantile", {
  probs <- seq(0.1, 0.9, by = 0.1)
  values <- qnorm(probs)
  d <- wd_quantile_table(probs, values, reading = "linear", lower = -4, upper = 4)
  pieces <- data.frame(
    t0 = c(0, probs), t1 = c(probs, 1), q0 = c(-4, values), q1 = c(values, 4)
  )
  expect_equal(exact_sq(step_pieces(d), pieces), d$bound, tolerance = 1e-9)
  expect_equal(mean(d), 0, tolerance = 1e-12)
  expect_lt(abs(wd_quantile(d, 0.95) - (values[9] + 4) / 2), 1e-2)
  # The step reading of the same table is biased upwards.
  steps <- wd_quantile_table(c(probs, 1), c(values, 4))
  expect_gt(mean(steps), 0.3)
  # A table that reaches 0 and 1 needs no tails, and refuses them.
  full <- wd_quantile_table(c(0, 0.5, 1), c(1, 2, 4), reading = "linear")
  expect_equal(mean(full), 2.25)
  expect_error(
    wd_quantile_table(c(0, 0.5, 1), c(1, 2, 4), reading = "linear", lower = 0),
    "`lower` must be NULL", class = "quorvel_error"
  )
  expect_error(
    wd_quantile_table(probs, values, reading = "linear", upper = 4),
    "`lower` is needed", class = "quorvel_error"
  )
  expect_error(
    wd_quantile_table(probs, values, reading = "linear", lower = 0, upper = 4),
    "`lower` must be at or below the first quantile", class = "quorvel_error"
  )
})

test_that("sub-steps too many for the memory are refused before allocation", {
  old <- options(QUORVEL.available_memory = 2^24)
  on.exit(options(old))
  expect_error(
    wd_histogram(c(0, 1, 2), c(1, 1), steps = 1e6),
    paste(
      "`steps` is too large: the 2,000,000 sub-steps of 2 bins need",
      "106.8 MiB of memory, and only 16.0 MiB is available. Use fewer",
      "`steps`, or NULL for the default."
    ),
    fixed = TRUE, class = "quorvel_error_memory"
  )
  # Bins of no width take one step whatever `steps` says; what fits is read.
  expect_s3_class(
    wd_histogram(c(0, 1, 2), c(1, 1), steps = 1e5), "wd_distribution"
  )
})
