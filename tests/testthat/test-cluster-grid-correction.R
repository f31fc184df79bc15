# The fuzzy iterations steered by the grid: they must end where the exact
# iterations do, never above the exact objective of the grid's memberships.

test_that("corrected c-means ends at the exact fixed point, below the grid's", {
  data <- random_clusters(120, 31)
  input <- QUORVEL:::cluster_input(data)
  for (m in c(1.5, 2)) {
    fit <- with_path("grid", with_seed(3, wd_cmeans(data, 3, m = m)))
    expect_identical(fit$path, "grid")
    expect_identical(fit$ifault, 0L)
    expect_lt(max(abs(predict(fit, data) - fit$membership)), 1e-5)
    # The objective is that of the reported memberships' barycenters.
    mass <- fit$membership^m
    d <- wd_dist_to_protos(data, fit$centers, squared = TRUE)
    expect_equal(fit$objective, sum(mass * d), tolerance = 1e-12)
    # The grid's own memberships from the same first objects, measured
    # exactly, are no better.
    start <- with_seed(3, QUORVEL:::first_prototypes(3, input, 1))[[1]]
    grid <- QUORVEL:::quantile_grid(input$variables, c(1, 1))
    u <- QUORVEL:::grid_cmeans_memberships(grid, grid[start, ], m, 300, 1e-6)
    protos <- QUORVEL:::fuzzy_prototypes(
      QUORVEL:::start_prototypes(start, input$variables), input$variables,
      u, m, NULL
    )
    on_grid <- sum(u^m * QUORVEL:::assignment_distances(
      input$variables, protos, c(1, 1)
    ))
    expect_lte(fit$objective, on_grid)
    # The plain exact iterations from the same memberships reach the same
    # point.
    plain <- with_path("matrix", with_seed(3, wd_cmeans(data, 3, m = m)))
    expect_equal(fit$objective, plain$objective, tolerance = 1e-6)
    expect_lt(max(abs(fit$membership - plain$membership)), 1e-4)
  }
})

test_that("the grid's corrected fixed point is the plain iterations' one", {
  data <- random_clusters(60, 8)
  grid <- QUORVEL:::quantile_grid(
    QUORVEL:::cluster_input(data)$variables, c(1, 1)
  )
  norms <- rowSums(grid^2)
  u <- QUORVEL:::memberships(
    QUORVEL:::grid_fuzzy_distances(grid, norms, diag(60)[, 1:3], 2), 2
  )
  plain <- u
  for (i in 1:2000) {
    plain <- QUORVEL:::memberships(
      QUORVEL:::grid_fuzzy_distances(grid, norms, plain, 2), 2
    )
  }
  fast <- QUORVEL:::grid_fuzzy_fixed_point(grid, norms, u, 2, 2000, 1e-12, 0)
  expect_equal(fast, plain, tolerance = 1e-9)
  # A correction shifts the distances it settles on.
  shift <- matrix(c(0, 5, 0), 60, 3, byrow = TRUE)
  shifted <- QUORVEL:::grid_fuzzy_fixed_point(
    grid, norms, u, 2, 2000, 1e-12, shift
  )
  expect_lt(mean(shifted[, 2]), mean(fast[, 2]))
})

test_that("corrected c-means gives the same fit on any number of threads", {
  data <- random_clusters(70, 12)
  fits <- lapply(c(1, 3), function(threads) {
    withr::local_options(QUORVEL.threads = threads)
    with_path("grid", with_seed(2, wd_cmeans(data, 3)))
  })
  expect_identical(fits[[1]], fits[[2]])
})
