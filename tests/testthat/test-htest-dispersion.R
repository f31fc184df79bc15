# Fifteen objects in three groups, the last five more spread out.
dispersion_fixture <- function() {
  set.seed(5)
  wd_set(lapply(1:15, function(i) {
    wd_sample(rnorm(10, rnorm(1, sd = 1 + (i > 10)), exp(rnorm(1, 0, 0.3))))
  }))
}

test_that("distances, F and p-value are vegan's betadisper and permutest", {
  skip_if_not_installed("vegan")
  s <- dispersion_fixture()
  g <- rep(c("a", "b", "c"), c(4, 6, 5))
  reference <- vegan::betadisper(wd_distmat(s), g, type = "centroid")
  set.seed(1)
  orders <- t(replicate(99, sample.int(15)))
  permuted <- vegan::permutest(reference, permutations = orders)
  set.seed(1)
  t <- wd_dispersion_test(s, g, nperm = 99, residuals = "distances")
  expect_equal(t$distances, unname(reference$distances), tolerance = 1e-10)
  expect_equal(unname(t$statistic), permuted$tab$F[1], tolerance = 1e-10)
  expect_equal(t$p.value, permuted$tab[["Pr(>F)"]][1])
  expect_equal(unname(t$estimate),
    as.vector(tapply(reference$distances, g, mean)), tolerance = 1e-10)
  expect_s3_class(t, "htest")
  expect_output(print(t), "spreads differ")
  # The same from a formula, a `dist` and squared distances.
  data <- data.frame(id = 1:15)
  data$y <- s
  data$g <- g
  for (other in list(
    wd_dispersion_test(y ~ g, data, nperm = 0),
    wd_dispersion_test(wd_distmat(s, squared = TRUE), g, nperm = 0)
  )) {
    expect_equal(other$statistic, t$statistic, tolerance = 1e-10)
  }
})

test_that("permutations regroup the objects moved by their barycenters", {
  # On numbers, the moved objects are the deviations from the group means.
  set.seed(2)
  v <- c(rnorm(5), rnorm(6, 3, 2), rnorm(4, -1, 0.5))
  g <- rep(1:3, c(5, 6, 4))
  set.seed(7)
  t <- wd_dispersion_test(wd_set(lapply(v, wd_sample)), g, nperm = 9)
  moved <- v - ave(v, g)
  set.seed(7)
  expected <- vapply(1:9, function(b) {
    permuted <- g[sample.int(15)]
    z <- abs(moved - ave(moved, permuted))
    anova(lm(z ~ factor(permuted)))$F[1]
  }, numeric(1))
  expect_equal(t$null, expected, tolerance = 1e-10)
  expect_equal(unname(t$statistic), anova(lm(abs(moved) ~ factor(g)))$F[1],
    tolerance = 1e-10)
  # On distributions, the distances between moved objects are those of the
  # quantile functions moved by their group's mean quantile function.
  s <- dispersion_fixture()
  g <- rep(c("a", "b", "c"), c(4, 6, 5))
  probs <- (1:2000 - 0.5) / 2000
  q <- t(vapply(s, wd_quantile, numeric(2000), probs))
  moved <- q - apply(q, 2, ave, g)
  set.seed(3)
  order <- sample.int(15)
  permuted <- g[order]
  z <- sqrt(rowMeans((moved - apply(moved, 2, ave, permuted))^2))
  set.seed(3)
  t <- wd_dispersion_test(s, g, nperm = 1)
  expect_equal(t$null, anova(lm(z ~ factor(permuted)))$F[1], tolerance = 1e-3)
})

test_that("groups whose distances to their barycenter are equal", {
  # Groups of two: nothing varies within groups, and no permutation can
  # say anything.
  s <- dispersion_fixture()[1:6]
  set.seed(1)
  t <- wd_dispersion_test(s, rep(1:3, each = 2), nperm = 19)
  expect_identical(t$p.value, 1)
  expect_false(anyNA(t$null))
  expect_errors(list(
    list(quote(wd_dispersion_test(s, rep(1, 6))), "at least two groups"),
    list(quote(wd_dispersion_test(s, 1:6)), "at least 2 objects")
  ))
})
