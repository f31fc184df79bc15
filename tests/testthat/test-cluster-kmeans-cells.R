# k-means on the union grid: the iterations on the cells only steer; the
# clusters, prototypes and sums are those of the exact Lloyd iterations.

# The exact sums of squares of a partition, from explicit barycenters, and
# each object's exact nearest prototype among them.
exact_partition <- function(data, cluster, weights = NULL,
                            object_weights = NULL) {
  vars <- names(data)[vapply(data, is_wd_set, logical(1))]
  k <- max(cluster)
  protos <- data[seq_len(k), ]
  for (v in vars) {
    protos[[v]] <- wd_set(lapply(seq_len(k), function(j) {
      wd_barycenter(data[[v]][cluster == j],
        object_weights = object_weights[cluster == j]
      )
    }))
  }
  d <- wd_dist_to_protos(data, protos, weights, squared = TRUE)
  own <- d[cbind(seq_along(cluster), cluster)]
  if (!is.null(object_weights)) own <- own * object_weights
  list(
    withinss = vapply(seq_len(k), function(j) sum(own[cluster == j]), 1),
    nearest = unname(max.col(-d, "first")), protos = protos
  )
}

test_that("k-means on the union grid ends where the exact iterations end", {
  cases <- data.frame(
    n = c(80, 120, 60, 150),
    seed = c(1, 2, 3, 4),
    k = c(3, 4, 2, 5),
    weight_b = c(1, 0.25, 0, 4),
    path = c("grid_union", "union", "grid_union", "union"),
    why = c(
      "from the grid's clusters", "from the drawn objects",
      "a variable of weight zero", "many clusters, unequal weights"
    )
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    data <- random_clusters(case$n, case$seed)
    weights <- c(1, case$weight_b)
    fit <- withr::with_options(list(QUORVEL.cluster_path = case$path), {
      with_seed(case$seed, wd_kmeans(data, case$k, weights = weights))
    })
    expect_identical(fit$path, case$path, label = case$why)
    expect_identical(fit$ifault, 0L, label = case$why)
    # The same clusters as Lloyd's exact iterations from the same start:
    # the drawn objects, or the barycenters of the grid's clusters.
    start <- with_seed(case$seed, QUORVEL:::first_prototypes(
      case$k, QUORVEL:::cluster_input(data), 1
    ))[[1]]
    first <- data[start, ]
    if (case$path == "grid_union") {
      grid <- QUORVEL:::quantile_grid(list(data$a, data$b), weights)
      on_grid <- stats::kmeans(grid, grid[start, ], iter.max = 100)$cluster
      first <- exact_partition(data, unname(on_grid))$protos
    }
    reference <- plain_lloyd(data, first, weights, 100)$cluster
    exact <- exact_partition(data, unname(fit$cluster), weights)
    # A fixed point of the exact iterations, with the exact sums.
    expect_identical(exact$nearest, unname(fit$cluster), label = case$why)
    expect_equal(fit$withinss, exact$withinss, tolerance = 1e-12,
      label = case$why
    )
    for (v in c("a", "b")) {
      expect_identical(
        unclass(fit$centers[[v]]), unclass(exact$protos[[v]]),
        ignore_attr = TRUE, label = paste(case$why, v)
      )
    }
    overall <- wd_set(list(wd_barycenter(data$a)))
    total <- sum(wd_dist_to_protos(data$a, overall, squared = TRUE)) +
      case$weight_b * sum(wd_dist_to_protos(
        data$b, wd_set(list(wd_barycenter(data$b))),
        squared = TRUE
      ))
    expect_equal(fit$totss, total, tolerance = 1e-12, label = case$why)
  }
})

test_that("object weights and given prototypes take the exact steps", {
  data <- random_clusters(90, 6)
  w <- seq(0.2, 4, length.out = 90)
  given <- data[c(3, 40, 70), ]
  # A prototype far from every object: its cluster starts and stays empty.
  far <- data[c(3, 40, 70), ]
  far$a[[3]] <- wd_sample(c(1e3, 1e3 + 1))
  cases <- list(
    weighted = function() wd_kmeans(data, 3, object_weights = w),
    given = function() wd_kmeans(data, given),
    empty = function() suppressWarnings(wd_kmeans(data, far))
  )
  for (name in names(cases)) {
    fit <- withr::with_options(list(QUORVEL.cluster_path = "union"), {
      with_seed(2, cases[[name]]())
    })
    explicit <- with_path("explicit", with_seed(2, cases[[name]]()))
    expect_identical(fit$path, "union", label = name)
    expect_identical(fit$cluster, explicit$cluster, label = name)
    expect_equal(fit$withinss, explicit$withinss, tolerance = 1e-12,
      label = name
    )
    expect_equal(fit$totss, explicit$totss, tolerance = 1e-12, label = name)
    expect_identical(fit$size, explicit$size, label = name)
  }
})

test_that("the exact check decides every nearest prototype, ties included", {
  sets <- list(
    # Objects at 1 lie exactly between prototypes at 0 and 2.
    ties = wd_set(lapply(rep(c(0, 1, 2, 1, 0, 2), 5), function(x) {
      wd_distribution(c(x - 0.5, x + 0.5), c(0.5, 1))
    })),
    level = wd_set(lapply(1:40, function(i) {
      wd_sample(1e6 + rnorm(sample(2:9, 1), (i %% 4) * 1e-3, 1e-3))
    })),
    mixed = random_clusters(60, 11)$a
  )
  for (name in names(sets)) {
    s <- sets[[name]]
    n <- length(s)
    input <- QUORVEL:::plain_input(QUORVEL:::cluster_input(s))
    cells <- QUORVEL:::union_cells(list(s), 1)
    for (seed in 1:3) {
      cluster <- with_seed(seed, sample(rep_len(1:3, n)))
      protos <- QUORVEL:::cluster_prototypes(
        QUORVEL:::start_prototypes(1:3, input$variables), input$variables,
        cluster, NULL, lists = input$lists
      )
      own <- QUORVEL:::own_distances(
        input$variables, protos, cluster, 1, input$lists
      )
      decided <- QUORVEL:::certified_nearest(
        cells, QUORVEL:::cells_of_prototypes(cells, protos), own, cluster,
        integer(), input$variables, protos, 1, input$lists
      )
      exact <- wd_dist_to_protos(s, QUORVEL:::new_wd_set(protos[[1]]),
        squared = TRUE
      )
      expect_identical(decided, unname(max.col(-exact, "first")),
        label = paste(name, seed)
      )
    }
  }
})

test_that("the union grid's results do not depend on the thread count", {
  data <- random_clusters(150, 12)
  fits <- lapply(c("1", "3"), function(threads) {
    withr::with_options(list(QUORVEL.cluster_path = "grid_union"), {
      withr::with_envvar(c(QUORVEL_NUM_THREADS = threads), {
        list(
          with_seed(4, wd_kmeans(data, 4)),
          with_seed(4, wd_kmeans(data, 3, object_weights = seq_len(150))),
          with_seed(4, wd_cmeans(data, 3))
        )
      })
    })
  })
  expect_identical(fits[[1]], fits[[2]])
  expect_identical(
    vapply(fits[[1]], `[[`, "", "path"), c("grid_union", "union", "grid_union")
  )
})

test_that("k-means on the union grid reports running out of iterations", {
  data <- random_clusters(120, 14)
  expect_warning(
    fit <- withr::with_options(list(QUORVEL.cluster_path = "union"), {
      with_seed(3, wd_kmeans(data, 4, iter.max = 1))
    }),
    "did not converge in 1 iteration",
    class = "quorvel_warning"
  )
  expect_identical(fit$ifault, 2L)
  # Still the exact sums of the partition reported.
  exact <- exact_partition(data, unname(fit$cluster))
  expect_equal(fit$withinss, exact$withinss, tolerance = 1e-12)
  expect_output(print(fit), "union grid")
})
