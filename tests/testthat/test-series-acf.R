# Autocovariances against the quantile functions read cell by cell on the
# union grid (an exact, independent sum), and the split-sample correction
# against a simulated series whose signal is known.

grid_values_by_hand <- function(s) {
  grid <- sort(unique(unlist(lapply(s, function(d) d$cdf))))
  middle <- (c(0, grid[-length(grid)]) + grid) / 2
  list(
    widths = diff(c(0, grid)),
    values = sapply(unclass(s), function(d) wd_quantile(d, middle))
  )
}

test_that("wd_acf() gives the exact autocovariances of the centred functions", {
  set.seed(3)
  z <- as.numeric(stats::arima.sim(list(ar = 0.6), 40))
  s <- wd_set(lapply(z, function(m) wd_sample(rnorm(7, m, 1 + abs(m)))))
  g <- grid_values_by_hand(s)
  v <- g$values - rowMeans(g$values)
  n <- length(s)
  by_hand <- vapply(0:6, function(h) {
    sum(g$widths * v[, 1:(n - h)] * v[, (1 + h):n]) / n
  }, 1)
  a <- wd_acf(s, lag.max = 6)
  expect_equal(a$autocovariance, by_hand, tolerance = 1e-12)
  expect_equal(drop(a$acf), by_hand / by_hand[1], tolerance = 1e-12)
  # Far from 0 nothing cancels: the same series moved by 1e8.
  far <- wd_set(lapply(s, function(d) wd_distribution(d$x + 1e8, d$cdf)))
  expect_equal(wd_acf(far, lag.max = 6)$autocovariance, by_hand,
    tolerance = 1e-6)
  expect_snapshot(print(a))
})

test_that("the split-sample lag 0 removes the sampling noise", {
  set.seed(11)
  n <- 400
  mu <- rnorm(n)
  # Q_t = mu_t + a standard normal quantile function: the signal's lag-0
  # autocovariance is the variance of mu, and 8 observations add noise.
  s <- wd_set(lapply(mu, function(m) wd_sample(rnorm(8, m))))
  signal <- mean((mu - mean(mu))^2)
  set.seed(5)
  a <- wd_acf(s, lag.max = 2, correct = TRUE)
  set.seed(5)
  b <- wd_acf(s, lag.max = 2, correct = TRUE)
  expect_identical(a$lag0, b$lag0)
  expect_gt(a$lag0[["plain"]] - signal, 0.15)
  expect_lt(abs(a$lag0[["split"]] - signal), 0.12)
})

test_that("the correction is refused where the observations are unknown", {
  s <- wd_set(
    wd_sample(c(1, 2, 3)), wd_sample(c(1, 5), weights = c(1, 2)),
    wd_sample(c(0, 4))
  )
  expect_snapshot(wd_acf(s, correct = TRUE), error = TRUE)
  q <- wd_set(wd_sample(1:3), wd_quantile_table(c(0.5, 1), c(0, 1)))
  expect_error(wd_acf(q, correct = TRUE), "not a sample")
})
