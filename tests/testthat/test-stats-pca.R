objects <- random_objects(8, seed = 21)
w <- c(depth = 1e-3, mag = 2)

# Each column of `a` equals the matching column of `b` or its negative.
expect_equal_up_to_sign <- function(a, b, tolerance) {
  for (k in seq_len(ncol(b))) {
    s <- sign(sum(a[, k] * b[, k]))
    expect_equal(unname(s * a[, k]), unname(b[, k]), tolerance = tolerance)
  }
}

test_that("scores are classical scaling of the distances", {
  cases <- list(
    list(data = objects, weights = w, why = "a weighted data set"),
    list(data = objects$depth, weights = NULL, why = "a set"),
    list(data = objects, weights = "standardize", why = "standardised")
  )
  for (case in cases) {
    fit <- wd_pca(case$data, weights = case$weights)
    d <- wd_distmat(case$data, weights = case$weights, squared = FALSE)
    k <- min(ncol(fit$scores), 4)
    expect_equal_up_to_sign(
      fit$scores[, 1:k], stats::cmdscale(d, k = k),
      tolerance = 1e-8
    )
    expect_identical(rownames(fit$scores), labels(d))
    # The component variances add up to the total inertia.
    total <- as.vector(wd_var(case$data, weights = case$weights))
    expect_equal(sum(fit$values), total, tolerance = 1e-10)
    expect_equal(sum(fit$share), 1, tolerance = 1e-10)
    expect_equal(fit$values, colMeans(fit$scores^2), tolerance = 1e-10)
  }
})

test_that("principal functions are orthonormal and rebuild every object", {
  fit <- wd_pca(objects, weights = w)
  # Plain R, on each variable's grid: sum_v w_v <phi_k, phi_l>.
  inner <- Reduce(`+`, Map(function(f, wv) {
    wv * crossprod(f$values * sqrt(diff(c(0, f$cdf))))
  }, fit$functions, w))
  expect_equal(unname(inner), diag(ncol(fit$scores)), tolerance = 1e-9)
  for (v in c("depth", "mag")) {
    f <- fit$functions[[v]]
    center <- step_values(fit$barycenter[[v]], f$cdf)
    rebuilt <- center + f$values %*% t(fit$scores)
    observed <- vapply(
      unclass(objects[[v]]), step_values, numeric(length(f$cdf)),
      grid = f$cdf
    )
    expect_equal(unname(rebuilt), unname(observed), tolerance = 1e-9)
    # The coefficients of the objects' quantile functions sum to 0.
    expect_equal(colSums(fit$coefficients), rep(0, ncol(fit$scores)),
      ignore_attr = TRUE, tolerance = 1e-9)
  }
})

test_that("predict() projects new objects onto the principal functions", {
  fit <- wd_pca(objects[1:6, ], weights = w)
  expect_equal(predict(fit, objects[1:6, ]), fit$scores, tolerance = 1e-9)
  # Without new data, the scores of the analysed objects, as prcomp's.
  expect_identical(predict(fit), fit$scores)
  new <- objects[7:8, c("mag", "depth")]
  scores <- predict(fit, new)
  expect_identical(rownames(scores), c("o07", "o08"))
  # Plain R: sum_v w_v <Q_new - B, phi_k> on the merged grid.
  expected <- Reduce(`+`, lapply(c("depth", "mag"), function(v) {
    f <- fit$functions[[v]]
    t(vapply(unclass(new[[v]]), function(d) {
      grid <- union_grid(list(d, list(cdf = f$cdf)))
      phi <- apply(f$values, 2, function(p) {
        step_values(list(x = p, cdf = f$cdf), grid)
      })
      residual <- step_values(d, grid) -
        step_values(fit$barycenter[[v]], grid)
      w[[v]] * colSums(diff(c(0, grid)) * residual * phi)
    }, numeric(ncol(f$values))))
  }))
  expect_equal(unname(scores), unname(expected), tolerance = 1e-9)
})

test_that("modes of variation stay quantile functions", {
  cases <- data.frame(
    y = I(list(c(1, 3, 2), c(3, 1, 2), c(1, 2, 3), c(2, 2, 1, 0))),
    w = I(list(c(1, 1, 1), c(1, 3, 1), c(1, 1, 1), c(1, 0, 1, 2))),
    expected = I(list(
      c(1, 2.5, 2.5), c(1.5, 1.5, 2), c(1, 2, 3), rep(0.75, 4)
    )),
    why = c("one violation pooled", "pooled by weight", "already monotone",
      "a zero-width step pools")
  )
  for (i in seq_len(nrow(cases))) {
    expect_equal(
      QUORVEL:::isotonic_fit(cases$y[[i]], cases$w[[i]]), cases$expected[[i]],
      label = cases$why[i]
    )
  }

  fit <- wd_pca(objects, weights = w)
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  modes <- suppressMessages(plot(fit, components = 1:2, sd = c(-1, 2)))
  expect_identical(nrow(modes), 8L)
  for (r in seq_len(nrow(modes))) {
    d <- modes$distribution[[r]]
    expect_true(all(diff(d$x) >= 0))
    f <- fit$functions[[modes$variable[r]]]
    k <- modes$component[r]
    move <- fit$barycenter[[modes$variable[r]]]$x +
      modes$sd[r] * fit$sdev[k] * f$values[, k]
    # Moves stay within the values the data take.
    limits <- range(lapply(unclass(objects[[modes$variable[r]]]), `[[`, "x"))
    if (modes$projected[r]) {
      monotone <- QUORVEL:::isotonic_fit(move, diff(c(0, f$cdf)))
      expect_equal(d$x, pmin(pmax(monotone, limits[1]), limits[2]))
    } else {
      expect_equal(d$x, move)
    }
    expect_true(d$x[1] >= limits[1] && d$x[length(d$x)] <= limits[2])
  }
  expect_message(plot(fit, components = 1), "projected back onto them")
  expect_no_error(
    suppressMessages(plot(fit, components = 1, ylim = c(0, 1000)))
  )
})

test_that("projections too small to see are not marked", {
  # The barycenter's third step lies 0.001 above its second, and a move of
  # two standard deviations takes it 0.001 below: projected, but invisibly.
  s <- wd_set(
    a = wd_distribution(c(0, 1, 1, 3), c(.25, .5, .75, 1)),
    b = wd_distribution(c(0, 1, 1.002, 3), c(.25, .5, .75, 1))
  )
  fit <- wd_pca(s)
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  expect_no_message(modes <- plot(fit, sd = c(-2, 2)))
  expect_identical(modes$projected, c(TRUE, FALSE))
  expect_equal(modes$distribution[[1]]$x, c(0, .9995, .9995, 3))
  expect_message(far <- plot(fit, sd = -2000), "drawn dashed")
  expect_true(far$projected)
})

test_that("print, summary and errors", {
  fit <- wd_pca(objects, weights = w, rank = 2)
  expect_identical(colnames(fit$scores), c("PC1", "PC2"))
  expect_output(print(fit), "Log-PCA of 8 objects")
  expect_identical(
    rownames(summary(fit)$importance),
    c("Standard deviation", "Proportion of variance", "Cumulative proportion")
  )
  expect_output(print(summary(fit)), "Importance of components")
  cases <- list(
    list(
      quote(wd_pca(objects[1, ])),
      "`data` must hold at least two objects; it has 1."
    ),
    list(
      quote(wd_pca(wd_set(wd_sample(1:3), wd_sample(1:3)))),
      "`data` must vary across its objects (with positive weights); its total inertia is 0."
    ),
    list(
      quote(wd_pca(objects, rank = 0)),
      "`rank` must be a single positive whole number, not 0."
    ),
    list(
      quote(predict(fit, objects$depth)),
      "`newdata` must be of the same kind as the data analysed: a data set, not"
    ),
    list(
      quote(predict(fit, objects["mag"])),
      "`newdata` must have the distribution-valued columns of the data analysed; it lacks \"depth\"."
    ),
    list(
      quote(plot(fit, sd = 1:13)),
      "`sd` must have at most 12 values, one per curve in each panel; it has 13."
    ),
    list(
      quote(plot(fit, sd = 1e308)),
      "`sd` must keep the moves finite; 1e+308 standard deviations overflow."
    ),
    list(
      quote(plot(fit, col = "not a colour")),
      "`col` must be NULL or a vector of colours (names, \"#RRGGBB\" codes or palette numbers), not \"not a colour\"."
    ),
    list(
      quote(plot(fit, components = 3)),
      "`components` must be whole numbers from 1 to 2"
    ),
    list(
      quote(plot(fit, ylim = c(5, NA))),
      "`ylim` must be NULL or two finite numbers, not c(5, NA)."
    )
  )
  expect_errors(cases)
})

test_that("both routes to the Gram matrix and the partial solver agree", {
  set.seed(4)
  # Few steps per object and many objects: the centred functions on the
  # barycenter's grid; uneven weights give the barycenter many steps: the
  # squared distances.
  few_steps <- wd_set(lapply(1:240, function(i) {
    wd_sample(stats::rnorm(sample(2:4, 1), i %% 7, 1 + i %% 3))
  }))
  many_steps <- wd_set(lapply(1:220, function(i) {
    wd_sample(stats::rnorm(6, i %% 5), weights = stats::runif(6))
  }))
  expect_lt(length(wd_barycenter(few_steps)$x), length(few_steps))
  expect_gt(length(wd_barycenter(many_steps)$x), length(many_steps))
  for (s in list(few_steps, many_steps)) {
    all <- wd_pca(s, rank = NULL)
    expect_equal(sum(all$values), wd_var(s), tolerance = 1e-10)
    scaling <- stats::cmdscale(wd_distmat(s), k = 3, eig = TRUE)
    expect_equal(all$values[1:3], scaling$eig[1:3] / length(s),
      ignore_attr = TRUE, tolerance = 1e-10)
    # Three components of more than 200 objects: the partial solver when
    # RSpectra is there, the full decomposition otherwise.
    fit <- wd_pca(s, rank = 3)
    expect_equal(fit$values, all$values[1:3], tolerance = 1e-10)
    expect_equal_up_to_sign(fit$scores, scaling$points, tolerance = 1e-7)
    expect_equal(fit$functions, lapply(all$functions, function(f) {
      list(cdf = f$cdf, values = f$values[, 1:3])
    }), tolerance = 1e-7)
    expect_equal(fit$rest, wd_var(s) - sum(fit$values), tolerance = 1e-10)
    expect_equal(predict(fit, s[1:5]), fit$scores[1:5, ], tolerance = 1e-9)
  }
})

test_that("the default keeps ten components and reports the rest", {
  data <- random_objects(30, seed = 8)
  fit <- wd_pca(data, weights = w)
  all <- wd_pca(data, weights = w, rank = NULL)
  expect_identical(ncol(fit$scores), 10L)
  expect_equal(fit$values, all$values[1:10])
  expect_equal(fit$rest, sum(all$values[-(1:10)]), tolerance = 1e-8)
  expect_lt(sum(fit$share), 1)
  expect_output(print(fit), "of the inertia lies in components not kept")
  expect_output(print(summary(fit)), "components not kept")
  expect_output(print(all), "Log-PCA", fixed = TRUE)
  expect_identical(ncol(wd_pca(data, rank = 3e9)$scores), ncol(all$scores))
})

test_that("predict() refuses fits that lack what it needs", {
  fit <- wd_pca(objects, weights = w, rank = 2)
  edit <- function(f) {
    out <- fit
    f(out)
  }
  cases <- list(
    list(
      quote(predict(edit(function(x) {
        x$functions <- NULL
        x
      }), objects)),
      "`object` lacks the part \"functions\" that predict() needs"
    ),
    list(
      quote(predict(edit(function(x) {
        x$functions <- x$functions[1]
        x
      }), objects)),
      "`object` is not a well-formed wd_pca fit"
    ),
    list(
      quote(predict(edit(function(x) {
        x$coefficients <- x$coefficients[, 1, drop = FALSE]
        x
      }), objects)),
      "`object` is not a well-formed wd_pca fit"
    ),
    list(
      quote(predict(edit(function(x) {
        x$weights <- "1"
        x
      }), objects)),
      "`object` is not a well-formed wd_pca fit"
    )
  )
  expect_errors(cases)
})

test_that("distances beyond double precision are refused", {
  huge <- wd_set(wd_sample(c(0, 1e300)), wd_sample(c(-1e300, 1e300)))
  expect_error(wd_pca(huge), "beyond double precision", class = "quorvel_error")
})
