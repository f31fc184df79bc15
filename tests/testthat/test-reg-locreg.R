# Twenty objects whose quantile functions move with a covariate, unequal
# sample sizes so that the union grid is finer than any one of them.
locreg_fixture <- function(n = 20, seed = 1, p = 1) {
  withr::with_seed(seed, {
    x <- matrix(runif(n * p), n, p)
    s <- lapply(seq_len(n), function(i) {
      k <- 4 + i %% 4
      wd_sample(sin(3 * x[i, 1]) + (1 + x[i, p]) * rnorm(k))
    })
  })
  data <- data.frame(id = sprintf("o%02d", seq_len(n)), x)
  names(data)[-1] <- paste0("x", seq_len(p))
  data$y <- new_wd_set(s)
  data
}

# The local-linear weights at one target, written out.
written_weights <- function(x, target, kernel, h) {
  u <- sweep(x, 2, target)
  k <- apply(u / h, 1, function(r) {
    prod(if (kernel == "gaussian") exp(-r^2 / 2) else pmax(1 - r^2, 0))
  })
  z <- cbind(1, u)
  solve(crossprod(z, k * z), t(k * z))[1, ]
}

# The projection of a step function onto non-decreasing ones, by quadprog.
quadprog_projection <- function(v, w) {
  m <- length(v)
  amat <- matrix(0, m, m - 1)
  amat[cbind(1:(m - 1), 1:(m - 1))] <- -1
  amat[cbind(2:m, 1:(m - 1))] <- 1
  quadprog::solve.QP(diag(w), w * v, amat)$solution
}

test_that("local weights are those of the weighted least-squares fit", {
  for (p in 1:2) {
    data <- locreg_fixture(p = p, seed = p)
    for (kernel in c("gaussian", "epanechnikov")) {
      fit <- wd_locreg(y ~ ., data[-1], bandwidth = 1.5, kernel = kernel)
      scaled <- fit$engine$scaled
      target <- scaled[5, ] + 0.1
      expect_equal(
        drop(local_weights(fit$engine, rbind(target), kernel, 1.5)),
        unname(written_weights(scaled, target, kernel, 1.5))
      )
      # The local-quadratic weights: squares and products join the design.
      u <- sweep(scaled, 2, target)
      k <- apply(u / 1.5, 1, function(r) {
        prod(if (kernel == "gaussian") exp(-r^2 / 2) else pmax(1 - r^2, 0))
      })
      z <- cbind(1, u, u^2, if (p == 2) u[, 1] * u[, 2])
      expect_equal(
        drop(local_weights(fit$engine, rbind(target), kernel, 1.5,
          degree = 2)),
        unname(solve(crossprod(z, k * z), t(k * z))[1, ])
      )
    }
  }
})

test_that("a local fit is the projected combination on the union grid", {
  skip_if_not_installed("quadprog")
  data <- locreg_fixture()
  fit <- wd_locreg(y ~ x1, data, bandwidth = 0.3, kernel = "gaussian")
  grid <- fit$grid
  mid <- (c(0, grid[-length(grid)]) + grid) / 2
  v <- sapply(unclass(data$y), wd_quantile, probs = mid)
  new <- data.frame(x1 = c(0.05, 0.5))
  l <- rbind(
    written_weights(fit$engine$scaled, 0.05 / fit$engine$sd, "gaussian", 0.3),
    written_weights(fit$engine$scaled, 0.5 / fit$engine$sd, "gaussian", 0.3)
  )
  pred <- predict(fit, new)
  for (r in 1:2) {
    combined <- drop(v %*% unname(l[r, ]))
    expected <- quadprog_projection(combined, diff(c(0, grid)))
    expect_equal(wd_quantile(pred[[r]], mid), expected, tolerance = 1e-8)
  }
  expect_equal(
    fit$rss_parts,
    vapply(1:20, function(i) wd_sq(data$y[[i]], fitted(fit)[[i]]), 1)
  )
  expect_equal(fit$r.squared, 1 - fit$rss / fit$tss)
  expect_equal(fit$tss, 20 * wd_var(data$y))
})

test_that("the closed-form leave-one-out criterion is the refit's", {
  data <- locreg_fixture(n = 12)
  for (kernel in c("gaussian", "epanechnikov")) {
    h <- 1.5
    fit <- wd_locreg(y ~ x1, data, bandwidth = h, kernel = kernel)
    pop_sd <- function(v) sqrt(mean((v - mean(v))^2))
    losses <- vapply(1:12, function(i) {
      rest <- data[-i, ]
      refit <- wd_locreg(
        y ~ x1, rest, kernel = kernel,
        bandwidth = h * fit$engine$sd / pop_sd(rest$x1)
      )
      wd_sq(data$y[[i]], predict(refit, data[i, "x1", drop = FALSE])[[1]])
    }, numeric(1))
    expect_equal(fit$cv$cv, mean(losses), tolerance = 1e-10)
  }
})

test_that("cross-validation picks the candidate of least criterion", {
  data <- locreg_fixture(n = 30, seed = 3)
  fit <- wd_locreg(y ~ x1, data)
  expect_identical(nrow(fit$cv), 60L)
  best <- fit$cv[which.min(fit$cv$cv), ]
  expect_identical(fit$kernel, best$kernel)
  expect_identical(fit$bandwidth, best$bandwidth)
  # The same data give the same choice: nothing is drawn at random.
  expect_identical(wd_locreg(y ~ x1, data)$cv, fit$cv)
  again <- wd_locreg(
    y ~ x1, data, kernel = fit$kernel, bandwidth = fit$bandwidth
  )
  expect_equal(again$cv$cv, min(fit$cv$cv))
  expect_identical(fitted(again), fitted(fit))
  expect_output(print(fit), "leave-one-out cross-validation among 60")
})

test_that("a response linear in the covariate is fitted exactly", {
  withr::local_seed(4)
  x <- runif(15)
  base <- sort(rnorm(6))
  data <- data.frame(x = x)
  data$y <- new_wd_set(lapply(x, function(v) {
    wd_distribution(base * (1 + v) + 2 * v, (1:6) / 6)
  }))
  fit <- wd_locreg(y ~ x, data, kernel = "epanechnikov")
  expect_lt(max(fit$rss_parts), 1e-20)
  expect_identical(fit$n.projected, 0L)
})

test_that("bounds clip the local fits", {
  data <- locreg_fixture()
  data$y <- new_wd_set(lapply(data$y, function(d) {
    wd_distribution(exp(d$x), d$cdf)
  }))
  fit <- wd_locreg(y ~ x1, data, bandwidth = 0.2, lower = 0)
  lows <- vapply(fitted(fit), function(d) d$x[1], 1)
  expect_true(all(lows >= 0))
})

test_that("plots draw the fits and the criterion", {
  data <- locreg_fixture()
  fit <- wd_locreg(y ~ x1, data)
  cv_calls <- drawn(plot(fit, which = "cv"))
  names <- vapply(cv_calls, `[[`, "", "name")
  # The frame, a line and points per kernel, the mark of the choice.
  expect_identical(sum(names == "C_plotXY"), 6L)
  expect_s3_class(plot(fit), "wd_set")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(fit), "ggplot")
  p <- ggplot2::autoplot(fit, which = "cv")
  expect_identical(nrow(ggplot2::layer_data(p, 1)), sum(is.finite(fit$cv$cv)))
})

test_that("wd_locreg() names what is wrong", {
  data <- locreg_fixture()
  expect_error(wd_locreg(y ~ x1, data, kernel = "box"), "`kernel` must name")
  expect_error(wd_locreg(y ~ x1, data, bandwidth = -1), "`bandwidth` must")
  expect_error(wd_locreg(y ~ x1, data, bandwidths = c(1, 0)), "`bandwidths`")
  expect_error(wd_locreg(y ~ 1, data), "at least one covariate")
  data$g <- rep(c("a", "b"), 10)
  expect_error(wd_locreg(y ~ g, data), "numeric covariates")
  fit <- wd_locreg(y ~ x1, data, kernel = "epanechnikov", bandwidth = 1)
  expect_error(predict(fit, data.frame(x1 = 40)), "row 1 has too few")
  expect_error(
    wd_locreg(y ~ x1, data, kernel = "epanechnikov", bandwidth = 1e-4),
    "`bandwidth`"
  )
})
