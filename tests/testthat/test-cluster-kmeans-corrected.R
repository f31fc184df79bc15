# The exact Lloyd steps after the grid, steered by the grid's corrected
# distances: what they end at must be a fixed point of the plain exact
# steps, whatever the grid suggested on the way.

# Objects of many sizes around overlapping centres, whose grid clusters
# are not yet the exact ones.
overlapping <- function(n, seed) random_clusters(n, seed, c(0, 1.2, 2.5, 4))

# Objects of one to three values among objects of sixty, skewed: their
# grid of quantiles misjudges the few-valued ones, and the grid's clusters
# are not a fixed point of the exact steps.
skewed <- function(n, seed) {
  with_seed(seed, {
    obs <- do.call(rbind, lapply(seq_len(n), function(i) {
      size <- sample(c(1, 2, 3, 60), 1)
      g <- sample(1:3, 1)
      data.frame(
        id = sprintf("o%03d", i), a = rlnorm(size, g / 2, 1),
        b = rexp(size, g)
      )
    }))
  })
  suppressMessages(wd_data(obs, "id", c("a", "b")))
}

# Every distance from the objects to the prototypes of a partition (the
# barycenters of its clusters), with the exported computations.
full_distances <- function(data, cluster) {
  protos <- data[sort(unique(cluster)), ]
  for (v in c("a", "b")) {
    protos[[v]] <- wd_set(lapply(sort(unique(cluster)), function(j) {
      wd_barycenter(data[[v]][cluster == j])
    }))
  }
  wd_dist_to_protos(data, protos, squared = TRUE)
}

test_that("the corrected steps end at a fixed point of the exact ones", {
  cases <- list(
    list(data = skewed(200, 2), k = 4), list(data = skewed(200, 4), k = 4),
    list(data = overlapping(90, 7), k = 3)
  )
  for (case in cases) {
    data <- case$data
    fit <- with_path("grid", with_seed(5, wd_kmeans(data, case$k)))
    expect_identical(fit$path, "grid")
    expect_identical(fit$ifault, 0L)
    d <- full_distances(data, fit$cluster)
    expect_identical(unname(max.col(-d, "first")), unname(fit$cluster))
    own <- d[cbind(seq_len(nrow(d)), fit$cluster)]
    expect_equal(fit$withinss, as.vector(tapply(own, fit$cluster, sum)),
      tolerance = 1e-12
    )
    # No worse than Hartigan-Wong's clusters on the grid, nor than the plain
    # exact iterations from them.
    start <- with_seed(5, QUORVEL:::first_prototypes(
      case$k, QUORVEL:::cluster_input(data), 1
    ))[[1]]
    grid <- QUORVEL:::quantile_grid(list(data$a, data$b), c(1, 1))
    on_grid <- stats::kmeans(grid, grid[start, ], iter.max = 100)$cluster
    d_grid <- full_distances(data, on_grid)
    expect_lte(
      fit$tot.withinss,
      sum(d_grid[cbind(seq_along(on_grid), on_grid)]) * (1 + 1e-12)
    )
  }
})

test_that("a settled partition is checked with bounds as with every distance", {
  data <- overlapping(120, 11)
  input <- QUORVEL:::plain_input(QUORVEL:::cluster_input(data))
  # Clusters by the objects' means, then the exact Lloyd steps from them.
  means <- vapply(data$a, function(x) mean(x$x), 1)
  cluster <- as.integer(cut(rank(means, ties.method = "first"), 3))
  protos <- QUORVEL:::cluster_prototypes(
    QUORVEL:::subset_objects(input$variables, 1:3), input$variables, cluster,
    NULL
  )
  settled <- logical()
  for (i in 1:40) {
    d <- unname(full_distances(data, cluster))
    candidate <- max.col(-d, "first")
    trial <- QUORVEL:::checked_partition(
      candidate, cluster, protos, d, input$variables, NULL, c(1, 1), 3
    )
    after <- unname(full_distances(data, candidate))
    expect_equal(trial$own, after[cbind(1:120, candidate)], tolerance = 1e-12)
    expect_identical(
      trial$settled, identical(max.col(-after, "first"), candidate)
    )
    settled <- c(settled, trial$settled)
    cluster <- candidate
    protos <- trial$protos
    if (trial$settled) break
  }
  # Both answers occur.
  expect_setequal(settled, c(FALSE, TRUE))
})

test_that("the grid's clusters of skewed objects take a corrected step", {
  fit <- with_path("grid", with_seed(5, wd_kmeans(skewed(200, 2), 4)))
  expect_gte(fit$iter, 1L)
})

test_that("the corrected steps take the same path on any number of threads", {
  data <- skewed(200, 4)
  fits <- lapply(c("1", "3"), function(threads) {
    withr::with_envvar(c(QUORVEL_NUM_THREADS = threads), {
      with_path("grid", with_seed(5, wd_kmeans(data, 4)))
    })
  })
  expect_identical(fits[[1]]$cluster, fits[[2]]$cluster)
  expect_identical(fits[[1]]$withinss, fits[[2]]$withinss)
  expect_identical(fits[[1]]$iter, fits[[2]]$iter)
})
