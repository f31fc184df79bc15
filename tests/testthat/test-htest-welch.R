test_that("on numbers the statistic is Welch's, and its parts are exact", {
  set.seed(4)
  v <- c(rnorm(5), rnorm(7, 1, 3), rnorm(4, 0.5, 0.3))
  g <- rep(c("a", "b", "c"), c(5, 7, 4))
  w <- wd_welch_test(wd_set(lapply(v, wd_sample)), g, nperm = 0)
  expect_equal(unname(w$statistic), unname(oneway.test(v ~ g)$statistic),
    tolerance = 1e-10)
  expect_equal(unname(w$estimate), as.vector(tapply(v, g, var)),
    tolerance = 1e-10)
  expect_equal(w$between, outer(tapply(v, g, mean), tapply(v, g, mean),
    "-")^2, tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(w$p.value, NA_real_)

  # Distributions: barycenters and distances to them written out.
  set.seed(6)
  s <- wd_set(lapply(1:11, function(i) wd_sample(rnorm(8, i %% 3, 1 + i / 5))))
  g <- rep(c("a", "b"), c(4, 7))
  groups <- split(seq_along(s), g)
  centres <- lapply(groups, function(i) mean(s[i]))
  spreads <- vapply(names(groups), function(j) {
    i <- groups[[j]]
    sum(vapply(s[i], wd_sq, numeric(1), centres[[j]])) / (length(i) - 1)
  }, numeric(1))
  weights <- lengths(groups) / spreads
  expected <- prod(weights) / sum(weights) * wd_sq(centres$a, centres$b)
  set.seed(3)
  w <- wd_welch_test(s, g, nperm = 99)
  expect_equal(unname(w$statistic), expected, tolerance = 1e-9)
  expect_equal(w$between[1, 2], wd_sq(centres$a, centres$b),
    tolerance = 1e-9)
  expect_equal(w$p.value,
    (sum(w$null.p <= w$reference.p.value) + 1) / 100)
  expect_s3_class(w, "htest")
  expect_output(print(w), "Fr\u00e9chet means differ")
  # A permuted statistic is the statistic of the permuted grouping.
  set.seed(3)
  order <- sample.int(11)
  expect_equal(w$null[1],
    unname(wd_welch_test(s, g[order], nperm = 0)$statistic), tolerance = 1e-12)
})

test_that("a group of equal objects has infinite weight", {
  set.seed(6)
  s <- wd_set(lapply(1:12, function(i) wd_sample(rnorm(8, 0, 1 + i / 5))))
  s[1:4] <- rep(wd_set(wd_sample(c(0, 1))), 4)
  g <- rep(c("a", "b", "c"), each = 4)
  w <- wd_welch_test(s, g, nperm = 0)
  # The limit of the statistic: the other groups measured from group a,
  # with all of the weight in a.
  centres <- lapply(split(1:12, g), function(i) mean(s[i]))
  spread <- function(j) {
    i <- split(1:12, g)[[j]]
    sum(vapply(s[i], wd_sq, numeric(1), centres[[j]])) / 3
  }
  numerator <- sum(vapply(c("b", "c"), function(j) {
    4 / spread(j) * wd_sq(centres[[j]], centres$a)
  }, numeric(1))) / 2
  denominator <- 1 + 2 / 8 * (0 + 1 / 3 + 1 / 3)
  expect_equal(unname(w$statistic), numerator / denominator, tolerance = 1e-9)
  # Two such groups at different means: infinitely far apart.
  s[5:8] <- rep(wd_set(wd_sample(c(5, 6))), 4)
  set.seed(1)
  w <- wd_welch_test(s, g, nperm = 49)
  expect_identical(unname(w$statistic), Inf)
  set.seed(1)
  flat <- vapply(1:49, function(b) {
    permuted <- g[sample.int(12)]
    any(vapply(split(1:12, permuted), function(i) {
      all(i <= 4) || all(i %in% 5:8)
    }, logical(1)))
  }, logical(1))
  expect_identical(w$degenerate, sum(flat))
  expect_equal(w$p.value, (sum(w$null == Inf) + 1) / 50)
})

test_that("permutations compare Welch's tail probabilities (oneway.test's)", {
  set.seed(8)
  v <- c(rnorm(4, 0, 3), rnorm(9), rnorm(6, 0, 0.5))
  g <- rep(c("a", "b", "c"), c(4, 9, 6))
  s <- wd_set(lapply(v, wd_sample))
  set.seed(2)
  w <- wd_welch_test(s, g, nperm = 49)
  reference <- oneway.test(v ~ g)
  expect_equal(unname(w$parameter), unname(reference$parameter),
    tolerance = 1e-10)
  expect_equal(w$reference.p.value, reference$p.value, tolerance = 1e-10)
  set.seed(2)
  permuted <- vapply(1:49, function(b) {
    oneway.test(v ~ g[sample.int(19)])$p.value
  }, numeric(1))
  expect_equal(w$null.p, permuted, tolerance = 1e-8)
  expect_identical(w$compare, "p")
  expect_equal(w$p.value, (sum(permuted <= reference$p.value) + 1) / 50)
  # compare = "F" ranks the groupings by F alone, as before; the draws are
  # the same.
  set.seed(2)
  f <- wd_welch_test(s, g, nperm = 49, compare = "F")
  expect_identical(f$null, w$null)
  expect_equal(f$p.value, (sum(f$null >= f$statistic) + 1) / 50)
  # Tail probabilities far below the smallest double still order.
  far <- wd_set(lapply(c(v[1:4] + 1e4, v[-(1:4)]), wd_sample))
  set.seed(2)
  w <- wd_welch_test(far, g, nperm = 19)
  expect_identical(w$p.value, 1 / 20)
  expect_error(wd_welch_test(s, g, compare = "t"), "`compare`")
})
