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
  t <- wd_dispersion_test(s, g, nperm = 99, centre = "barycenter",
    residuals = "distances")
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
    wd_dispersion_test(y ~ g, data, nperm = 0, centre = "barycenter"),
    wd_dispersion_test(wd_distmat(s, squared = TRUE), g, nperm = 0,
      centre = "barycenter")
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
  t <- wd_dispersion_test(wd_set(lapply(v, wd_sample)), g, nperm = 9,
    centre = "barycenter")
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
  t <- wd_dispersion_test(s, g, nperm = 1, centre = "barycenter")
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

test_that("distances to group medians are vegan's and wd_median()'s", {
  skip_if_not_installed("vegan")
  s <- dispersion_fixture()
  g <- rep(c("a", "b", "c"), c(4, 6, 5))
  # vegan finds the spatial median in its principal coordinates, to its
  # own tolerance.
  reference <- vegan::betadisper(wd_distmat(s), g, type = "median")
  set.seed(1)
  orders <- t(replicate(99, sample.int(15)))
  permuted <- vegan::permutest(reference, permutations = orders)
  set.seed(1)
  t <- wd_dispersion_test(s, g, nperm = 99, residuals = "distances")
  expect_identical(t$centre, "median")
  expect_equal(t$distances, unname(reference$distances), tolerance = 1e-5)
  expect_equal(unname(t$statistic), permuted$tab$F[1], tolerance = 1e-5)
  expect_equal(t$p.value, permuted$tab[["Pr(>F)"]][1])
  # wd_median() iterates on the quantile functions themselves.
  own <- unlist(lapply(split(seq_along(s), g), function(i) {
    m <- wd_median(s[i], tol = 1e-12)
    vapply(s[i], wd_distance, numeric(1), m)
  }))
  expect_equal(t$distances, unname(own[order(unlist(split(1:15, g)))]),
    tolerance = 1e-8)
})

test_that("permutations regroup the objects moved by their medians", {
  # On numbers in groups of odd size the geometric median is the median, and
  # the moved objects are the deviations from the group medians.
  set.seed(2)
  v <- c(rnorm(5), rnorm(7, 3, 2), rt(3, 1))
  g <- rep(1:3, c(5, 7, 3))
  set.seed(7)
  t <- wd_dispersion_test(wd_set(lapply(v, wd_sample)), g, nperm = 19)
  moved <- v - ave(v, g, FUN = median)
  set.seed(7)
  expected <- vapply(1:19, function(b) {
    permuted <- g[sample.int(15)]
    z <- abs(moved - ave(moved, permuted, FUN = median))
    anova(lm(z ~ factor(permuted)))$F[1]
  }, numeric(1))
  expect_equal(t$null, expected, tolerance = 1e-8)
  expect_equal(t$distances, abs(moved), tolerance = 1e-8)
  expect_equal(t$p.value, (sum(expected >= t$statistic) + 1) / 20)
})

test_that("medians that sit on objects, repeated or not", {
  s <- dispersion_fixture()
  # Three equal objects of five are the median of their group; a group of
  # equal objects has no spread.
  s[1:3] <- rep(s[1], 3)
  s[11:15] <- rep(s[11], 5)
  g <- rep(c("a", "b", "c"), each = 5)
  t <- wd_dispersion_test(s, g, nperm = 0)
  expect_equal(t$distances[1:3], c(0, 0, 0), tolerance = 1e-6)
  expect_equal(t$distances[4:5],
    vapply(s[4:5], wd_distance, numeric(1), s[[1]]), tolerance = 1e-8)
  expect_equal(t$distances[11:15], rep(0, 5))
  set.seed(1)
  t <- wd_dispersion_test(s, g, nperm = 19)
  expect_false(anyNA(t$null))
  expect_errors(list(
    list(quote(wd_dispersion_test(s, g, centre = "mode")), "`centre`")
  ))
})
