otreg_fixture <- function(n = 8, seed = 1) {
  withr::with_seed(seed, {
    x <- lapply(seq_len(n), function(i) {
      k <- 2 + i %% 3
      cdf <- cumsum(c(0.2, rep(0.8 / k, k)))
      wd_distribution(sort(rnorm(k + 1, i / 4)), cdf)
    })
    y <- lapply(x, function(d) {
      wd_sample(exp(sample(d$x, 4, replace = TRUE) / 2) + rnorm(4, sd = 0.2))
    })
  })
  pairs <- data.frame(id = letters[seq_len(n)])
  pairs$x <- new_wd_set(x)
  pairs$y <- new_wd_set(y)
  pairs
}

# The least-squares map by quadprog, over the predictor's distinct values,
# from the cells of every pair written out on their merged grid.
quadprog_map <- function(pairs, w = rep(1, nrow(pairs))) {
  cells <- do.call(rbind, lapply(seq_len(nrow(pairs)), function(i) {
    x <- pairs$x[[i]]
    y <- pairs$y[[i]]
    grid <- sort(unique(c(x$cdf, y$cdf)))
    mid <- (c(0, grid[-length(grid)]) + grid) / 2
    data.frame(
      a = wd_quantile(x, mid), b = wd_quantile(y, mid),
      w = w[i] * diff(c(0, grid))
    )
  }))
  knots <- sort(unique(cells$a))
  at <- match(cells$a, knots)
  k <- length(knots)
  d <- diag(tapply(cells$w, at, sum), k)
  dvec <- tapply(cells$w * cells$b, at, sum)
  amat <- matrix(0, k, k - 1)
  amat[cbind(1:(k - 1), 1:(k - 1))] <- -1
  amat[cbind(2:k, 1:(k - 1))] <- 1
  sol <- quadprog::solve.QP(d, dvec, amat)
  list(
    knots = knots, map = sol$solution,
    objective = sum(cells$w * (cells$b - sol$solution[at])^2) / sum(w)
  )
}

test_that("the transport map is the least-squares isotonic fit", {
  skip_if_not_installed("quadprog")
  pairs <- otreg_fixture()
  for (w in list(NULL, c(2, 1, 1, 3, 1, 1, 2, 1))) {
    fit <- wd_otreg(y ~ x, pairs, object_weights = w)
    expected <- quadprog_map(pairs, if (is.null(w)) rep(1, 8) else w)
    expect_equal(fit$knots, expected$knots)
    expect_equal(fit$map, expected$map, tolerance = 1e-8)
    expect_equal(fit$rss, expected$objective, tolerance = 1e-10)
    # The objective is the exact mean squared distance of the fits.
    fits <- fitted(fit)
    sq <- vapply(1:8, function(i) wd_sq(pairs$y[[i]], fits[[i]]), 1)
    ww <- if (is.null(w)) rep(1, 8) else w
    expect_equal(fit$rss, sum(ww * sq) / sum(ww))
    expect_equal(unname(residuals(fit, "squared")), sq)
  }
})

test_that("a map fitted on a grid of levels does no better", {
  pairs <- otreg_fixture(seed = 2)
  fit <- wd_otreg(y ~ x, pairs)
  t <- (seq_len(200) - 0.5) / 200
  a <- unlist(lapply(pairs$x, wd_quantile, probs = t))
  b <- unlist(lapply(pairs$y, wd_quantile, probs = t))
  o <- order(a)
  grid_map <- list(knots = a[o], values = monotone::monotone(b[o]))
  grid_map$values <- grid_map$values[!duplicated(grid_map$knots)]
  grid_map$knots <- unique(grid_map$knots)
  pushed <- map_push(grid_map, pairs$x)
  grid_rss <- mean(vapply(1:8, function(i) wd_sq(pairs$y[[i]], pushed[[i]]), 1))
  expect_gt(grid_rss, fit$rss)
})

test_that("an exact monotone relation is recovered and measured", {
  pairs <- otreg_fixture()
  pairs$y <- new_wd_set(lapply(pairs$x, function(d) {
    wd_distribution(2 * d$x + 1, d$cdf)
  }))
  fit <- wd_otreg(y ~ x, pairs)
  expect_equal(fit$map, 2 * fit$knots + 1)
  expect_equal(fit$rss, 0)
  expect_equal(fit$r.squared, 1)
  new <- wd_set(u = wd_sample(c(0.3, 0.9)))
  expect_equal(predict(fit, new)[["u"]]$x, c(1.6, 2.8))
  expect_identical(predict(fit, pairs)[[3]], fitted(fit)[[3]])
  # New rows are labelled as fitted() labels the data's; a repeated id falls
  # back on the row names.
  expect_identical(names(predict(fit, pairs)), names(fitted(fit)))
  twice <- pairs[c(2, 2), ]
  expect_identical(names(predict(fit, twice)), row.names(twice))
  # Identity data: nothing to explain.
  pairs$y <- pairs$x
  expect_true(is.na(wd_otreg(y ~ x, pairs)$r.squared))
  expect_output(print(fit), "R-squared 1")
})

test_that("the map is linear between knots and flat beyond them", {
  map <- list(knots = c(0, 1, 3), values = c(1, 2, 6))
  expect_equal(map_at(map, c(-5, 0.5, 2, 10)), c(1, 1.5, 4, 6))
})

test_that("plots of the map draw it with the identity", {
  fit <- wd_otreg(y ~ x, otreg_fixture())
  calls <- drawn(plot(fit))
  names <- vapply(calls, `[[`, "", "name")
  expect_true("C_abline" %in% names)
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(fit)
  expect_s3_class(p, "ggplot")
  expect_equal(ggplot2::layer_data(p, 2)$x, fit$knots)
})

test_that("wd_otreg() names what is wrong", {
  pairs <- otreg_fixture()
  expect_error(wd_otreg(y ~ x + id, pairs), "`formula` must be")
  expect_error(wd_otreg(y ~ id, pairs), "`id` is not one")
  expect_error(wd_otreg(y ~ x, pairs, object_weights = -(1:8)), "`object_weights`")
  expect_error(wd_otreg(y ~ x, list()), "`data` must be a data frame")
  fit <- wd_otreg(y ~ x, pairs)
  expect_error(predict(fit, data.frame(z = 1)), "predictor column `x`")
})

# Pairs on a common grid of eight equal steps, where the log-map model is
# PCA of vectors, least squares of scores and a projection, written out.
logmap_fixture <- function(n = 12, seed = 6) {
  withr::with_seed(seed, {
    x <- lapply(seq_len(n), function(i) sort(rnorm(8, i / 6, 1 + i / 20)))
    y <- lapply(x, function(v) sort(v^2 / 4 + v + rnorm(8, sd = 0.1)))
  })
  pairs <- data.frame(id = seq_len(n))
  pairs$x <- new_wd_set(lapply(x, wd_sample))
  pairs$y <- new_wd_set(lapply(y, wd_sample))
  list(pairs = pairs, x = do.call(rbind, x), y = do.call(rbind, y))
}

test_that("the log-map fit is PCA, least squares and a projection", {
  skip_if_not_installed("quadprog")
  fx <- logmap_fixture()
  fit <- wd_otreg(y ~ x, fx$pairs, method = "logmap", ncomp = 2)
  px <- prcomp(fx$x)
  py <- prcomp(fx$y)
  sx <- px$x[, 1:2]
  coef <- lm.fit(cbind(1, sx), py$x[, 1:2])$coefficients
  raw <- sweep(cbind(1, sx) %*% coef %*% t(py$rotation[, 1:2]), 2,
    py$center, "+")
  amat <- matrix(0, 8, 7)
  amat[cbind(1:7, 1:7)] <- -1
  amat[cbind(2:8, 1:7)] <- 1
  fits <- fitted(fit)
  for (i in 1:12) {
    expected <- quadprog::solve.QP(diag(8), raw[i, ], amat)$solution
    expect_equal(wd_quantile(fits[[i]], (1:8 - 0.5) / 8), expected,
      tolerance = 1e-8)
  }
  expect_equal(
    unname(residuals(fit, "squared")),
    vapply(1:12, function(i) wd_sq(fx$pairs$y[[i]], fits[[i]]), 1)
  )
  expect_output(print(fit), "log-map model on 2 components")
  expect_error(plot(fit), "log-map fit")
})

test_that("the log-map components are chosen by exact leave-one-out", {
  fx <- logmap_fixture()
  fit <- wd_otreg(y ~ x, fx$pairs, method = "logmap")
  expect_length(fit$cv, 9)
  expect_identical(fit$ncomp, which.min(fit$cv))
  for (k in c(1, 3)) {
    losses <- vapply(1:12, function(i) {
      refit <- wd_otreg(y ~ x, fx$pairs[-i, ], method = "logmap", ncomp = k)
      wd_sq(fx$pairs$y[[i]], predict(refit, fx$pairs$x[i])[[1]])
    }, numeric(1))
    expect_equal(fit$cv[k], mean(losses))
  }
  expect_error(
    wd_otreg(y ~ x, fx$pairs, method = "logmap", ncomp = 10), "`ncomp`"
  )
  expect_error(
    wd_otreg(y ~ x, fx$pairs, method = "logmap", object_weights = 1:12), "`object_weights`"
  )
})
