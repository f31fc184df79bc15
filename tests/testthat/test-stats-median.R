# Samples of equal size K share the cells (j - 1) / K, j / K]: their quantile
# functions are the sorted samples, and the L2(0, 1) geometry is that of
# these vectors scaled by 1 / sqrt(K).
equal_size_set <- function(n, k, seed, far = 0) {
  withr::with_seed(seed, {
    values <- lapply(seq_len(n), function(i) sort(rnorm(k, i %% 3, 1 + i %% 2)))
  })
  if (far > 0) values[seq_len(far)] <- lapply(values[seq_len(far)], `+`, 1e3)
  list(
    set = new_wd_set(lapply(values, wd_sample)),
    matrix = do.call(cbind, values)
  )
}

# Weiszfeld's iterations on the vectors, written out.
vector_median <- function(v, w = rep(1, ncol(v)), iter = 20000) {
  m <- rowMeans(v)
  for (i in seq_len(iter)) {
    d <- sqrt(colSums((v - m)^2))
    a <- w / d
    m <- drop(v %*% a) / sum(a)
  }
  m
}

test_that("the geometric median is Weiszfeld's on the quantile vectors", {
  cases <- list(
    list(n = 7, k = 4, w = NULL),
    list(n = 10, k = 6, w = c(3, 1, 2, 1, 1, 5, 1, 1, 2, 1))
  )
  for (case in cases) {
    data <- equal_size_set(case$n, case$k, seed = case$n)
    w <- if (is.null(case$w)) rep(1, case$n) else case$w
    m <- wd_median(data$set, object_weights = case$w, tol = 1e-14)
    expected <- vector_median(data$matrix, w)
    expect_equal(wd_quantile(m, (seq_len(case$k) - 0.5) / case$k), expected,
      tolerance = 1e-9
    )
    info <- attr(m, "convergence")
    expect_true(info$converged)
    d <- sqrt(colSums((data$matrix - expected)^2) / case$k)
    expect_equal(info$objective, sum(w * d) / sum(w), tolerance = 1e-10)
  }
})

test_that("whole-number weights act as repeated objects", {
  data <- equal_size_set(5, 3, seed = 2)
  s <- data$set
  weighted <- wd_median(s, object_weights = c(3, 1, 1, 2, 1), tol = 1e-14)
  repeated <- wd_median(s[c(1, 1, 1, 2, 3, 4, 4, 5)], tol = 1e-14)
  expect_lt(wd_distance(weighted, repeated), 1e-9)
  expect_identical(
    wd_median(s, "quantile", object_weights = c(3, 1, 1, 2, 1)),
    wd_median(s[c(1, 1, 1, 2, 3, 4, 4, 5)], "quantile")
  )
})

test_that("an iterate on a data object stops there when it is the median", {
  # Point masses on a line: the middle one is the median of an odd number,
  # and a heavy object is the median when its weight outweighs the pull.
  line <- new_wd_set(lapply(c(0, 1, 3, 4, 10), function(v) wd_sample(v)))
  m <- wd_median(line)
  expect_identical(m$x, 3)
  expect_identical(attr(m, "convergence")$at_object, 3L)
  expect_true(attr(m, "convergence")$converged)
  heavy <- wd_median(line, object_weights = c(1, 1, 1, 1, 10))
  expect_identical(heavy$x, 10)
  expect_identical(attr(heavy, "convergence")$at_object, 5L)
  # Off a line: the pull of the others on (2, 3) has length 0.497 < 1.
  star <- new_wd_set(list(
    wd_sample(c(0, 0)), wd_sample(c(4, 4)), wd_sample(c(0, 6)),
    wd_sample(c(2, 3))
  ))
  m <- wd_median(star)
  expect_identical(attr(m, "convergence")$at_object, 4L)
  expect_identical(m$x, c(2, 3))
})

test_that("the quantile median is the pointwise median of the quantiles", {
  data <- equal_size_set(8, 5, seed = 3)
  k <- 5
  probs <- (seq_len(k) - 0.5) / k
  expect_equal(
    wd_quantile(wd_median(data$set, "quantile"), probs),
    apply(data$matrix, 1, median)
  )
  # Unequal sizes: on a fine grid of levels, the pointwise weighted median.
  withr::local_seed(4)
  s <- new_wd_set(lapply(c(3, 5, 2, 7, 4), function(k) wd_sample(rnorm(k))))
  w <- c(1, 2, 3, 1, 2)
  qm <- wd_median(s, "quantile", object_weights = w)
  t <- seq(0.0005, 0.9995, by = 0.001)
  q <- sapply(unclass(s), wd_quantile, probs = t)
  weighted_median <- function(v) {
    o <- order(v)
    cw <- cumsum(w[o])
    (v[o][which(2 * cw >= sum(w))[1]] + v[o][which(2 * cw > sum(w))[1]]) / 2
  }
  expect_equal(wd_quantile(qm, t), apply(q, 1, weighted_median))
  expect_true(attr(qm, "convergence")$converged)
})

test_that("medians resist what drags the barycenter", {
  clean <- equal_size_set(11, 5, seed = 5)
  dirty <- equal_size_set(11, 5, seed = 5, far = 5)
  for (method in c("geometric", "quantile")) {
    moved <- wd_distance(
      wd_median(clean$set, method), wd_median(dirty$set, method)
    )
    expect_lt(moved, 10)
  }
  expect_gt(wd_distance(mean(clean$set), mean(dirty$set)), 400)
})

test_that("median() of a set and of a data-set column is wd_median()", {
  regions <- wd_data(fiji_quakes, "region", "depth")
  expect_identical(median(regions$depth), wd_median(regions$depth))
  expect_identical(
    median(regions$depth, method = "quantile"),
    wd_median(regions$depth, method = "quantile")
  )
  one <- wd_set(wd_sample(c(1, 5)))
  expect_identical(wd_median(one)$x, c(1, 5))
})

test_that("wd_median() names the argument at fault", {
  s <- wd_set(wd_sample(1), wd_sample(2))
  expect_error(wd_median(s, object_weights = c(1, -1)), "`object_weights` must be non-neg")
  expect_error(wd_median(s, object_weights = c(0, 0)), "`object_weights` must not be all")
  expect_error(wd_median(s, method = "mean"), "`method` must be one of")
  expect_error(wd_median(wd_set()), "`x` must hold at least one")
  expect_error(wd_median(s, tol = 0), "`tol` must be")
})
