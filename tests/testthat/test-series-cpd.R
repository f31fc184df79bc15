# Change points against brute force: every split's statistic from
# barycenters and squared distances of the two parts, the limit p-value
# against simulated random-walk bridges, the optimal segmentation against
# every segmentation, and series with known changes of three kinds.

brute_statistics <- function(s, min.size) {
  m <- length(s)
  B <- wd_barycenter(s)
  d <- vapply(s, wd_sq, 1, B)
  out <- matrix(NA_real_, m - 1, 2, dimnames = list(NULL, c("frechet", "mean")))
  for (k in seq_len(m - 1)) {
    n1 <- k
    n2 <- m - k
    if (n1 < min.size || n2 < min.size) next
    a <- s[1:k]
    b <- s[(k + 1):m]
    ba <- wd_barycenter(a)
    bb <- wd_barycenter(b)
    wa <- sum(vapply(a, wd_sq, 1, ba))
    wb <- sum(vapply(b, wd_sq, 1, bb))
    between <- wd_sq(ba, bb)
    excess <- max(between - (wa + wb) / (m - 2) * (1 / n1 + 1 / n2), 0)
    u <- k / m
    # The variance of the squared distances to B, pooled within the parts.
    sigma2 <- (sum((d[1:k] - mean(d[1:k]))^2) +
      sum((d[-(1:k)] - mean(d[-(1:k)]))^2)) / m
    out[k, "frechet"] <- m * u * (1 - u) *
      ((wa / (n1 - 1) - wb / (n2 - 1))^2 + (2 * excess)^2) / sigma2
    out[k, "mean"] <- m * u * (1 - u) * between / mean(d)
  }
  out
}

test_that("every split's statistic is the brute-force one", {
  set.seed(4)
  mu <- rep(c(0, 0.8), c(14, 10))
  s <- wd_set(lapply(mu, function(m) wd_sample(rnorm(sample(5:9, 1), m))))
  bf <- brute_statistics(s, 3)
  for (stat in c("frechet", "mean")) {
    set.seed(1)
    cp <- wd_cpd(s, statistic = stat, min.size = 3, nperm = 19)
    expect_equal(cp$path, unname(bf[, stat]), tolerance = 1e-10)
  }
  # Far from 0 the centred Gram matrix keeps its digits.
  far <- wd_set(lapply(s, function(d) wd_distribution(d$x + 1e6, d$cdf)))
  set.seed(1)
  expect_equal(wd_cpd(far, statistic = "frechet", min.size = 3,
    nperm = 19)$path, unname(bf[, "frechet"]), tolerance = 1e-6)
})

# The energy statistic of every split, from the two parts' mean
# distances to the power a, each distance from wd_distance().
brute_energy <- function(s, a, min.size) {
  m <- length(s)
  d <- matrix(0, m, m)
  for (i in seq_len(m)) {
    for (j in seq_len(m)) d[i, j] <- wd_distance(s[[i]], s[[j]])^a
  }
  pairs <- function(idx) {
    block <- d[idx, idx, drop = FALSE]
    mean(block[upper.tri(block)])
  }
  everything <- pairs(seq_len(m))
  vapply(seq_len(m - 1), function(k) {
    if (k < min.size || m - k < min.size) return(NA_real_)
    left <- 1:k
    right <- (k + 1):m
    energy <- 2 * mean(d[left, right]) - pairs(left) - pairs(right)
    k * (m - k) / m * energy / everything
  }, 1)
}

test_that("every split's energy statistic is the brute-force one", {
  set.seed(9)
  spread <- rep(c(0.2, 1), c(12, 11))
  s <- wd_set(lapply(spread, function(v) {
    size <- sample(4:9, 1)
    wd_sample(rnorm(size, rnorm(1, 0, v)), weights = runif(size))
  }))
  for (a in c(0.5, 1, 1.7)) {
    bf <- brute_energy(s, a, 3)
    set.seed(1)
    cp <- wd_cpd(s, min.size = 3, nperm = 19, exponent = a)
    expect_equal(cp$path, bf, tolerance = 1e-10, label = a)
    # Each part of the series is scanned as a series of its own.
    if (length(cp$changes) > 0) {
      k <- cp$changes[1]
      set.seed(1)
      part <- wd_cpd(s[1:k], min.size = 3, nperm = 19, exponent = a)
      if (k >= 6) expect_equal(part$path, brute_energy(s[1:k], a, 3),
        tolerance = 1e-10)
    }
  }
  # Free of the scale and of the location.
  moved <- wd_set(lapply(s, function(d) wd_distribution(1e6 + 1e3 * d$x,
    d$cdf)))
  set.seed(1)
  expect_equal(wd_cpd(moved, min.size = 3, nperm = 19)$path,
    brute_energy(s, 0.5, 3), tolerance = 1e-6)
})

test_that("energy permutations are the same on one process and on several", {
  set.seed(11)
  s <- wd_set(lapply(1:300, function(i) {
    wd_sample(rnorm(7, 0, if (i > 150) 1.15 else 1), weights = runif(7))
  }))
  old <- wd_threads(1)
  on.exit(wd_threads(old))
  set.seed(5)
  one <- wd_cpd(s, nperm = 599, min.size = 15)
  wd_threads(2)
  set.seed(5)
  two <- wd_cpd(s, nperm = 599, min.size = 15)
  expect_identical(one$tests, two$tests)
  # The p-value by hand: the same orders, each split's energy from the
  # permuted matrix of powered distances.
  s <- s[1:30]
  d <- matrix(0, 30, 30)
  for (i in 1:30) for (j in 1:30) d[i, j] <- wd_distance(s[[i]], s[[j]])^0.5
  scan <- function(o) {
    b <- d[o, o]
    max(vapply(4:26, function(k) {
      l <- 1:k
      r <- (k + 1):30
      (2 * mean(b[l, r]) - sum(b[l, l]) / (k * (k - 1)) -
        sum(b[r, r]) / ((30 - k) * (29 - k))) * k * (30 - k) / 30
    }, 1))
  }
  set.seed(5)
  null <- vapply(1:99, function(r) scan(sample.int(30)), 1)
  by_hand <- (1 + sum(null >= scan(1:30) * (1 - 1e-12))) / 100
  set.seed(5)
  expect_equal(wd_cpd(s, nperm = 99, min.size = 4)$tests$p.value[1],
    by_hand)
  # No limit for the energy statistic: the same permutations are taken.
  set.seed(5)
  limit <- wd_cpd(s, nperm = 99, min.size = 4, p.value = "limit")
  expect_identical(limit$p.value, "permutation")
  expect_equal(limit$tests$p.value[1], by_hand)
})

test_that("the limit p-value is the bridge's, by simulation", {
  m <- 50
  u <- (5:45) / m
  set.seed(8)
  sims <- replicate(20000, {
    w <- cumsum(rnorm(m)) / sqrt(m)
    b <- w - (1:m) / m * w[m]
    max(b[5:45]^2 / (u * (1 - u)))
  })
  for (x in c(4, 7, 10)) {
    p <- mean(sims >= x)
    expect_lt(abs(bridge_sup_tail(x, u) - p), 4 * sqrt(p * (1 - p) / 20000))
  }
  # Many splits: the continuous supremum, a little above the discrete one.
  u <- (100:1900) / 2000
  expect_gt(bridge_sup_tail(9, u), bridge_sup_tail(9, u[seq(1, 1801, 10)]))
  expect_equal(bridge_sup_tail(0, u), 1)
})

test_that("the optimal segmentation is the best of all segmentations", {
  set.seed(6)
  mu <- rep(c(0, 1, -0.5), c(5, 4, 5))
  s <- wd_set(lapply(mu, function(m) wd_sample(rnorm(6, m))))
  n <- length(s)
  cost <- function(ends) {
    sum(vapply(seq_len(length(ends) - 1), function(i) {
      part <- s[(ends[i] + 1):ends[i + 1]]
      b <- wd_barycenter(part)
      sum(vapply(part, wd_sq, 1, b))
    }, 1))
  }
  pairs <- utils::combn(n - 1, 2)
  ok <- apply(pairs, 2, function(k) all(diff(c(0, k, n)) >= 2))
  costs <- apply(pairs[, ok], 2, function(k) cost(c(0, k, n)))
  best <- pairs[, ok][, which.min(costs)]
  expect_equal(wd_cpd(s, method = "optimal", changes = 2, min.size = 2,
    nperm = 9)$changes, best)
  # Penalised: every subset of splits, each costing `penalty`.
  penalty <- 0.4
  subsets <- unlist(lapply(0:4, function(k) {
    if (k == 0) return(list(integer()))
    utils::combn(n - 1, k, simplify = FALSE)
  }), recursive = FALSE)
  subsets <- Filter(function(k) all(diff(c(0, k, n)) >= 2), subsets)
  total <- vapply(subsets, function(k) cost(c(0, k, n)) + penalty *
    length(k), 1)
  expect_equal(wd_cpd(s, method = "optimal", penalty = penalty,
    min.size = 2, nperm = 9)$changes, subsets[[which.min(total)]])
})

test_that("changes of location, scale and spread of the objects are found", {
  set.seed(12)
  n <- 120
  cases <- list(
    location = function(t) wd_sample(rnorm(25, if (t > 60) 0.8 else 0)),
    scale = function(t) wd_sample(rnorm(25, 0, if (t > 60) 1.6 else 1)),
    # The same Frechet mean, objects spread more widely after the change.
    spread = function(t) wd_sample(rnorm(25, rnorm(1, 0, if (t > 60) 1.5 else
      0.2)))
  )
  for (kind in names(cases)) {
    s <- wd_set(lapply(seq_len(n), cases[[kind]]))
    set.seed(2)
    cp <- wd_cpd(s)
    expect_true(any(abs(cp$changes - 60) <= 3), label = kind)
    expect_equal(nrow(cp$segments), length(cp$changes) + 1)
  }
  set.seed(3)
  a <- wd_cpd(s, nperm = 49)
  set.seed(3)
  b <- wd_cpd(s, nperm = 49)
  expect_identical(a$tests, b$tests)
  expect_snapshot(print(a))
  expect_s3_class(wd_cpd(s, p.value = "block", nperm = 49), "wd_cpd")
})

test_that("wd_cpd() names the argument at fault", {
  s <- wd_set(lapply(1:10, function(i) wd_sample(rnorm(5, i > 5))))
  expect_error(wd_cpd(s, min.size = 6), "at most half")
  expect_error(wd_cpd(s, method = "optimal", changes = 5, min.size = 2),
    "too many")
  expect_error(wd_cpd(s, method = "seeded", nperm = 10), "must exceed")
  expect_error(wd_cpd(s, p.value = "exact"), "p.value")
  expect_error(wd_cpd(s[1:3]), "at least 4")
  expect_error(wd_cpd(s, exponent = 2), "`exponent` must be below 2")
  expect_error(wd_cpd(s, exponent = 0), "exponent")
})

test_that("permutations through the grid coordinates equal those of the Gram matrix", {
  set.seed(5)
  s <- wd_set(lapply(1:40, function(i) wd_sample(rnorm(8, i > 25))))
  ctx <- list(set = s, distances = QUORVEL:::native_distmat(list(s), 1),
    min.size = 4, statistic = "frechet", p.value = "permutation",
    nperm = 99, block = NULL)
  g <- stretch_gram(ctx, 1L, 40L)
  expect_false(is.null(g$coords))
  expect_equal(tcrossprod(g$coords), g$gram, tolerance = 1e-12)
  stat <- max(scan_statistic(prefix_norms(g$gram), g$to_center, 4,
    "frechet"), na.rm = TRUE)
  set.seed(1)
  by_coords <- cpd_permutation_p(ctx, g, stat)
  g$coords <- NULL
  set.seed(1)
  expect_equal(cpd_permutation_p(ctx, g, stat), by_coords)
})

test_that("the rank statistic is the Wilcoxon scan of the distances", {
  set.seed(14)
  tau <- rep(c(0.2, 1.2), c(30, 30))
  s <- wd_set(lapply(tau, function(v) wd_sample(rnorm(20, rnorm(1, 0, v)))))
  d <- vapply(s, wd_sq, 1, wd_barycenter(s))
  r <- rank(d)
  k <- 1:59
  # The Mann-Whitney form: left rank sum against its mean and variance.
  z <- (cumsum(r)[k] - k * 61 / 2) / sqrt(k * (60 - k) * 61 / 12)
  by_hand <- ifelse(k < 6 | 60 - k < 6, NA, z^2)
  cp <- wd_cpd(s, statistic = "rank", min.size = 6, p.value = "limit")
  expect_equal(cp$path, by_hand, tolerance = 1e-10)
  expect_true(any(abs(cp$changes - 30) <= 3))
})
