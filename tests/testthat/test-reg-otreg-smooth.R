# The map convolved with a Gaussian kernel by adaptive quadrature, piece by
# piece between the points where the map bends and about the kernel's
# centre, independent of the closed form.
convolved <- function(knots, values, h, u) {
  vapply(u, function(p) {
    f <- function(s) {
      stats::approx(knots, values, p - s, rule = 2, ties = "ordered")$y *
        stats::dnorm(s, sd = h)
    }
    ends <- sort(unique(c(-Inf, p - knots, c(-10, 0, 10) * h, Inf)))
    sum(vapply(seq_len(length(ends) - 1), function(j) {
      stats::integrate(f, ends[j], ends[j + 1], rel.tol = 1e-12,
        abs.tol = 1e-15, subdivisions = 1000)$value
    }, numeric(1)))
  }, numeric(1))
}

# Pairs along a smooth map with noise, enough points for a smoother to
# matter; `n` below 20 gives leave-one-out, 20 and above ten folds.
smooth_fixture <- function(n, seed = 3) {
  withr::with_seed(seed, {
    mu <- seq(-1, 1, length.out = n)
    x <- lapply(mu, function(m) rnorm(6 + n %% 3, m))
    y <- lapply(x, function(v) exp(v / 2) + rnorm(length(v), sd = 0.3))
  })
  pairs <- data.frame(id = seq_len(n))
  pairs$x <- wd_set(lapply(x, wd_sample))
  pairs$y <- wd_set(lapply(y, wd_sample))
  pairs
}

test_that("the smoothed map is the exact map convolved, and increasing", {
  # Steep rises over close knots, flat stretches and far points exercise
  # each way the kernel's mean is computed.
  map <- list(
    knots = c(-3, -1, -1 + 1e-9, 0, 0.2, 0.21, 2, 5),
    values = c(0, 0, 4, 4, 4.5, 9, 9, 12)
  )
  u <- c(-40, -3.5, -1, -0.7, 0, 0.205, 1, 2.5, 4.9, 30)
  for (h in c(0.003, 0.3, 2)) {
    got <- smooth_map_at(map, u, h)
    expect_equal(got, convolved(map$knots, map$values, h, u), tolerance = 1e-9)
    fine <- seq(-6, 8, length.out = 20001)
    # Many points near each rise take the map ramp by ramp: the same values.
    expect_equal(smooth_map_at(map, c(fine, u), h)[20001 + seq_along(u)], got,
      tolerance = 1e-14)
    steps <- diff(smooth_map_at(map, fine, h))
    expect_gte(min(steps), -1e-12)
    # Continuous, where the exact map rises by 4 within 1e-9: its slope is
    # at most the total rise times the kernel's peak density.
    expect_lt(max(steps), 12 * stats::dnorm(0, sd = h) * (fine[2] - fine[1]))
  }
  expect_equal(smooth_map_at(map, c(-40, 30), 0.3), c(0, 12))
  # A flat map stays flat; a small bandwidth comes back to the exact map.
  expect_equal(smooth_map_at(list(knots = 1:3, values = rep(2, 3)), 0:4, 1),
    rep(2, 5))
  # (Away from the rise of 4 over 1e-9, which a bandwidth of 1e-7 spreads.)
  expect_equal(smooth_map_at(map, u[-3], 1e-7), map_at(map, u[-3]),
    tolerance = 1e-6)
})

test_that("the fit, its residuals and predictions use the smoothed map", {
  pairs <- smooth_fixture(12)
  exact <- wd_otreg(y ~ x, pairs)
  fit <- wd_otreg(y ~ x, pairs, smooth = TRUE, bandwidth = 0.4)
  expect_null(exact$bandwidth)
  expect_identical(exact$map, exact$step_map)
  expect_identical(fit$step_map, exact$map)
  expect_equal(fit$map, convolved(fit$knots, fit$step_map, 0.4, fit$knots),
    tolerance = 1e-9)
  fits <- fitted(fit)
  for (i in c(1, 7, 12)) {
    d <- pairs$x[[i]]
    expect_equal(fits[[i]]$x, convolved(fit$knots, fit$step_map, 0.4, d$x),
      tolerance = 1e-9)
  }
  sq <- vapply(1:12, function(i) wd_sq(pairs$y[[i]], fits[[i]]), 1)
  expect_equal(unname(residuals(fit, "squared")), sq)
  expect_equal(fit$rss, mean(sq))
  expect_equal(fit$r.squared, 1 - mean(sq) / exact$rss_identity)
  # The exact map attains the least-squares objective; the smoothed one not.
  expect_gt(fit$rss, exact$rss)
  expect_identical(unname(predict(fit, pairs)), unname(fits))
  new <- wd_set(a = wd_sample(c(-0.5, 0.1, 0.8)), b = wd_sample(3))
  pred <- predict(fit, new)
  expect_equal(pred[["a"]]$x,
    convolved(fit$knots, fit$step_map, 0.4, c(-0.5, 0.1, 0.8)),
    tolerance = 1e-9)
  expect_output(print(fit), "Smoothed by a Gaussian kernel of bandwidth 0.4")
  expect_output(print(exact), "exact isotonic map \\(not smoothed\\)")
})

test_that("the bandwidth is chosen by the cross-validation written out", {
  # Leave-one-out below 20 pairs, ten folds taken in turn from 20, with and
  # without weights: each fold refitted with the public function.
  cases <- list(
    list(n = 9, w = NULL),
    list(n = 9, w = c(2, 1, 1, 3, 1, 0, 2, 1, 1)),
    list(n = 23, w = NULL)
  )
  bandwidths <- c(0.05, 0.2, 0.6, 1.5)
  for (case in cases) {
    pairs <- smooth_fixture(case$n)
    w <- if (is.null(case$w)) rep(1, case$n) else case$w
    fit <- wd_otreg(y ~ x, pairs, object_weights = case$w, smooth = TRUE,
      bandwidth = rev(bandwidths))
    folds <- if (case$n < 20) seq_len(case$n) else (seq_len(case$n) - 1) %% 10
    loss <- function(h) {
      out <- numeric(case$n)
      for (f in unique(folds)) {
        left <- which(folds == f)
        refit <- if (is.null(h)) {
          wd_otreg(y ~ x, pairs[-left, ], object_weights = w[-left])
        } else {
          wd_otreg(y ~ x, pairs[-left, ], object_weights = w[-left],
            smooth = TRUE, bandwidth = h)
        }
        pred <- predict(refit, pairs$x[left])
        out[left] <- vapply(seq_along(left), function(j) {
          wd_sq(pairs$y[[left[j]]], pred[[j]])
        }, 1)
      }
      sum(w * out) / sum(w)
    }
    expected <- vapply(bandwidths, loss, 1)
    expect_equal(fit$bandwidth_cv$bandwidth, bandwidths)
    expect_equal(fit$bandwidth_cv$cv, expected, tolerance = 1e-10)
    expect_equal(fit$cv_exact, loss(NULL), tolerance = 1e-10)
    expect_identical(fit$bandwidth, bandwidths[which.min(expected)])
  }
  # The default candidates: 17 bandwidths, one of them chosen.
  fit <- wd_otreg(y ~ x, smooth_fixture(23), smooth = TRUE)
  expect_equal(nrow(fit$bandwidth_cv), 17)
  expect_identical(fit$bandwidth,
    fit$bandwidth_cv$bandwidth[which.min(fit$bandwidth_cv$cv)])
  expect_output(print(summary(fit)), "ten-fold cross-validation among 17")
})

test_that("pictures of a smoothed map and its criterion", {
  fit <- wd_otreg(y ~ x, smooth_fixture(12), smooth = TRUE)
  lines <- drawn_calls(drawn(plot(fit)), "C_plotXY")
  # The exact map in grey and the smoothed curve over it.
  expect_equal(lines[[2]][[1]]$y, fit$step_map)
  expect_false(is.unsorted(lines[[length(lines)]][[1]]$y))
  calls <- drawn(plot(fit, which = "cv"))
  expect_true("C_abline" %in% vapply(calls, `[[`, "", "name"))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(fit, which = "cv")
  expect_equal(ggplot2::layer_data(p, 2)$y, fit$bandwidth_cv$cv)
  expect_s3_class(ggplot2::autoplot(fit), "ggplot")
})

test_that("the smoother's arguments are checked", {
  pairs <- smooth_fixture(12)
  cases <- list(
    list(list(smooth = NA), "`smooth` must be TRUE or FALSE"),
    list(list(smooth = "yes"), "`smooth` must be TRUE or FALSE"),
    list(list(bandwidth = 0.3), "`bandwidth` is used only with `smooth ="),
    list(list(smooth = TRUE, bandwidth = c(0.2, -1)),
      "`bandwidth` must be positive; it is -1 at position 2"),
    list(list(smooth = TRUE, bandwidth = c(0.2, NA)), "`bandwidth` must not"),
    list(list(smooth = TRUE, bandwidth = "wide"), "`bandwidth` must be a num"),
    list(list(smooth = TRUE, method = "logmap"), "`smooth` applies to the"),
    list(list(bandwidth = 1, method = "logmap"), "`bandwidth` applies to the")
  )
  for (case in cases) {
    expect_error(
      do.call(wd_otreg, c(list(y ~ x, pairs), case[[1]])), case[[2]]
    )
  }
  expect_error(wd_otreg(y ~ x, pairs[1:2, ], smooth = TRUE), "at least 3 pairs")
  expect_s3_class(wd_otreg(y ~ x, pairs[1:2, ], smooth = TRUE, bandwidth = 1),
    "wd_otreg")
  fixed <- wd_otreg(y ~ x, pairs, smooth = TRUE, bandwidth = 1)
  expect_error(plot(fixed, which = "cv"), "`which` can be \"cv\" only")
  expect_error(plot(fixed, which = "fits"), "`which` must be one of")
})
