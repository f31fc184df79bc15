# Objects that all step at the same cumulative probabilities (samples of one
# size) cluster on their exact coordinates: the results must be those of the
# exact iterations, checked against the exported distances and barycenters.

# Samples of `size` values around three centres, in two variables.
equal_samples <- function(n, seed, size = 10) {
  with_seed(seed, {
    group <- sample(1:3, n, replace = TRUE)
    suppressMessages(wd_data(data.frame(
      id = sprintf("e%03d", rep(seq_len(n), each = size)),
      a = rnorm(n * size, rep(2 * group, each = size), 1),
      b = rexp(n * size, rep(1 / group, each = size))
    ), "id"))
  })
}

test_that("only objects on one grid of cumulative probabilities share it", {
  input <- QUORVEL:::cluster_input(equal_samples(20, 1))
  expect_true(QUORVEL:::shares_grid(input$variables))
  # One object of another size, or with a tie, breaks the grid.
  for (other in list(c(1, 2), c(1, 1, 2))) {
    data <- equal_samples(20, 1, size = 3)
    data$a[[5]] <- wd_sample(other)
    expect_false(QUORVEL:::shares_grid(QUORVEL:::cluster_input(data)$variables))
  }
  # The coordinates give the weighted squared distances.
  data <- equal_samples(12, 2)
  grid <- QUORVEL:::shared_grid(
    QUORVEL:::cluster_input(data)$variables, c(2, 0.5)
  )
  expect_equal(
    unname(as.matrix(stats::dist(grid))^2),
    unname(as.matrix(wd_distmat(data, weights = c(2, 0.5), squared = TRUE))),
    tolerance = 1e-12
  )
})

test_that("k-means on a shared grid ends at the exact fixed point", {
  data <- equal_samples(90, 3)
  for (weights in list(NULL, c(1, 4))) {
    fit <- with_seed(4, wd_kmeans(data, 3, weights = weights))
    expect_identical(fit$path, "shared_grid")
    expect_identical(fit$ifault, 0L)
    # The prototypes are the clusters' barycenters.
    for (j in 1:3) {
      expect_lt(wd_sq(
        fit$centers$a[[j]], wd_barycenter(data$a[fit$cluster == j])
      ), 1e-20)
    }
    # No object is nearer another prototype, and the sums are the exact
    # distances to them.
    d <- wd_dist_to_protos(data, fit$centers, weights, squared = TRUE)
    expect_identical(unname(max.col(-d, "first")), unname(fit$cluster))
    own <- d[cbind(seq_len(nrow(d)), fit$cluster)]
    expect_equal(fit$withinss, as.vector(tapply(own, fit$cluster, sum)),
      tolerance = 1e-12
    )
    overall <- data[1, ]
    overall$a <- wd_set(list(wd_barycenter(data$a)))
    overall$b <- wd_set(list(wd_barycenter(data$b)))
    expect_equal(
      fit$totss, sum(wd_dist_to_protos(data, overall, weights, squared = TRUE)),
      tolerance = 1e-12
    )
    # The exact iterations from the same objects reach no lower sum.
    plain <- with_path("matrix", with_seed(4, wd_kmeans(data, 3, weights = weights)))
    expect_lte(fit$tot.withinss, plain$tot.withinss * (1 + 1e-12))
  }
  # The other paths stay available.
  expect_identical(
    with_path("matrix", with_seed(4, wd_kmeans(data, 3)))$path, "matrix"
  )
  expect_match(capture.output(print(fit)), "common grid", all = FALSE)
})

test_that("c-means on a shared grid ends at the exact fixed point", {
  data <- equal_samples(80, 5)
  fit <- with_seed(6, wd_cmeans(data, 3, weights = c(1, 2)))
  expect_identical(fit$path, "shared_grid")
  expect_identical(fit$ifault, 0L)
  # The prototypes are the barycenters of the memberships, whose
  # memberships are the reported ones to the tolerance.
  mass <- fit$membership^2
  for (j in 1:3) {
    expect_lt(wd_sq(
      fit$centers$b[[j]], wd_barycenter(data$b, object_weights = mass[, j])
    ), 1e-20)
  }
  expect_lt(max(abs(predict(fit, data) - fit$membership)), 1e-5)
  d <- wd_dist_to_protos(data, fit$centers, c(1, 2), squared = TRUE)
  expect_equal(fit$objective, sum(mass * d), tolerance = 1e-12)
  expect_equal(fit$totss, fit$objective + fit$betweenss, tolerance = 1e-12)
  plain <- with_path("matrix", with_seed(6, wd_cmeans(data, 3, weights = c(1, 2))))
  expect_equal(fit$objective, plain$objective, tolerance = 1e-6)
})

test_that("shared grids give the same fits on any number of threads", {
  data <- equal_samples(60, 7)
  fits <- lapply(c(1, 3), function(threads) {
    withr::local_options(QUORVEL.threads = threads)
    list(
      with_seed(1, wd_kmeans(data, 3)), with_seed(1, wd_cmeans(data, 2))
    )
  })
  expect_identical(fits[[1]], fits[[2]])
})
