objects <- random_objects(7, seed = 11)

test_that("the decomposition matches means, sds and inner products", {
  set.seed(3)
  skewed <- wd_sample(c(0, 0, 1, 7), weights = c(1, 2, 1, .5))
  cases <- list(
    list(a = skewed, b = wd_sample(c(2, 3, 5)), why = "different shapes"),
    list(
      a = skewed, b = wd_distribution(3 * skewed$x + 1e3, skewed$cdf),
      why = "same shape up to location and scale: no shape part"
    ),
    list(a = wd_distribution(4, 1), b = skewed, why = "a point mass"),
    list(
      a = wd_distribution(4, 1), b = wd_distribution(-2, 1),
      why = "two point masses"
    ),
    list(a = skewed, b = skewed, why = "identical"),
    list(
      a = objects$depth[[1]], b = objects$depth[[2]],
      why = "large means, uneven weights"
    )
  )
  for (case in cases) {
    a <- case$a
    b <- case$b
    grid <- union_grid(list(a, b))
    sa <- plain_sd(a)
    sb <- plain_sd(b)
    rho <- grid_dot(
      step_values(a, grid) - plain_mean(a),
      step_values(b, grid) - plain_mean(b), grid
    ) / (sa * sb)
    expected <- c(
      location = (plain_mean(a) - plain_mean(b))^2, spread = (sa - sb)^2,
      shape = if (sa > 0 && sb > 0) 2 * sa * sb * (1 - rho) else 0
    )
    parts <- wd_decompose(a, b)
    scale <- max(wd_sq(a, b), 1)
    expect_equal(parts, expected, tolerance = 1e-9 * scale, label = case$why)
    expect_equal(sum(parts), wd_sq(a, b), tolerance = 1e-12 * scale)
    expect_true(all(parts >= 0), label = case$why)
  }
  expect_identical(
    wd_decompose(wd_distribution(4, 1), skewed)[["shape"]], 0
  )
})

test_that("the parts of a data set add up to its squared distances", {
  w <- c(depth = 1e-3, mag = 2)
  dec <- wd_decompose(objects, weights = w)
  expect_s3_class(dec, "wd_decomposition")
  expect_named(dec, c("location", "spread", "shape"))
  expect_identical(labels(dec$shape), row.names(objects))
  total <- wd_distmat(objects, weights = w, squared = TRUE)
  expect_equal(
    as.vector(dec$location + dec$spread + dec$shape), as.vector(total),
    tolerance = 1e-12
  )
  # Each pair, each part, against the two-distribution form.
  pair <- wd_decompose(objects$depth[[3]], objects$depth[[5]]) * w[["depth"]] +
    wd_decompose(objects$mag[[3]], objects$mag[[5]]) * w[["mag"]]
  expect_equal(
    vapply(dec, function(d) as.matrix(d)[3, 5], numeric(1)), pair,
    tolerance = 1e-12
  )
  expect_output(print(dec), "location")
})

test_that("the Fréchet variance is the mean squared distance to the centre", {
  for (object_weights in list(NULL, c(5, 1, 1, 0, 2, 1, 3))) {
    s <- objects$depth
    center <- wd_barycenter(s, object_weights = object_weights)
    sq <- vapply(unclass(s), wd_sq, numeric(1), b = center)
    w <- if (is.null(object_weights)) rep(1, 7) else object_weights
    expected <- sum(w * sq) / sum(w)
    expect_equal(wd_var(s, object_weights = object_weights), expected)
    # The barycenter is the minimiser: no object is a better centre.
    for (i in 1:7) {
      other <- vapply(unclass(s), wd_sq, numeric(1), b = s[[i]])
      expect_lte(expected, sum(w * other) / sum(w))
    }
  }
  total <- wd_var(objects, weights = c(1e-3, 2))
  parts <- attr(total, "parts")
  expect_named(parts, c("depth", "mag"))
  expect_equal(parts, c(
    depth = 1e-3 * wd_var(objects$depth), mag = 2 * wd_var(objects$mag)
  ))
  expect_equal(as.vector(total), sum(parts))
  set.seed(1)
  fit <- wd_kmeans(objects, centers = 2, weights = c(1e-3, 2))
  expect_equal(7 * as.vector(total), fit$totss)
  expect_identical(wd_var(objects$mag[c(2, 2)]), 0)
})

test_that("the covariance of variables is the mean centred inner product", {
  # Plain R: every variable's quantile functions less their pointwise mean.
  centred <- lapply(c("depth", "mag"), function(v) {
    ds <- unclass(objects[[v]])
    grid <- union_grid(ds)
    values <- vapply(ds, step_values, numeric(length(grid)), grid = grid)
    list(grid = grid, values = values - rowMeans(values), ds = ds)
  })
  grid <- union_grid(c(centred[[1]]$ds, centred[[2]]$ds))
  on_grid <- lapply(centred, function(cv) {
    # The residual of each object, read on the common grid.
    vapply(seq_len(7), function(i) {
      step_values(list(x = cv$values[, i], cdf = cv$grid), grid)
    }, numeric(length(grid)))
  })
  cross <- mean(vapply(seq_len(7), function(i) {
    grid_dot(on_grid[[1]][, i], on_grid[[2]][, i], grid)
  }, numeric(1)))
  cov <- wd_cov(objects)
  expect_identical(dimnames(cov), list(c("depth", "mag"), c("depth", "mag")))
  expect_equal(cov[1, 2], cross, tolerance = 1e-9)
  expect_identical(cov[1, 2], cov[2, 1])
  expect_equal(diag(cov), c(
    depth = wd_var(objects$depth), mag = wd_var(objects$mag)
  ))
  cor <- wd_cor(objects)
  expect_equal(cor[1, 2], cov[1, 2] / sqrt(cov[1, 1] * cov[2, 2]))

  # A variable that is an increasing affine map of another correlates 1;
  # one that does not vary has no correlation.
  objects$twice <- wd_set(lapply(unclass(objects$depth), function(d) {
    wd_distribution(2 * d$x + 3, d$cdf)
  }))
  objects$flat <- wd_set(rep(list(wd_distribution(1, 1)), 7))
  cor <- wd_cor(objects)
  expect_equal(cor["depth", "twice"], 1)
  expect_true(all(is.na(cor["flat", c("depth", "mag", "twice")])))
  expect_true(all(abs(cor[1:3, 1:3]) <= 1))
  expect_equal(
    wd_cov(objects, object_weights = c(1, 1, 1, 1, 1, 1, 0))[1:2, 1:2],
    wd_cov(objects[1:6, ])[1:2, 1:2]
  )
})

test_that("statistics refuse bad input", {
  a <- objects$mag[[1]]
  cases <- list(
    list(
      quote(wd_decompose(a, 1)),
      "`y` must be a <wd_distribution>, not 1."
    ),
    list(
      quote(wd_decompose(a, a, weights = 2)),
      "`weights` weighs the variables of a set or data set; leave it NULL for two distributions."
    ),
    list(
      quote(wd_decompose(objects, y = a)),
      "`y` must be NULL unless `x` is a single distribution"
    ),
    list(
      quote(wd_var(wd_set())), "`x` must hold at least one object."
    ),
    list(
      quote(wd_decompose(wd_set())), "`x` must hold at least one object."
    ),
    list(
      quote(wd_var(objects, object_weights = 1:3)),
      "`object_weights` must have one value per object (7); it has 3."
    ),
    list(
      quote(wd_cov(objects, object_weights = rep(0, 7))),
      "`object_weights` must not be all zero."
    ),
    list(
      quote(wd_cov(list(1))),
      "`x` must be a data frame of distribution-valued columns"
    )
  )
  expect_errors(cases)
})

test_that("wide distributions that differ little lose nothing to cancellation", {
  # Eight objects: one wide shape moved by 0 to 7; the variable twice.
  # Every value is a whole number, so the data are exact at every ratio of
  # spread to difference.
  for (ratio in c(1e4, 1e7)) {
    shape <- ratio * c(-4, -1, 0, 2, 5)
    shifts <- c(0, 3, 1, 7, 2, 6, 4, 5)
    s <- wd_set(lapply(shifts, function(b) wd_sample(shape + b)))
    data <- data.frame(id = letters[1:8])
    data$u <- s
    data$v <- s
    label <- paste("ratio", ratio)
    spread <- mean((shifts - mean(shifts))^2)
    cov <- wd_cov(data)
    expect_equal(unname(cov), matrix(spread, 2, 2), tolerance = 1e-12,
      label = label)
    expect_equal(unname(wd_cor(data)), matrix(1, 2, 2), tolerance = 1e-12,
      label = label)
    fit <- wd_pca(data)
    expect_identical(ncol(fit$scores), 1L, label = label)
    expect_equal(sum(fit$share), 1, tolerance = 1e-12, label = label)
    expect_equal(abs(unname(fit$scores[, 1])),
      sqrt(2) * abs(shifts - mean(shifts)), tolerance = 1e-12, label = label)
    expect_equal(predict(fit, data), fit$scores, tolerance = 1e-12,
      label = label)
  }
})

test_that("a variable without spread is one, whatever its sample sizes", {
  data <- random_objects(6, seed = 2)
  # The same quantile function from samples of different sizes, and from
  # a distribution that repeats its value.
  data$flat <- wd_set(lapply(1:6, function(i) wd_sample(rep(0.1, i))))
  data$repeated <- wd_set(c(
    list(wd_distribution(c(0.3, 0.3), c(1 / 3, 1))),
    lapply(2:6, function(i) wd_distribution(0.3, 1))
  ))
  for (v in c("flat", "repeated")) {
    expect_identical(wd_var(data[[v]]), 0, label = v)
    expect_error(
      wd_weights(data[c("id", "depth", v)], "standardize"),
      sprintf("\"%s\" has a Fr\u00e9chet variance of 0", v),
      class = "quorvel_error"
    )
  }
  cor <- wd_cor(data)
  expect_true(all(is.na(cor[c("flat", "repeated"), c("depth", "mag")])))
  expect_identical(
    ncol(wd_pca(data, weights = c(1e-4, 1, 1, 1), rank = NULL)$scores),
    ncol(wd_pca(data[c("id", "depth", "mag")], weights = c(1e-4, 1),
      rank = NULL)$scores)
  )
})

test_that("extreme scales are rescaled exactly or refused", {
  data <- random_objects(6, seed = 12)
  scaled <- function(k) {
    out <- data
    for (v in c("depth", "mag")) {
      out[[v]] <- wd_set(lapply(unclass(data[[v]]), function(d) {
        wd_distribution(d$x * 2^k, d$cdf)
      }))
    }
    out
  }
  # About 1e154, where squares overflow, and 1e-200, where they underflow.
  for (k in c(512, -664)) {
    x <- scaled(k)
    label <- paste("2 ^", k)
    expect_equal(
      as.vector(wd_distmat(x)), as.vector(wd_distmat(data)) * 2^k,
      tolerance = 1e-14, label = label
    )
    expect_equal(
      wd_dist_to_protos(x, x[1:2, ]), wd_dist_to_protos(data, data[1:2, ]) * 2^k,
      tolerance = 1e-14, label = label
    )
    expect_equal(wd_cor(x), wd_cor(data), tolerance = 1e-14, label = label)
    expect_error(wd_distmat(x, squared = TRUE), "beyond double precision",
      class = "quorvel_error", label = label)
    expect_error(wd_dist_to_protos(x, x, squared = TRUE),
      "beyond double precision", class = "quorvel_error", label = label)
    for (call in list(
      quote(wd_var(x)), quote(wd_cov(x)), quote(wd_pca(x)),
      quote(wd_weights(x, "standardize"))
    )) {
      expect_error(eval(call), "beyond double precision",
        class = "quorvel_error", label = paste(deparse(call), label))
    }
  }
  # Within range after all: the squares are computed rescaled.
  x <- scaled(400)
  expect_equal(wd_var(x$depth), wd_var(data$depth) * 2^800, tolerance = 1e-14)
  expect_equal(wd_cov(x), wd_cov(data) * 2^800, tolerance = 1e-12)
})
