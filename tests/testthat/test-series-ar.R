# Wasserstein autoregression against independent computations: on a
# series of location shifts, V_t is the shift times the constant function,
# so the Yule-Walker fit, the AIC order and the forecasts are those of
# stats::ar() and of the scalar recursion; standard errors against the
# spread of estimates over simulated series with complex roots.

shift_series <- function(m, shape = c(-1.5, -0.2, 0.4, 2)) {
  wd_set(lapply(m, function(mu) {
    wd_distribution(mu + shape, c(0.1, 0.5, 0.8, 1))
  }))
}

test_that("wd_ar() is stats::ar() on a series of location shifts", {
  set.seed(7)
  m <- as.numeric(stats::arima.sim(list(ar = c(0.5, 0.3)), 150))
  s <- shift_series(m)
  for (p in 1:3) {
    fit <- wd_ar(s, order = p)
    ref <- stats::ar(m, aic = FALSE, order.max = p, method = "yule-walker")
    expect_equal(unname(coef(fit)), as.numeric(ref$ar), tolerance = 1e-10)
  }
  chosen <- wd_ar(s, order.max = 8)
  expect_equal(chosen$order,
    stats::ar(m, order.max = 8, method = "yule-walker")$order)
  # Forecasts: the barycenter moved by the scalar forecasts of m - mean(m).
  fit <- wd_ar(s, order = 2)
  f <- predict(fit, n.ahead = 4, level = NULL)
  phi <- coef(fit)
  path <- m - mean(m)
  for (k in 1:4) path <- c(path, sum(phi * path[length(path) - 0:1]))
  truth <- shift_series(mean(m) + utils::tail(path, 4))
  for (k in 1:4) expect_equal(wd_sq(f$mean[[k]], truth[[k]]), 0,
    tolerance = 1e-12)
  expect_equal(f$n.projected, 0L)
  expect_equal(unname(f$moved), rep(0, 4))
  # One-step fits and innovations of the same recursion.
  e <- residuals(fit)
  by_hand <- path[3:150] - phi[1] * path[2:149] - phi[2] * path[1:148]
  expect_equal(unname(e), abs(by_hand), tolerance = 1e-10)
  # A scalar series: the errors are the scalar ones, mean(e^2) Gamma^-1 / n.
  gamma <- vapply(0:1, function(h) sum(path[1:(150 - h)] *
    path[(1 + h):150]) / 150, 1)
  scalar <- mean(by_hand^2) * solve(stats::toeplitz(gamma)) / 150
  expect_equal(unname(vcov(fit)), scalar, tolerance = 1e-8)
  fits <- fitted(fit)
  expect_length(fits, 148)
  expect_equal(wd_sq(fits[[1]], shift_series(mean(m) + phi[1] * path[2] +
    phi[2] * path[1])[[1]]), 0, tolerance = 1e-12)
  expect_snapshot(print(summary(fit)))
})

test_that("standard errors match the spread of estimates with complex roots", {
  skip_on_cran()
  phi <- c(1, -0.5) # roots 1 +/- i
  u <- c(0.1, 0.3, 0.5, 0.7, 0.9, 1)
  z <- stats::qnorm(c(0.05, 0.2, 0.4, 0.6, 0.8, 0.95))
  set.seed(21)
  estimates <- t(replicate(150, {
    a <- stats::arima.sim(list(ar = phi), 200)
    b <- stats::arima.sim(list(ar = phi), 200) * 0.05
    s <- wd_set(lapply(seq_along(a), function(t) {
      wd_distribution(a[t] + (1 + b[t]) * z, u)
    }))
    fit <- wd_ar(s, order = 2)
    c(coef(fit), fit$se)
  }))
  spread <- apply(estimates[, 1:2], 2, stats::sd)
  se <- colMeans(estimates[, 3:4])
  expect_equal(unname(se), unname(spread), tolerance = 0.2)
  expect_equal(unname(colMeans(estimates[, 1:2])), phi, tolerance = 0.05)
})

test_that("forecast bands are reproducible quantile functions around the forecast", {
  set.seed(9)
  m <- as.numeric(stats::arima.sim(list(ar = 0.7), 80))
  s <- wd_set(lapply(m, function(mu) wd_sample(rnorm(12, mu, 1))))
  fit <- wd_ar(wd_series(s, as.Date("2023-01-01") + 0:79), order = 1)
  set.seed(1)
  f1 <- predict(fit, n.ahead = 3, nsim = 300)
  set.seed(1)
  f2 <- predict(fit, n.ahead = 3, nsim = 300)
  expect_identical(f1$bands, f2$bands)
  expect_equal(f1$time, as.Date("2023-03-22") + 0:2)
  probs <- c(0.1, 0.5, 0.9)
  for (b in f1$bands) {
    for (k in 1:3) {
      lo <- wd_quantile(b$lower[[k]], probs)
      hi <- wd_quantile(b$upper[[k]], probs)
      mid <- wd_quantile(f1$mean[[k]], probs)
      expect_true(all(lo <= mid & mid <= hi))
    }
  }
  # The 95% band holds the 80% one.
  expect_true(all(vapply(1:3, function(k) {
    wd_quantile(f1$bands[[2]]$lower[[k]], 0.5) <=
      wd_quantile(f1$bands[[1]]$lower[[k]], 0.5)
  }, logical(1))))
  expect_snapshot(print(f1))
})

test_that("wd_ar() refuses what it cannot fit", {
  s <- shift_series(c(0, 1, 0.5, 2))
  expect_error(wd_ar(s, order = 3), "at most n - 2")
  expect_error(wd_ar(s[1:2]), "at least 3")
  expect_error(wd_ar(s, lower = 10), "bound the support")
  fit0 <- wd_ar(s, order = 0)
  expect_length(coef(fit0), 0)
  expect_equal(wd_sq(predict(fit0, level = NULL)$mean[[1]],
    wd_barycenter(s)), 0, tolerance = 1e-12)
  expect_error(predict(fit0, level = 1.5), "strictly between")
})
