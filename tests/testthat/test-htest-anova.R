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
  # No chi-squared approximation: without permutations, no p-value.
  expect_identical(a$p.value, NA_real_)
  expect_null(a$asymptotic.p.value)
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
  expect_output(print(a), "PERMANOVA")
  expect_output(print(a), "no permutations, no p-value")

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
})

# Answers on a 1-5 scale, four per object: relabelled groups such as
# {A, A, B, B} have objects all equally far from their barycenter.
answers_fixture <- function() {
  set.seed(3)
  wd_set(lapply(1:24, function(i) wd_sample(sample(1:5, 4, TRUE))))
}

test_that("discrete data always give a p-value, T at its limit", {
  s <- answers_fixture()
  set.seed(1)
  a <- wd_anova(s, rep(1:6, each = 4), nperm = 199)
  expect_false(is.na(a$p.value))
  expect_false(anyNA(a$null))
  expect_gt(a$degenerate, 0)
  expect_equal(a$p.value, (sum(a$null >= a$statistic) + 1) / 200)
  expect_output(print(a), "relabellings")

  # A group of identical objects: T is the limit of T as the group's
  # objects draw together, and that limit written out.
  d <- anova_fixture()
  d$v[1:4] <- rep(wd_set(wd_sample(c(0, 1, 3))), 4)
  limit <- wd_anova(v ~ g, d, nperm = 0)
  expect_identical(limit$flat, "a")
  near <- d
  set.seed(4)
  near$v[1:4] <- wd_set(lapply(1:4, function(i) {
    wd_sample(c(0, 1, 3) + 1e-7 * runif(3))
  }))
  expect_equal(unname(limit$statistic),
    unname(wd_anova(v ~ g, near, nperm = 0)$statistic), tolerance = 1e-5)
  n <- 12
  lambda <- rep(1 / 3, 3)
  groups <- split(seq_len(n), d$g)
  to_center <- lapply(groups, function(i) {
    vapply(d$v[i], function(q) wd_sq(q, mean(d$v[i])), numeric(1))
  })
  v <- vapply(to_center, mean, numeric(1))
  s2 <- vapply(to_center, function(x) mean(x^2) - mean(x)^2, numeric(1))
  pooled <- mean(vapply(d$v, function(q) wd_sq(q, mean(d$v)), numeric(1)))
  fn <- pooled - sum(lambda * v)
  expected <- n * sum(lambda[2:3] / s2[2:3] * (v[2:3] - v[1])^2) +
    n * fn^2 / sum(lambda[2:3]^2 * s2[2:3])
  expect_equal(unname(limit$statistic), unname(expected), tolerance = 1e-9)
  expect_true(is.na(limit$Un))

  # Two groups of no spread, {A, A, B, B} and {C, C, D, D}, with different
  # variances: infinitely far apart, and tied with the relabellings that
  # are so too.
  d$v[1:8] <- wd_set(lapply(c(0, 0, 1, 1, 5, 5, 7, 7), wd_sample))
  set.seed(2)
  both <- wd_anova(v ~ g, d, nperm = 99)
  expect_identical(unname(both$statistic), Inf)
  expect_equal(both$p.value, (sum(both$null == Inf) + 1) / 100)
  # Every object equal: nothing differs, and nothing is extreme.
  same <- rep(wd_set(wd_sample(c(1, 2))), 9)
  set.seed(2)
  flat <- wd_anova(same, rep(1:3, 3), nperm = 19)
  expect_identical(unname(flat$statistic), 0)
  expect_identical(flat$p.value, 1)
  expect_identical(flat$permanova$p.value, 1)
})

test_that("groups of two give PERMANOVA, as adonis2 does, and no T", {
  skip_if_not_installed("vegan")
  set.seed(1)
  s <- wd_set(lapply(1:6, function(i) wd_sample(rnorm(20, (i > 2) * 2))))
  g <- rep(c("a", "b", "c"), each = 2)
  expect_warning(
    a <- wd_anova(s, g, nperm = 99),
    "\"a\", \"b\", \"c\" have two objects", class = "quorvel_warning"
  )
  expect_identical(unname(a$statistic), NA_real_)
  expect_identical(a$p.value, NA_real_)
  reference <- vegan::adonis2(wd_distmat(s) ~ g, data = data.frame(g = g),
    permutations = 0)
  expect_equal(unname(a$permanova$statistic), reference$F[1],
    tolerance = 1e-10)
  expect_equal(a$permanova$r.squared, reference$R2[1], tolerance = 1e-10)
  expect_false(is.na(a$permanova$p.value))
  expect_output(print(a), "T is not defined")
  # One group of two is enough to leave T undefined.
  expect_warning(wd_anova(s, c("a", "a", "b", "b", "b", "b"), nperm = 0),
    "\"a\" has two objects")
})

test_that("the right side of a formula is evaluated, as model.frame does", {
  d <- anova_fixture()
  d$x <- rep(1:4, 3)
  d$thresholds <- 2
  cases <- list(
    list(v ~ I(x > 2), d$x > 2),
    list(v ~ cut(x, 2), cut(d$x, 2)),
    list(v ~ factor(x %% 2), d$x %% 2),
    list(v ~ g + block, interaction(d$g, d$block))
  )
  for (case in cases) {
    # Crossed, the groups are of two: PERMANOVA alone.
    by_formula <- suppressWarnings(wd_anova(case[[1]], d, nperm = 0))
    direct <- suppressWarnings(wd_anova(d$v, case[[2]], nperm = 0))
    expect_equal(by_formula$statistic, direct$statistic, tolerance = 1e-12,
      label = deparse(case[[1]]))
    expect_equal(by_formula$permanova$statistic, direct$permanova$statistic,
      tolerance = 1e-12)
  }
  expect_errors(list(
    list(quote(wd_anova(v ~ w, d)), "not distributions; `w` is one"),
    list(quote(wd_anova(v ~ log(nothere), d)), "`nothere` is not one"),
    list(quote(wd_anova(v ~ 1, d)), "must name columns"),
    list(quote(wd_anova(v ~ I(replace(x, 3, NA)), d)), "NA at row 3")
  ))
})

test_that("the statistics do not depend on the data's units", {
  d <- anova_fixture()
  scaled <- function(factor) {
    wd_set(lapply(d$v, function(q) wd_distribution(q$x * factor, q$cdf)))
  }
  base <- wd_anova(d$v, d$g, nperm = 0)
  for (factor in c(1e39, 1e-39, 1e150, 1e-150)) {
    s <- scaled(factor)
    a <- wd_anova(s, d$g, nperm = 0)
    expect_equal(a$statistic, base$statistic, tolerance = 1e-9,
      label = paste("T at", factor))
    expect_equal(a$permanova$statistic, base$permanova$statistic,
      tolerance = 1e-9)
    expect_equal(a$Fn / factor^2, base$Fn, tolerance = 1e-9)
    expect_equal(a$variances / factor^2, base$variances, tolerance = 1e-9)
    expect_equal(wd_welch_test(s, d$g, nperm = 0)$statistic,
      wd_welch_test(d$v, d$g, nperm = 0)$statistic, tolerance = 1e-9)
    expect_equal(wd_dispersion_test(s, d$g, nperm = 0)$statistic,
      wd_dispersion_test(d$v, d$g, nperm = 0)$statistic, tolerance = 1e-9)
  }
  # Distances whose squares overflow are squared after rescaling.
  far <- wd_distmat(d["v"]) * 1e200
  expect_equal(wd_anova(far, d$g, nperm = 0)$statistic, base$statistic,
    tolerance = 1e-9)
  expect_error(wd_anova(scaled(1e160), d$g, nperm = 0),
    "squared distances double precision can hold", class = "quorvel_error")
})

test_that("the memory for the matrix and the permutations is checked first", {
  d <- stats::as.dist(matrix(1, 1000, 1000))
  withr::local_options(QUORVEL.available_memory = 2e7)
  # 3.4 x 1000^2 doubles for a `dist`: 27 MB, beyond the 20 MB there are.
  expect_error(wd_anova(d, rep(1:2, 500), nperm = 0), "`x` is too large",
    class = "quorvel_error")
  s <- anova_fixture()$v
  for (test in list(wd_anova, wd_dispersion_test, wd_welch_test)) {
    expect_error(test(s, rep(1:3, 4), nperm = 1e9), "`nperm` is too large",
      class = "quorvel_error")
  }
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

test_that("the print says which part of T drives it", {
  regions <- wd_data(fiji_quakes, "region", "depth")
  regions$north <- rep(c("a", "b", "c"), 5)
  set.seed(2)
  test <- wd_anova(depth ~ north, regions, nperm = 19)
  expect_equal(sum(test$T.parts), test$statistic[[1]], tolerance = 1e-12)
  expect_true(all(test$T.parts >= 0))
  share <- sprintf("%.0f%%", 100 * test$T.parts / test$statistic[[1]])
  out <- capture.output(print(test))
  expect_true(any(grepl(paste0("from the variances (", share[1], ")"), out, fixed = TRUE)))
  expect_true(any(grepl(paste0("from the means (", share[2], ")"), out, fixed = TRUE)))
})
