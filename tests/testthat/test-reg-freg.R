# A small regression fixture: eight objects of 2 to 5 observations, a
# numeric covariate that moves the location and one that shrinks the
# spread, and a factor; the least-squares fits of several objects decrease
# somewhere, so the projection matters.
freg_fixture <- function() {
  set.seed(11)
  n <- 8
  covariates <- data.frame(
    id = letters[1:n], x1 = c(0.3, 1.2, 2.1, 0.7, 1.9, 2.8, 0.1, 1.5),
    x2 = c(1, 0.2, 0.5, 1.6, 0.9, 0.3, 1.2, 0.4),
    f = factor(rep(c("u", "v"), 4))
  )
  obs <- do.call(rbind, lapply(seq_len(n), function(i) {
    m <- 2 + (i %% 4)
    data.frame(
      id = letters[i],
      y = covariates$x1[i] + covariates$x2[i] * sort(rexp(m)) + (i == 3) * 4
    )
  }))
  d <- wd_data(obs, "id", "y")
  merge(d, covariates)
}

# The union grid of a set's cumulative probabilities, and every
# distribution's values on it, by direct lookup.
on_grid <- function(s) {
  grid <- sort(unique(unlist(lapply(s, `[[`, "cdf"))))
  values <- t(vapply(s, function(d) {
    d$x[findInterval(grid, d$cdf, left.open = TRUE) + 1]
  }, numeric(length(grid))))
  list(grid = grid, widths = diff(c(0, grid)), values = values)
}

# The fit at covariates `x` by the Petersen-Müller weights and a general
# quadratic programme: the non-decreasing step function nearest to the
# weighted sum of the quantile functions, bounded below by `lower`.
qp_fits <- function(g, x, lower = -Inf) {
  xbar <- colMeans(x)
  sigma <- crossprod(sweep(x, 2, xbar)) / nrow(x)
  m <- length(g$grid)
  constraints <- diag(m)[, -1, drop = FALSE] - diag(m)[, -m, drop = FALSE]
  bvec <- rep(0, m - 1)
  if (is.finite(lower)) {
    constraints <- cbind(constraints, diag(m)[, 1])
    bvec <- c(bvec, lower)
  }
  t(vapply(seq_len(nrow(x)), function(i) {
    s <- (1 + sweep(x, 2, xbar) %*% solve(sigma, x[i, ] - xbar)) / nrow(x)
    target <- drop(crossprod(s, g$values))
    quadprog::solve.QP(
      diag(2 * g$widths), 2 * g$widths * target, constraints, bvec
    )$solution
  }, numeric(m)))
}

fitted_on_grid <- function(s, grid) {
  t(vapply(s, function(d) {
    d$x[findInterval(grid, d$cdf, left.open = TRUE) + 1]
  }, numeric(length(grid))))
}

test_that("fits are the quadratic programme's solutions on the union grid", {
  skip_if_not_installed("quadprog")
  d <- freg_fixture()
  g <- on_grid(d$y)
  cases <- list(
    list(formula = y ~ x1, x = cbind(d$x1), lower = NULL),
    list(formula = y ~ x1 + x2, x = cbind(d$x1, d$x2), lower = NULL),
    list(formula = y ~ x1 + x2, x = cbind(d$x1, d$x2), lower = 0),
    list(formula = y ~ x2 * f, x = cbind(d$x2, d$f == "v",
      d$x2 * (d$f == "v")), lower = NULL)
  )
  for (case in cases) {
    fit <- wd_freg(case$formula, d, lower = case$lower)
    lower <- if (is.null(case$lower)) -Inf else case$lower
    expected <- qp_fits(g, case$x, lower)
    got <- fitted_on_grid(fitted(fit), g$grid)
    expect_equal(unname(got), expected, tolerance = 1e-7,
      label = deparse(case$formula))
    expect_gt(fit$n.projected, 0)
    # The Wasserstein R-squared and residuals, from the package's distances.
    rss <- vapply(seq_len(nrow(d)), function(i) {
      wd_sq(d$y[[i]], fitted(fit)[[i]])
    }, numeric(1))
    tss_parts <- vapply(d$y, function(q) wd_sq(q, mean(d$y)), numeric(1))
    tss <- sum(tss_parts)
    # Taken in one call for all the objects, bit for bit the same integrals.
    expect_identical(unname(fit$tss_parts), unname(tss_parts))
    expect_equal(unname(residuals(fit, "squared")), rss, tolerance = 1e-10)
    expect_equal(fit$r.squared, 1 - sum(rss) / tss, tolerance = 1e-10)
  }
  expect_identical(names(fitted(fit)), d$id)
  expect_identical(nobs(fit), 8L)
  expect_identical(formula(fit), y ~ x2 * f)
  # The mean alone: every fit is the barycenter.
  fit <- wd_freg(y ~ 1, d)
  expect_equal(fitted(fit)[[3]], mean(d$y))
  expect_equal(fit$r.squared, 0)
})

test_that("predictions, coefficients and missing covariates", {
  d <- freg_fixture()
  fit <- wd_freg(y ~ x1 + f, d)
  new <- d[c(2, 5), c("x1", "f")]
  row.names(new) <- NULL
  expect_equal(predict(fit, new), unname(fitted(fit)[c(2, 5)]))
  b <- coef(fit)
  expect_equal(b$to, fit$grid)
  expect_identical(names(b), c("from", "to", "(Intercept)", "x1", "fv"))
  expect_output(print(b), "t = 0.5")
  # A row with a missing covariate is dropped, as lm() drops it.
  d$x1[4] <- NA
  fit_na <- wd_freg(y ~ x1 + f, d)
  expect_identical(nobs(fit_na), 7L)
  expect_identical(names(fitted(fit_na)), d$id[-4])
  expect_error(wd_freg(y ~ x1 + f, d, na.action = na.fail), "missing values")
})

test_that("the coefficient functions give the least-squares fit", {
  d <- freg_fixture()
  fit <- wd_freg(y ~ x1 + x2, d)
  g <- on_grid(d$y)
  b <- coef(fit)
  lm_coef <- coef(lm(g$values ~ d$x1 + d$x2))
  expect_equal(
    unname(as.matrix(b[, 3:5])), unname(t(lm_coef)), tolerance = 1e-9
  )
})

test_that("values on the grid are the native lookups", {
  # Breakpoints closer than the tolerance to others (0.6 + 8e-13 lies
  # within it of the grid points on either side, 0.6 and 0.6 + 1.6e-12),
  # ties of cumulative probabilities and a point mass.
  s <- wd_set(
    wd_quantile_table(c(0.25, 0.5, 0.6 + 8e-13, 1), c(1, 2, 3, 4)),
    wd_quantile_table(c(0.25 + 4e-13, 0.5 - 3e-13, 0.75, 1), c(-1, 0, 0.5, 4)),
    wd_quantile_table(1, 7),
    wd_quantile_table(c(0.1, 0.5, 0.5 + 2e-12, 1), c(0, 1, 2, 3)),
    wd_quantile_table(c(0.6, 0.6 + 1.6e-12, 1), c(1, 2, 3))
  )
  lists <- QUORVEL:::set_lists(s)
  grid <- QUORVEL:::native_barycenter(NULL, rep(0.2, 5), lists)$cdf
  expected <- vapply(
    unclass(s), QUORVEL:::native_quantile, numeric(length(grid)), grid
  )
  expect_identical(QUORVEL:::grid_values(lists, grid), unname(expected))
  # The coefficient functions are the signed barycenters of the design's
  # least-squares weights.
  x <- cbind(c(-1.5, 0.5, -0.5, 1.5, 0))
  slopes <- QUORVEL:::coefficient_functions(s, x, grid)
  a <- solve(crossprod(x), t(x))
  expect_equal(
    slopes[, 1], QUORVEL:::native_barycenter(s, a[1, ])$x, tolerance = 1e-14
  )
})

test_that("F tests match their formulas from the distances", {
  d <- freg_fixture()
  fit0 <- wd_freg(y ~ x1, d)
  fit1 <- wd_freg(y ~ x1 + x2, d)
  g <- on_grid(d$y)
  n <- nrow(d)
  m <- n - 3
  fits1 <- fitted(fit1)
  # The Satterthwaite ratio comes from the least-squares residuals, which
  # lm() gives on the grid.
  residual <- residuals(lm(g$values ~ d$x1 + d$x2))
  gram <- residual %*% (g$widths * t(residual))
  ratio <- sum(diag(gram))^2 / sum(gram^2)
  cases <- list(
    list(table = anova(fit1), df = 2, statistic = sum(vapply(
      fits1, function(q) wd_sq(q, mean(d$y)), numeric(1)
    ))),
    list(table = anova(fit0, fit1), df = 1, statistic = sum(vapply(
      seq_len(n), function(i) wd_sq(fits1[[i]], fitted(fit0)[[i]]), numeric(1)
    )))
  )
  for (case in cases) {
    row <- case$table[2, ]
    f <- (case$statistic / case$df) / (fit1$rss / m)
    expect_equal(row[["Sum of Sq"]], case$statistic, tolerance = 1e-9)
    expect_equal(row$F, f, tolerance = 1e-9)
    expect_equal(row$Satt.df, case$df * ratio, tolerance = 1e-9)
    expect_equal(row$Den.df, m * ratio, tolerance = 1e-9)
    expect_equal(row[["Pr(>F)"]],
      pf(f, case$df * ratio, m * ratio, lower.tail = FALSE), tolerance = 1e-9)
    expect_equal(row$Df, case$df)
  }
  expect_equal(cases[[1]]$table$RSS, c(fit1$tss, fit1$rss))
  expect_output(print(summary(fit1)), "Global Wasserstein F test")

  # More objects than grid cells: the Gram matrix's sum of squares comes
  # from the cells' side.
  set.seed(6)
  obs <- data.frame(
    id = rep(1:12, each = 3), y = rnorm(36) + rep(1:12, each = 3)
  )
  many <- wd_data(obs, "id", "y")
  many$x <- c(1:12) + rnorm(12)
  fit <- wd_freg(y ~ x, many)
  g <- on_grid(many$y)
  expect_lt(length(g$grid), 12)
  residual <- residuals(lm(g$values ~ many$x))
  gram <- residual %*% (g$widths * t(residual))
  expect_equal(anova(fit)[2, "Satt.df"], sum(diag(gram))^2 / sum(gram^2),
    tolerance = 1e-9)
})

test_that("on point masses the F tests are lm()'s", {
  set.seed(8)
  n <- 10
  d <- data.frame(x1 = rnorm(n), x2 = runif(n), f = gl(2, 5))
  d$v <- d$x1 + rnorm(n)
  d$y <- wd_set(lapply(d$v, wd_sample))
  for (formula in list(y ~ x1, y ~ x1 + x2 + f)) {
    fit <- wd_freg(formula, d)
    lm_formula <- stats::update(formula, v ~ .)
    expected <- anova(lm(v ~ 1, d), lm(lm_formula, d))
    got <- anova(fit)
    expect_equal(got$F[2], expected$F[2], tolerance = 1e-12)
    expect_equal(got[["Pr(>F)"]][2], expected[["Pr(>F)"]][2],
      tolerance = 1e-12)
    expect_equal(got$Satt.df[2], expected$Df[2])
    expect_equal(got$Den.df[2], expected$Res.Df[2])
  }
  fit0 <- wd_freg(y ~ x1, d)
  fit1 <- wd_freg(y ~ x1 + x2 + f, d)
  expected <- anova(lm(v ~ x1, d), lm(v ~ x1 + x2 + f, d))
  expect_equal(anova(fit0, fit1)[["Pr(>F)"]][2], expected[["Pr(>F)"]][2],
    tolerance = 1e-12)
})

test_that("permutation p-values come from the returned null and R's seed", {
  d <- freg_fixture()
  fit0 <- wd_freg(y ~ x1, d)
  fit1 <- wd_freg(y ~ x1 + x2, d)
  for (permute in c("distances", "refit")) {
    set.seed(3)
    a <- anova(fit0, fit1, nperm = 19, permute = permute)
    after <- runif(1)
    set.seed(3)
    b <- anova(fit0, fit1, nperm = 19, permute = permute)
    expect_identical(runif(1), after)
    expect_identical(attr(a, "null"), attr(b, "null"))
    null <- attr(a, "null")
    expect_length(null, 19)
    observed <- attr(a, "perm.statistic")
    expect_equal(
      a[2, "Pr(perm)"], (sum(null >= observed * (1 - 1e-9)) + 1) / 20
    )
  }
  expect_equal(attr(a, "perm.statistic"), a[2, "Sum of Sq"])
  # A permuted statistic is the partial statistic of the refit on a data set
  # whose added covariate, made orthogonal to the smaller model, is permuted.
  set.seed(4)
  one <- attr(anova(fit0, fit1, nperm = 1, permute = "refit"), "null")
  set.seed(4)
  order <- sample.int(nrow(d))
  z <- residuals(lm(d$x2 ~ d$x1))
  d$z <- z[order]
  refit <- wd_freg(y ~ x1 + z, d)
  expect_equal(one, sum(vapply(seq_len(nrow(d)), function(i) {
    wd_sq(fitted(refit)[[i]], fitted(fit0)[[i]])
  }, numeric(1))), tolerance = 1e-9)
})

test_that("the distances' pseudo-F is PERMANOVA's, and strata hold", {
  skip_if_not_installed("vegan")
  d <- freg_fixture()
  fit0 <- wd_freg(y ~ x1, d)
  fit1 <- wd_freg(y ~ x1 + x2, d)
  dist <- sqrt(as.dist(wd_distmat(d$y, squared = TRUE)))
  # The global test's pseudo-F is adonis2's on the same distances.
  set.seed(5)
  global <- anova(fit1, nperm = 9)
  expected <- vegan::adonis2(dist ~ x1 + x2, d, by = NULL, permutations = 0)
  expect_equal(attr(global, "perm.statistic"), expected$F[1],
    tolerance = 1e-10)
  # A permuted value of the partial test is the F of the least-squares fits
  # with the added column, made orthogonal to the smaller model, permuted:
  # lm() on the values on the grid gives its sums of squares.
  g <- on_grid(d$y)
  set.seed(4)
  one <- attr(anova(fit0, fit1, nperm = 1), "null")
  set.seed(4)
  order <- sample.int(nrow(d))
  z <- residuals(lm(d$x2 ~ d$x1))[order]
  ss <- function(model) sum(residuals(model)^2 %*% g$widths)
  small <- ss(lm(g$values ~ d$x1))
  big <- ss(lm(g$values ~ d$x1 + z))
  expect_equal(one, (small - big) / (big / (nrow(d) - 3)), tolerance = 1e-9)
  # Within strata, every permutation keeps each object in its block: with
  # blocks of one object the null is the observed value throughout.
  a <- anova(fit0, fit1, nperm = 5, strata = seq_len(nrow(d)))
  expect_equal(attr(a, "null"), rep(attr(a, "perm.statistic"), 5),
    tolerance = 1e-12)
  expect_identical(a[2, "Pr(perm)"], 1)
  b <- anova(fit0, fit1, nperm = 5, strata = seq_len(nrow(d)),
    permute = "refit")
  expect_identical(b[2, "Pr(perm)"], 1)
  strata <- rep(1:2, 4)
  set.seed(2)
  orders <- replicate(30, QUORVEL:::permutation_within(
    split(seq_len(8), strata), 8
  ))
  expect_true(all(strata[orders] == strata))
  expect_output(print(a), "5 permutations within 8 strata")
  expect_errors(list(
    list(quote(anova(fit1, nperm = 9, strata = 1:3)), "one value per object"),
    list(quote(anova(fit1, nperm = 9, strata = list(1))), "`strata` must be"),
    list(quote(anova(fit1, permute = "x")), "`permute`")
  ))
})

test_that("degenerate designs and bad arguments are refused by name", {
  d <- freg_fixture()
  d$twice <- 2 * d$x1
  d$flat <- 1
  d$z <- d$y
  expect_errors(list(
    list(quote(wd_freg(y ~ x1 + twice, d)), "`twice` is a combination"),
    list(quote(wd_freg(y ~ x1 + flat, d)), "constant covariate column: `flat`"),
    list(quote(wd_freg(y ~ x1 + x2, d[1:3, ])), "3 objects for 3 coefficients"),
    list(quote(wd_freg(y ~ x1, d, lower = 0.5)), "`lower` must bound"),
    list(quote(wd_freg(y ~ x1, d, upper = 1)), "`upper` must bound"),
    list(quote(wd_freg(y ~ x1, d, lower = 2, upper = 1)), "greater than"),
    list(quote(wd_freg(y ~ x1, d, lower = c(0, 1))), "single finite number"),
    list(quote(wd_freg(x1 ~ x2, d)), "`x1` is not one"),
    list(quote(wd_freg(y ~ 0 + x1, d)), "must keep the intercept"),
    list(quote(wd_freg(y ~ nothere, d)), "cannot be evaluated"),
    list(quote(wd_freg("y", d)), "two-sided formula"),
    list(quote(anova(wd_freg(y ~ x1 + x2, d), wd_freg(y ~ x1, d))),
      "Give the smaller model first"),
    list(quote(anova(wd_freg(y ~ x2, d), wd_freg(y ~ x1 + f, d))),
      "not nested"),
    list(quote(anova(wd_freg(y ~ x1, d), wd_freg(z ~ x1 + x2, d))),
      "same response"),
    list(quote(anova(wd_freg(y ~ x1, d), nperm = -1)), "non-negative whole"),
    list(quote(predict(wd_freg(y ~ x1, d), data.frame(x1 = NA))),
      "no missing covariates"),
    list(quote(anova(wd_freg(y ~ 1, d))), "no covariates to test")
  ))
})

test_that("the fit keeps its digits at large locations", {
  d <- freg_fixture()
  moved <- d
  moved$y <- QUORVEL:::shift_set(d$y, -1e6)
  fit <- wd_freg(y ~ x1 + x2, d)
  far <- wd_freg(y ~ x1 + x2, moved)
  expect_equal(far$rss, fit$rss, tolerance = 1e-6)
  expect_equal(far$r.squared, fit$r.squared, tolerance = 1e-6)
})

test_that("plots draw the fits along a covariate", {
  d <- freg_fixture()
  fit <- wd_freg(y ~ x1 + f, d)
  items <- drawn(s <- plot(fit, values = c(0, 1, 2)))
  expect_length(s, 3)
  expect_identical(names(s), paste("x1 =", 0:2))
  # One unbroken step line per fit.
  expect_gte(length(drawn_calls(items, "C_plotXY")), 3)
  items <- drawn(s <- plot(fit, covariate = "f", at = list(x1 = 1)))
  expect_identical(length(s), 2L)
  expect_equal(s[[1]], predict(fit, data.frame(x1 = 1, f = "u"))[[1]])
  expect_error(plot(fit, covariate = "x9"), "must name one covariate",
    class = "quorvel_error")
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(fit)
  expect_s3_class(p, "ggplot")
  expect_identical(p$labels$colour, "x1")
})

test_that("fits and tests are the same at every scale of the data", {
  d <- freg_fixture()
  fit <- wd_freg(y ~ x1 + x2, d)
  table <- anova(fit)
  for (k in c(-600, -300, 200, 300, 500)) {
    scaled <- d
    scaled$y <- QUORVEL:::scale_set(d$y, -k)
    far <- wd_freg(y ~ x1 + x2, scaled)
    far_table <- anova(far)
    expect_equal(far$r.squared, fit$r.squared, tolerance = 1e-12,
      label = paste("R-squared at 2^", k))
    expect_equal(far_table[2, c("F", "Satt.df", "Den.df", "Pr(>F)")],
      table[2, c("F", "Satt.df", "Den.df", "Pr(>F)")], tolerance = 1e-12)
    # Sums of squares in the data's units, to Inf or 0 beyond doubles.
    expect_equal(far$rss, QUORVEL:::times_power_of_two(fit$rss, 2 * k))
    set.seed(1)
    p_far <- anova(far, nperm = 9)[2, "Pr(perm)"]
    set.seed(1)
    expect_identical(p_far, anova(fit, nperm = 9)[2, "Pr(perm)"])
  }
  fitted_far <- fitted(wd_freg(y ~ x1 + x2, scaled))[[2]]
  expect_equal(fitted_far$x / 2^500, fitted(fit)[[2]]$x, tolerance = 1e-14)
  # Within the ordinary range nothing is divided.
  expect_identical(fit$engine$exponent, 0)
})

test_that("equal responses have no spread, and nothing is tested", {
  set.seed(2)
  base <- wd_sample(rnorm(7, 1e3))
  d <- data.frame(x = rnorm(12), z = runif(12))
  d$y <- wd_set(rep(list(base), 12))
  # The same quantile function from samples of different sizes, whose
  # barycenter is off by rounding.
  d$w <- wd_set(lapply(1:12, function(i) wd_sample(rep(c(0.1, 0.7, 3), i))))
  for (response in c("y", "w")) {
    fit <- wd_freg(stats::as.formula(paste(response, "~ x + z")), d)
    expect_identical(fit$tss, 0)
    expect_identical(fit$rss, 0)
    expect_identical(fit$r.squared, NA_real_)
    table <- anova(fit, nperm = 9)
    expect_identical(table[2, "Sum of Sq"], 0)
    expect_true(is.na(table[2, "F"]) && is.na(table[2, "Pr(>F)"]))
    expect_true(is.na(table[2, "Pr(perm)"]))
    expect_output(print(summary(fit)), "no spread")
  }
  # A fit that reaches every response (to rounding): F is infinite, p is 0.
  line <- data.frame(x = 1:6)
  line$y <- wd_set(lapply(0.1 * (1:6), wd_sample))
  fit <- wd_freg(y ~ x, line)
  expect_identical(fit$rss, 0)
  expect_identical(anova(fit)[2, "F"], Inf)
  expect_identical(anova(fit)[2, "Pr(>F)"], 0)
})

test_that("covariates, ids, responses and predictions of the interface", {
  d <- freg_fixture()
  s <- d$y
  # Covariates are never ids, however often their values repeat.
  replicated <- data.frame(dose = rep(1:4, each = 2), y = s)
  fit <- wd_freg(y ~ dose, replicated)
  expect_identical(fit$columns, "dose")
  expect_identical(nobs(fit), 8L)
  fit_f <- wd_freg(y ~ factor(dose), replicated)
  expect_length(fit_f$columns, 3)
  # A recorded id column used as a covariate is a covariate.
  d$g <- rep(1:2, 4)
  expect_identical(names(fitted(wd_freg(y ~ x1, d))), d$id)
  # A plain list of distributions is a response.
  plain <- data.frame(dose = rep(1:4, each = 2))
  plain$y <- unclass(s)
  expect_equal(wd_freg(y ~ dose, plain)$rss, fit$rss)
  # `.` leaves out the recorded ids and the distributions.
  d$depth <- d$y
  expect_identical(wd_freg(y ~ ., d[c("id", "y", "x1", "f", "depth")])$columns,
    c("x1", "fv"))
  # na.exclude pads fitted() and residuals() as lm() does.
  d$x1[3] <- NA
  fit_na <- wd_freg(y ~ x1, d, na.action = na.exclude)
  expect_length(fitted(fit_na), 8)
  expect_null(unclass(fitted(fit_na))[[3]])
  expect_identical(names(residuals(fit_na)), d$id)
  expect_true(is.na(residuals(fit_na)[["c"]]))
  expect_identical(unname(residuals(fit_na)[-3]),
    unname(residuals(wd_freg(y ~ x1, d))))
  d$x1[3] <- 1
  unrecorded <- data.frame(name = d$id, x = d$x1, y = QUORVEL:::new_wd_set(
    unclass(s)
  ))
  inf <- d
  inf$x2[5] <- Inf
  small <- data.frame(x = (1:8) * 1e-10, z = c(3, 1, 4, 1, 5, 9, 2, 6) * 1e-10)
  small$y <- s
  expect_errors(list(
    list(quote(wd_freg(y ~ depth, d)), "\"depth\" is distribution-valued"),
    list(quote(wd_freg(y ~ ., unrecorded)), "takes in the column \"name\""),
    list(quote(wd_freg(y ~ x2, inf)), "`x2` is Inf in row 5"),
    list(quote(predict(wd_freg(y ~ x1, d), data.frame(x1 = c("1", "2")))),
      "type \"character\""),
    # Covariates near 1e-10 nest by their own size.
    list(quote(anova(wd_freg(y ~ z, small), wd_freg(y ~ x + I(x^2), small))),
      "not nested")
  ))
  expect_s3_class(
    anova(wd_freg(y ~ x, small), wd_freg(y ~ x + z, small)), "anova"
  )
})

test_that("fits on equal cells stay within their stated bounds", {
  d <- freg_fixture()
  s <- d$y
  # The cell averages, by numerical integration of each quantile function.
  cells <- 7
  averages <- QUORVEL:::cell_averages(QUORVEL:::set_lists(s), cells)
  by_integration <- vapply(unclass(s), function(q) {
    vapply(seq_len(cells), function(k) {
      stats::integrate(function(t) {
        q$x[findInterval(t, q$cdf, left.open = TRUE) + 1]
      }, (k - 1) / cells, k / cells, subdivisions = 2000,
      rel.tol = 1e-10)$value * cells
    }, numeric(1))
  }, numeric(cells))
  expect_equal(averages, unname(by_integration), tolerance = 1e-9)
  for (case in list(list(cells = 4, lower = NULL), list(cells = 50,
    lower = 0))) {
    exact <- wd_freg(y ~ x1 + x2, d, lower = case$lower)
    fit <- wd_freg(y ~ x1 + x2, d, lower = case$lower, cells = case$cells)
    bounds <- fit$approximation$bounds
    # The bounds from the distances to the averages and the leverages.
    e <- vapply(seq_len(nrow(d)), function(j) {
      wd_distance(s[[j]], wd_quantile_table(
        seq_len(case$cells) / case$cells,
        QUORVEL:::cell_averages(QUORVEL:::set_lists(s[j]), case$cells)[, 1]
      ))
    }, numeric(1))
    leverage <- hatvalues(lm(rnorm(nrow(d)) ~ x1 + x2, d))
    expect_equal(fit$approximation$discretisation, e, tolerance = 1e-9)
    expect_equal(bounds, unname(sqrt(leverage * sum(e^2))), tolerance = 1e-9)
    moved <- vapply(seq_len(nrow(d)), function(i) {
      wd_distance(fitted(fit)[[i]], fitted(exact)[[i]])
    }, numeric(1))
    expect_true(all(moved <= bounds))
    expect_true(all(abs(residuals(fit) - residuals(exact)) <= bounds))
    expect_identical(fit$grid, seq_len(case$cells) / case$cells)
  }
  expect_output(print(fit), "within W2")
  expect_s3_class(anova(fit), "anova")
  expect_errors(list(
    list(quote(wd_freg(y ~ x1, d, cells = 1)), "at least 2"),
    list(quote(wd_freg(y ~ x1, d, cells = 2.5)), "`cells` must be"),
    list(quote(anova(wd_freg(y ~ x1, d), wd_freg(y ~ x1 + x2, d, cells = 9))),
      "`cells` = 9 where `object` has NULL")
  ))
})

test_that("the F test on equal cells takes the cells' least-squares residuals", {
  set.seed(6)
  obs <- data.frame(id = rep(1:40, each = 3), y = rnorm(120) + rep(1:40,
    each = 3))
  many <- wd_data(obs, "id", "y")
  many$x <- c(1:40) + rnorm(40)
  fit <- wd_freg(y ~ x, many, cells = 5)
  averages <- t(QUORVEL:::cell_averages(QUORVEL:::set_lists(many$y), 5))
  residual <- residuals(lm(averages ~ many$x))
  gram <- residual %*% (t(residual) / 5)
  expect_equal(anova(fit)[2, "Satt.df"], sum(diag(gram))^2 / sum(gram^2),
    tolerance = 1e-9)
})

test_that("every regression fit answers nobs(), formula() and deviance() as lm does", {
  set.seed(3)
  data <- data.frame(x = seq(0, 1, length.out = 12))
  data$y <- wd_set(lapply(data$x, function(x) wd_sample(stats::rnorm(8, 2 * x))))
  data$z <- wd_set(lapply(data$y, function(d) wd_distribution(3 * d$x + 1, d$cdf)))
  fits <- list(
    wd_freg(y ~ x, data),
    wd_locreg(y ~ x, data, bandwidth = 0.5),
    wd_otreg(z ~ y, data)
  )
  for (fit in fits) {
    expect_identical(nobs(fit), 12L)
    expect_equal(deviance(fit), sum(residuals(fit, type = "squared")), tolerance = 1e-12)
    expect_s3_class(formula(fit), "formula")
  }
  # On point masses the deviance is lm's.
  masses <- data.frame(x = 1:10)
  masses$y <- wd_set(lapply(c(1, 3, 2, 5, 4, 6, 8, 7, 9, 10), wd_sample))
  expect_equal(
    deviance(wd_freg(y ~ x, masses)),
    deviance(stats::lm(c(1, 3, 2, 5, 4, 6, 8, 7, 9, 10) ~ I(1:10))),
    tolerance = 1e-12
  )
})
