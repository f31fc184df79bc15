# What the series pictures draw: the fan chart's bands are the forecast
# bands' quantiles, and the change-point panels put the segments'
# barycenters across their segments.

test_that("the fan chart draws each band from its quantile functions", {
  set.seed(5)
  m <- as.numeric(stats::arima.sim(list(ar = 0.6), 40))
  s <- wd_set(lapply(m, function(mu) wd_sample(rnorm(10, mu))))
  fit <- wd_ar(wd_series(s, as.Date("2024-01-01") + 0:39), order = 1)
  f <- predict(fit, n.ahead = 3, nsim = 100)
  items <- drawn(plot(f, history = 10))
  polygons <- drawn_calls(items, "C_polygon")
  # The observed band first, then the fans from the widest level.
  expect_length(polygons, 1 + length(f$bands))
  wide <- f$bands[[2]]
  y <- polygons[[2]][[2]]
  lower <- vapply(wide$lower, wd_quantile, 1, probs = 0.1)
  upper <- vapply(wide$upper, wd_quantile, 1, probs = 0.9)
  expect_equal(y[2:4], lower)
  expect_equal(y[7:5], upper)
})

test_that("the change-point picture draws the segments' barycenters", {
  set.seed(6)
  mu <- rep(c(0, 2), c(20, 20))
  s <- wd_set(lapply(mu, function(m) wd_sample(rnorm(15, m))))
  cp <- wd_cpd(s, nperm = 49)
  expect_equal(cp$changes, 20)
  items <- drawn(plot(cp))
  seg <- drawn_calls(items, "C_segments")
  medians <- vapply(seg, function(a) a[[2]], 1)
  expect_equal(sort(unique(round(medians, 10))), sort(round(c(
    wd_quantile(cp$centers, c(0.1, 0.5, 0.9))
  ), 10)))
  expect_true(any(vapply(drawn_calls(items, "C_abline"), function(a) {
    isTRUE(all.equal(a[[4]], 20.5))
  }, logical(1))))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(cp)
  expect_s3_class(p, "ggplot")
  expect_equal(ggplot2::layer_data(p, 6)$xintercept, 21)
})

test_that("autoplot() of forecasts draws the forecast's quantiles and bands", {
  skip_if_not_installed("ggplot2")
  set.seed(2)
  z <- stats::arima.sim(list(ar = 0.7), 40)
  s <- wd_set(lapply(z, function(m) wd_sample(rnorm(15, m))))
  x <- wd_series(s, 1:40)
  fit <- wd_ar(x, order = 1)
  fc <- predict(fit, n.ahead = 4, nsim = 50)
  q <- function(set, p) vapply(set, function(d) quantile(d, p), numeric(1))
  built <- ggplot2::ggplot_build(ggplot2::autoplot(fc, history = 10))
  past <- built$data[[1]]
  expect_equal(past$x, 31:40)
  expect_equal(past$ymin, q(s[31:40], 0.1))
  expect_equal(built$data[[2]]$y, q(s[31:40], 0.5))
  mid <- built$data[[4]]
  expect_equal(mid$x, c(40, fc$time))
  expect_equal(mid$y, c(q(s[40], 0.5), q(fc$mean, 0.5)))
  fans <- built$data[[3]]
  widest <- fans[fans$group == 1, ]
  expect_equal(widest$ymax[-1], q(fc$bands[[2]]$upper, 0.9))
  expect_equal(widest$ymin[-1], q(fc$bands[[2]]$lower, 0.1))
  fitted_plot <- ggplot2::ggplot_build(ggplot2::autoplot(fit))
  expect_equal(fitted_plot$data[[2]]$y, q(s, 0.5))
})

test_that("autoplot() of an autocorrelation draws its bars and band", {
  skip_if_not_installed("ggplot2")
  set.seed(3)
  s <- wd_set(lapply(rnorm(30), function(m) wd_sample(rnorm(10, m))))
  a <- wd_acf(s, lag.max = 5)
  built <- ggplot2::ggplot_build(ggplot2::autoplot(a))
  expect_equal(built$data[[2]]$yend, rep(0, 6))
  expect_equal(built$data[[2]]$y, drop(a$acf))
  expect_equal(built$data[[2]]$x, 0:5)
  expect_equal(sort(built$data[[3]]$yintercept), c(-1, 1) * a$band)
})
