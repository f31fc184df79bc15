# Twelve objects in three groups; the third group is more spread out.
anova_fixture <- function() {
  set.seed(5)
  obs <- data.frame(
    id = rep(sprintf("o%02d", 1:12), each = 6),
    v = c(rnorm(48), rnorm(24, sd = 2)),
    w = rexp(72)
  )
  d <- wd_data(obs, "id", c("v", "w"))
  d$g <- rep(c("a", "b", "c"), each = 4)
  d$block <- rep(1:2, 6)
  d
}

# The Dubey-Müller parts from barycenters and distances, written out.
dubey_muller <- function(s, g) {
  n <- length(s)
  lambda <- as.vector(table(g)) / n
  groups <- split(seq_len(n), g)
  pooled <- mean(vapply(s, function(q) wd_sq(q, mean(s)), numeric(1)))
  to_center <- lapply(groups, function(i) {
    vapply(s[i], function(q) wd_sq(q, mean(s[i])), numeric(1))
  })
  v <- vapply(to_center, mean, numeric(1))
  s2 <- vapply(to_center, function(d) mean(d^2) - mean(d)^2, numeric(1))
  fn <- pooled - sum(lambda * v)
  un <- 0
  for (j in 1:2) for (l in (j + 1):3) {
    un <- un + lambda[j] * lambda[l] / (s2[j] * s2[l]) * (v[j] - v[l])^2
  }
  t <- n * un / sum(lambda / s2) + n * fn^2 / sum(lambda^2 * s2)
  list(T = unname(t), Fn = unname(fn), Un = unname(un), v = v)
}

test_that("the statistics match their formulas and the direct sums", {
  d <- anova_fixture()
  expected <- dubey_muller(d$v, d$g)
  a <- wd_anova(v ~ g, d, nperm = 0)
  expect_equal(unname(a$statistic), expected$T, tolerance = 1e-9)
  expect_equal(a$Fn, expected$Fn, tolerance = 1e-9)
  expect_equal(a$Un, expected$Un, tolerance = 1e-9)
  expect_equal(unname(a$variances), unname(expected$v), tolerance = 1e-9)
  expect_equal(a$p.value, pchisq(expected$T, 2, lower.tail = FALSE))
  expect_equal(a$means, c(a = mean(d$v[1:4]), b = mean(d$v[5:8]),
    c = mean(d$v[9:12])))
  # PERMANOVA's sums of squares, directly from the squared distances.
  d2 <- as.matrix(wd_distmat(d["v"], squared = TRUE))
  total <- sum(d2[upper.tri(d2)]) / 12
  within <- sum(vapply(split(1:12, d$g), function(i) {
    sum(d2[i, i][upper.tri(d2[i, i])]) / length(i)
  }, numeric(1)))
  expect_equal(a$permanova$table$SumOfSqs, c(total - within, within, total),
    tolerance = 1e-9)
  expect_equal(unname(a$permanova$statistic),
    ((total - within) / 2) / (within / 9), tolerance = 1e-9)
  expect_equal(a$permanova$r.squared, 1 - within / total, tolerance = 1e-9)
  expect_s3_class(a, c("wd_anova", "htest"))
  expect_output(print(a), "means only", ignore.case = TRUE)

  # One matrix for every input form: a set, a dist, squared distances.
  from_set <- wd_anova(d$v, d$g, nperm = 0)
  from_dist <- wd_anova(wd_distmat(d["v"]), d$g, nperm = 0)
  from_sq <- wd_anova(wd_distmat(d["v"], squared = TRUE), d$g, nperm = 0)
  for (other in list(from_set, from_dist, from_sq)) {
    expect_equal(other$statistic, a$statistic, tolerance = 1e-9)
  }
  expect_null(from_dist$means)
  # Weighted variables: the same statistics as from the weighted distances.
  weighted <- wd_anova(d, d$g, nperm = 0, weights = c(1, 3))
  by_dist <- wd_anova(wd_distmat(d, weights = c(1, 3)), d$g, nperm = 0)
  expect_equal(weighted$statistic, by_dist$statistic, tolerance = 1e-9)
  expect_identical(names(weighted$means), c("group", "v", "w"))
})

test_that("permutations reproduce from R's seed and respect strata", {
  d <- anova_fixture()
  set.seed(9)
  a <- wd_anova(v ~ g, d, nperm = 99)
  set.seed(9)
  b <- wd_anova(v ~ g, d, nperm = 99)
  expect_identical(a$null, b$null)
  expect_length(a$null, 99)
  expect_equal(a$p.value, (sum(a$null >= a$statistic) + 1) / 100)
  expect_equal(
    a$permanova$p.value,
    (sum(a$permanova$null >= a$permanova$statistic) + 1) / 100
  )
  # A permuted statistic is the statistic of the permuted grouping.
  set.seed(2)
  one <- wd_anova(v ~ g, d, nperm = 1)$null
  set.seed(2)
  expect_equal(one, unname(dubey_muller(d$v, d$g[sample.int(12)])$T),
    tolerance = 1e-9)
  # With strata, objects move only within their block.
  set.seed(2)
  within <- wd_anova(v ~ g, d, nperm = 1, strata = "block")$null
  set.seed(2)
  order <- 1:12
  for (b in split(1:12, d$block)) order[b] <- b[sample.int(length(b))]
  expect_equal(within, unname(dubey_muller(d$v, d$g[order])$T),
    tolerance = 1e-9)
})

test_that("bad groups and arguments are refused by name", {
  d <- anova_fixture()
  expect_errors(list(
    list(quote(wd_anova(d$v, d$g[-1])), "`group` must have one value per"),
    list(quote(wd_anova(d$v, rep("a", 12))), "at least two groups"),
    list(quote(wd_anova(d$v, c(rep("a", 11), "b"))), "at least 2 objects"),
    list(quote(wd_anova(d$v, replace(d$g, 2, NA))), "must not contain NA"),
    list(quote(wd_anova(d$v, d$g, nperm = 1.5)), "non-negative whole"),
    list(quote(wd_anova(d$v, d$g, strata = 1:3)), "`strata` must have one"),
    list(quote(wd_anova(wd_distmat(d), d$g, weights = 1)), "must be NULL"),
    list(quote(wd_anova(g ~ v, d)), "`g` is not one"),
    list(quote(wd_anova(v ~ nothere, d)), "must name columns")
  ))
  flat <- d
  flat$v[1:4] <- rep(wd_set(wd_sample(1)), 4)
  expect_error(wd_anova(v ~ g, flat, nperm = 0), "\"a\" has none",
    class = "quorvel_error")
})

test_that("plot() and autoplot() of a test draw its barycenters or its permutations", {
  regions <- wd_data(fiji_quakes, "region", "depth")
  regions$north <- grepl("^(08|12)", regions$region)
  set.seed(1)
  test <- wd_anova(depth ~ north, regions, nperm = 49)
  items <- drawn(plot(test))
  expect_length(drawn_lines(items), 2)
  expect_identical(drawn_calls(items, "C_title")[[1]][[1]], "Group barycenters")
  items <- drawn(plot(test, which = "null"))
  expect_length(drawn_calls(items, "C_plot_new"), 2)
  # The observed statistics are marked.
  marks <- drawn_calls(items, "C_abline")
  expect_equal(
    vapply(marks, function(a) a[[4]], 0),
    c(test$statistic[[1]], test$permanova$statistic[[1]])
  )
  untested <- wd_anova(depth ~ north, regions, nperm = 0)
  expect_errors(list(
    list(quote(plot(untested, which = "null")), "no permutations"),
    list(quote(plot(test, which = "box")), "`which` must be one of \"means\", \"null\"")
  ))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(test, which = "null")
  expect_setequal(unique(p$data$statistic), c("Dubey-M\u00fcller T", "PERMANOVA pseudo-F"))
  expect_identical(ggplot2::autoplot(test)$labels$colour, "group")
})
