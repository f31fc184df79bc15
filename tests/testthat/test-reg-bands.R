# Objects on a common grid of 10 equal steps, linear in the covariate:
# Q_i = mu_i + sigma_i z with mu and sigma linear in x plus noise.
band_fixture <- function(n = 30, seed = 1) {
  withr::with_seed(seed, {
    x <- runif(n)
    mu <- 1 + 2 * x + rnorm(n, sd = 0.3)
    sigma <- 1 + x + runif(n, -0.2, 0.2)
  })
  z <- qnorm((1:10 - 0.5) / 10)
  data <- data.frame(x = x)
  data$y <- new_wd_set(lapply(seq_len(n), function(i) {
    wd_distribution(mu[i] + sigma[i] * z, (1:10) / 10)
  }))
  list(data = data, z = z, x = x)
}

test_that("case-weighted least-squares weights are the written-out ones", {
  withr::local_seed(1)
  z <- cbind(1, matrix(rnorm(24), 12))
  case <- c(0, 2, 1, 1, 3, 0, 1, 1, 2, 1, 0, 1)
  targets <- rbind(c(1, 0.1, -0.2), c(1, 1, 2))
  expected <- targets %*% solve(crossprod(z, case * z), t(case * z))
  expect_equal(case_weighted_ls(z, targets, case), expected)
  expect_true(all(is.na(case_weighted_ls(z, targets, c(1, 1, rep(0, 10))))))
})

test_that("the band of Petersen, Liu and Divani has the written-out width", {
  fx <- band_fixture()
  fit <- wd_freg(y ~ x, fx$data)
  new <- data.frame(x = c(0.2, 0.7))
  band <- withr::with_seed(3, predict(fit, new, interval = "band"))
  expect_s3_class(band, "wd_band")
  # The same numbers from lm() on the values at the ten levels.
  v <- t(sapply(unclass(fx$data$y), `[[`, "x"))
  lmfit <- lm(v ~ x, data.frame(x = fx$x))
  r <- residuals(lmfit) / (1 - hatvalues(lmfit))
  xm <- model.matrix(lmfit)
  s <- cbind(1, new$x) %*% solve(crossprod(xm), t(xm))
  centre <- predict(lmfit, new)
  for (k in 1:2) {
    sd <- sqrt(colSums(s[k, ]^2 * r^2))
    lower <- cummax(centre[k, ] - band$critical[k] * sd)
    upper <- rev(cummin(rev(centre[k, ] + band$critical[k] * sd)))
    expect_equal(band$lower[[k]]$x, unique(lower))
    expect_equal(band$upper[[k]]$x, unique(upper))
    expect_gt(band$critical[k], qnorm(0.975))
    expect_lt(band$critical[k], qnorm(1 - 0.025 / 10))
  }
  expect_identical(
    withr::with_seed(3, predict(fit, new, interval = "band")), band
  )
  expect_output(print(band), "Petersen-Liu-Divani")
})

test_that("the critical values allow for the error of the estimated variance", {
  fx <- band_fixture()
  fit <- wd_freg(y ~ x, fx$data)
  new <- data.frame(x = c(0.5, 0.95))
  v <- t(sapply(unclass(fx$data$y), `[[`, "x"))
  lmfit <- lm(v ~ x, data.frame(x = fx$x))
  r <- residuals(lmfit) / (1 - hatvalues(lmfit))
  xm <- model.matrix(lmfit)
  s <- cbind(1, new$x) %*% solve(crossprod(xm), t(xm))
  # Written out: per target, Gaussian draws with the residuals' covariance,
  # each draw's sup-t divided by sqrt(chi^2_nu / nu), Satterthwaite's nu.
  critical <- function(seed, correct_df) {
    withr::with_seed(seed, vapply(1:2, function(k) {
      scaled <- t(r * s[k, ])
      sd <- sqrt(rowSums(scaled^2))
      draws <- scaled %*% matrix(rnorm(30 * 2000), 30, 2000)
      sup <- apply(abs(draws / sd), 2, max)
      nu <- sum(s[k, ]^2)^2 / sum(s[k, ]^4)
      if (correct_df) sup <- sup / sqrt(rchisq(2000, nu) / nu)
      quantile(sup, 0.95, names = FALSE, type = 1)
    }, 1))
  }
  for (correct_df in c(TRUE, FALSE)) {
    band <- withr::with_seed(4, wd_band(fit, new, nsim = 2000,
      correct_df = correct_df))
    expect_equal(band$critical, critical(4, correct_df))
  }
  # The correction widens the band most where nu is smallest, at the edge.
  ratio <- critical(4, TRUE) / critical(4, FALSE)
  expect_true(all(ratio > 1) && ratio[2] > ratio[1])
  expect_error(wd_band(fit, correct_df = NA), "`correct_df`")
})

test_that("bootstrap refits are exact fits of the resampled objects", {
  fx <- band_fixture(n = 15)
  fit <- wd_freg(y ~ x, fx$data)
  new <- data.frame(x = 0.4)
  problem <- band_problem(fit, new)
  case <- tabulate(withr::with_seed(5, sample.int(15, 15, replace = TRUE)), 15)
  resampled <- fx$data[rep(1:15, case), ]
  resampled$id <- seq_len(nrow(resampled))
  refit <- wd_freg(y ~ x, resampled)
  expect_equal(
    drop(project_clip(problem$values %*% t(problem$weights_at(case)),
      fit$engine)),
    wd_quantile(predict(refit, new)[[1]], (1:10 - 0.5) / 10)
  )
  expect_identical(problem$parameters, 2L)
  local <- wd_locreg(y ~ x, fx$data, kernel = "gaussian", bandwidth = 0.8)
  lp <- band_problem(local, new)
  hat <- local_weights(local$engine, local$engine$scaled, "gaussian", 0.8)
  expect_equal(lp$parameters, sum(diag(hat)))
  scaled <- local$engine$scaled
  u <- scaled[, 1] - 0.4 / local$engine$sd
  k <- case * exp(-(u / 0.8)^2 / 2)
  zz <- cbind(1, u)
  expect_equal(
    drop(lp$weights_at(case)),
    unname(solve(crossprod(zz, k * zz), t(k * zz))[1, ])
  )
})

test_that("bootstrap bands are reproducible and hold their fit", {
  fx <- band_fixture()
  fit <- wd_freg(y ~ x, fx$data)
  new <- data.frame(x = c(0.3, 0.9))
  one <- withr::with_seed(7, wd_band(fit, new, method = "bootstrap",
    nboot = 100))
  two <- withr::with_seed(7, wd_band(fit, new, method = "bootstrap",
    nboot = 100))
  expect_identical(one, two)
  expect_equal(one$fit, predict(fit, new))
  local <- wd_locreg(y ~ x, fx$data)
  lb <- withr::with_seed(8, predict(local, new, interval = "band",
    nboot = 100))
  expect_identical(lb$method, "wild")
  expect_identical(lb$bias, "corrected")
  expect_identical(
    withr::with_seed(8, wd_band(local, new, nboot = 100)), lb
  )
  ln <- withr::with_seed(8, predict(local, new, interval = "band",
    nboot = 100, bias = "none"))
  expect_equal(ln$fit, predict(local, new))
  lp <- withr::with_seed(8, predict(local, new, interval = "band",
    nboot = 100, method = "bootstrap"))
  expect_identical(lp$method, "bootstrap")
  expect_identical(lp$bias, "none")
  expect_equal(lp$fit, predict(local, new))
  for (band in list(one, lb, ln, lp)) {
    for (k in 1:2) {
      t <- seq(0.005, 0.995, by = 0.01)
      lo <- wd_quantile(band$lower[[k]], t)
      up <- wd_quantile(band$upper[[k]], t)
      mid <- wd_quantile(band$fit[[k]], t)
      expect_true(all(lo <= mid + 1e-12 & mid <= up + 1e-12))
      expect_false(is.unsorted(lo))
      expect_false(is.unsorted(up))
    }
  }
})

test_that("bands are drawn", {
  fx <- band_fixture()
  band <- withr::with_seed(1, predict(wd_freg(y ~ x, fx$data),
    data.frame(x = c(0.3, 0.9), row.names = c("low", "high")),
    interval = "band", nsim = 500))
  calls <- drawn(plot(band))
  names <- vapply(calls, `[[`, "", "name")
  expect_identical(sum(names == "C_polygon"), 2L)
  legend_text <- function(calls) {
    unlist(lapply(drawn_calls(calls, "C_text"), Filter, f = is.character))
  }
  expect_true(all(c("low", "high") %in% legend_text(calls)))
  # Unnamed targets are told apart by position, as in autoplot().
  names(band$fit) <- NULL
  expect_true(all(c("target", "1", "2") %in% legend_text(drawn(plot(band)))))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(band)
  expect_identical(sort(unique(ggplot2::layer_data(p, 1)$group)), 1:2)
})

test_that("wd_band() names what is wrong", {
  fx <- band_fixture()
  fit <- wd_freg(y ~ x, fx$data)
  expect_error(predict(fit, fx$data, interval = "bands"), "`interval`")
  expect_error(wd_band(fit, level = 1), "`level` must be a single number")
  expect_error(wd_band(fit, nboot = 0, method = "bootstrap"), "`nboot`")
  expect_error(wd_band(fx$data), "`fit` must be a fit")
  local <- wd_locreg(y ~ x, fx$data)
  expect_error(wd_band(local, method = "pld"), "must be \"bootstrap\"")
  expect_error(wd_band(fit, bias = "corrected"), "`bias` can be")
  expect_error(wd_band(local, method = "bootstrap", bias = "corrected"),
    "`bias` can be")
  sparse <- wd_locreg(y ~ x, fx$data, kernel = "epanechnikov",
    bandwidth = 0.3)
  expect_error(wd_band(sparse, data.frame(x = 2)), "local-quadratic fit")
})

test_that("the wild band is the exact sd times a t-calibrated critical value", {
  fx <- band_fixture(n = 40, seed = 3)
  fit <- wd_locreg(y ~ x, fx$data, kernel = "epanechnikov", bandwidth = 1.2)
  new <- data.frame(x = c(0.5, 0.97))
  # The local-linear (degree 1) and local-quadratic (degree 2) weights at
  # x0, written out.
  scaled <- fit$engine$scaled
  sd_x <- fit$engine$sd
  weights_at <- function(x0, degree) {
    u <- scaled[, 1] - x0 / sd_x
    k <- pmax(1 - (u / 1.2)^2, 0)
    z <- outer(u, 0:degree, `^`)
    solve(crossprod(z, k * z), t(k * z))[1, ]
  }
  mid <- (1:10 - 0.5) / 10
  q <- sapply(unclass(fx$data$y), wd_quantile, probs = mid)
  qhat <- sapply(unclass(fitted(fit)), wd_quantile, probs = mid)
  # Residuals of the fit, each divided by 1 - l_ii, the leverage written
  # out; the exact sd at each target's levels.
  own <- vapply(seq_along(fx$x), function(i) weights_at(fx$x[i], 1)[i], 1)
  r <- sweep(q - qhat, 2, 1 - own, "/")
  for (bias in c("none", "corrected")) {
  band <- withr::with_seed(2, wd_band(fit, new, nboot = 400, bias = bias))
  expect_identical(band$method, "wild")
  degree <- if (bias == "none") 1 else 2
  for (k in 1:2) {
    s <- weights_at(new$x[k], degree)
    sd <- sqrt(rowSums(sweep(r, 2, s, "*")^2))
    centre <- wd_quantile(band$fit[[k]], mid)
    # The centre is the combination with these weights (no projection is
    # needed on these data).
    expect_false(is.unsorted(drop(q %*% s)))
    expect_equal(centre, drop(q %*% s))
    lower <- centre - band$critical[k] * sd
    upper <- centre + band$critical[k] * sd
    # The ends are these, tightened inward only where they are not monotone.
    keep_lo <- lower == cummax(lower)
    keep_up <- upper == rev(cummin(rev(upper)))
    expect_gt(sum(keep_lo), 5)
    expect_equal(wd_quantile(band$lower[[k]], mid)[keep_lo], lower[keep_lo])
    expect_equal(wd_quantile(band$upper[[k]], mid)[keep_up], upper[keep_up])
  }
  # At the edge the kernel's weight rests on fewer objects: fewer degrees of
  # freedom, a larger critical value.
  expect_gt(band$critical[2], band$critical[1])
  }
})

test_that("on one level the wild band's critical value is Student's t", {
  withr::local_seed(11)
  x <- runif(30)
  data <- data.frame(x = x)
  data$y <- new_wd_set(lapply(1 + 2 * x + rnorm(30, sd = 0.2), function(v) {
    wd_distribution(v, 1)
  }))
  fit <- wd_locreg(y ~ x, data, kernel = "epanechnikov", bandwidth = 0.8)
  band <- withr::with_seed(5, wd_band(fit, data.frame(x = 0.95),
    nboot = 40000, bias = "none"))
  u <- (x - 0.95) / fit$engine$sd
  k <- pmax(1 - (u / 0.8)^2, 0)
  z <- cbind(1, u)
  s <- solve(crossprod(z, k * z), t(k * z))[1, ]
  nu <- sum(s^2)^2 / sum(s^4)
  expect_lt(nu, 10)
  # |t_nu| at the two-sided 95% level, within the draws' error.
  expect_equal(band$critical, qt(0.975, nu), tolerance = 0.02)
})

test_that("local bands are the same for any thread count and under set.seed", {
  skip_on_os("windows")
  fx <- band_fixture(n = 80, seed = 4)
  new <- data.frame(x = c(0.5, 0.9))
  # Large enough that the bandwidth's choice forks on two threads.
  expect_gt(cv_seconds(80, 10, 60), cv_fork_min_seconds)
  cases <- list(
    list(method = "wild"),
    list(method = "wild", bias = "none"),
    list(method = "bootstrap")
  )
  bands <- lapply(1:2, function(threads) {
    withr::with_options(list(QUORVEL.threads = threads), {
      fit <- wd_locreg(y ~ x, fx$data)
      lapply(cases, function(options) {
        withr::with_seed(21, do.call(wd_band,
          c(list(fit, new, nboot = 200), options)))
      })
    })
  })
  expect_identical(bands[[2]], bands[[1]])
  # Another seed draws other critical values around the same centres.
  fit <- wd_locreg(y ~ x, fx$data)
  other <- withr::with_seed(22, wd_band(fit, new, nboot = 200))
  expect_identical(other$fit, bands[[1]][[1]]$fit)
  expect_false(identical(other$critical, bands[[1]][[1]]$critical))
})
