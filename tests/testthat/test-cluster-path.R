# The paths the clustering takes, chosen by their cost, and the starts on a
# quantile grid: whichever path, the result is a fixed point of the exact
# iterations, no worse than the clusters of the grid itself.

# Objects of one or two sizes: the union of their supports stays small, so
# that many of them cluster cheaply with explicit prototypes.
sized_clusters <- function(n, seed, sizes = c(8, 12)) {
  with_seed(seed, {
    group <- sample(1:3, n, replace = TRUE)
    obs <- do.call(rbind, lapply(seq_len(n), function(i) {
      size <- sample(sizes, 1)
      data.frame(id = sprintf("s%04d", i), a = rnorm(size, 2 * group[i], 1))
    }))
  })
  suppressMessages(wd_data(obs, "id"))
}

# The exact sum of squares of a partition, from explicit barycenters.
exact_wss <- function(data, cluster) {
  protos <- data[sort(unique(cluster)), ]
  protos$a <- wd_set(lapply(sort(unique(cluster)), function(j) {
    wd_barycenter(data$a[cluster == j])
  }))
  d <- wd_dist_to_protos(data, protos, squared = TRUE)
  sum(d[cbind(seq_along(cluster), match(cluster, sort(unique(cluster))))])
}

test_that("started on the grid, k-means ends at an exact fixed point", {
  data <- random_clusters(60, 21)
  for (path in c("grid", "grid_matrix")) {
    fit <- with_path(path, with_seed(2, wd_kmeans(data, 3)))
    expect_identical(fit$path, path)
    expect_identical(fit$ifault, 0L)
    # No object is nearer another prototype than its own.
    d <- wd_dist_to_protos(data, fit$centers, squared = TRUE)
    expect_identical(unname(max.col(-d, "first")), unname(fit$cluster))
    # The sums are those of the clusters' barycenters.
    own <- d[cbind(seq_len(nrow(d)), fit$cluster)]
    expect_equal(fit$withinss, as.vector(tapply(own, fit$cluster, sum)),
      tolerance = 1e-12
    )
    # No worse than the grid's own clusters from the same first objects.
    start <- with_seed(2, QUORVEL:::first_prototypes(
      3, QUORVEL:::cluster_input(data), 1
    ))[[1]]
    grid <- QUORVEL:::quantile_grid(list(data$a, data$b), c(1, 1))
    on_grid <- stats::kmeans(grid, grid[start, ], iter.max = 100)$cluster
    two <- data
    two_wss <- function(cluster) {
      sum(vapply(c("a", "b"), function(v) {
        s <- two[[v]]
        sum(vapply(unique(cluster), function(j) {
          b <- wd_barycenter(s[cluster == j])
          sum(wd_dist_to_protos(s[cluster == j], wd_set(list(b)),
            squared = TRUE
          ))
        }, numeric(1)))
      }, numeric(1)))
    }
    expect_lte(fit$tot.withinss, two_wss(on_grid) * (1 + 1e-12))
  }
  # The two grid starts reach the same clusters: the same exact iterations
  # from the same grid clusters.
  expect_identical(
    with_path("grid", with_seed(2, wd_kmeans(data, 3)))$cluster,
    with_path("grid_matrix", with_seed(2, wd_kmeans(data, 3)))$cluster
  )
})

test_that("started on the grid, c-means converges to the exact iterations' point", {
  data <- random_clusters(60, 21)
  fits <- lapply(c("grid", "grid_matrix", "matrix"), function(path) {
    with_path(path, with_seed(2, wd_cmeans(data, 3)))
  })
  for (fit in fits) {
    expect_identical(fit$ifault, 0L)
    # The prototypes are those of the memberships, whose memberships are
    # the reported ones to the tolerance.
    expect_lt(max(abs(predict(fit, data) - fit$membership)), 1e-5)
    expect_equal(fit$objective, fits[[3]]$objective, tolerance = 1e-6)
  }
  expect_identical(
    vapply(fits, `[[`, "", "path"), c("grid", "grid_matrix", "matrix")
  )
  # Started closer, the exact iterations are fewer.
  expect_lt(fits[[2]]$iter, fits[[3]]$iter)
})

test_that("the grid's quantiles are those of the distributions", {
  data <- random_clusters(25, 4)
  grid <- QUORVEL:::quantile_grid(list(data$a, data$b), c(4, 1), size = 10)
  probs <- (1:10 - 0.5) / 10
  expected <- cbind(
    quantile(data$a, probs) * sqrt(4 / 10), quantile(data$b, probs) / sqrt(10)
  )
  expect_equal(unname(grid), unname(expected), tolerance = 1e-15)
})

test_that("the path follows the cost", {
  # The matrix for few objects or many starts, prototypes for many objects.
  small <- random_clusters(40, 5)
  expect_identical(with_seed(1, wd_kmeans(small, 3))$path, "grid_matrix")
  expect_identical(with_seed(1, wd_cmeans(small, 2))$path, "grid_matrix")
  expect_identical(
    with_seed(1, wd_cmeans(small, 2, object_weights = seq_len(40)))$path,
    "matrix"
  )
  # Adaptive or object weights keep the matrix as it was, unseeded.
  expect_identical(
    with_seed(1, wd_kmeans(small, 3, adaptive = "global"))$path, "matrix"
  )
  # Many objects take the union grid, started on the quantile grid.
  many <- sized_clusters(3000, 8)
  fit <- with_seed(1, wd_kmeans(many, 3))
  expect_identical(fit$path, "grid_union")
  expect_identical(fit$ifault, 0L)
  # Objects of many sizes make large prototypes: many starts on a few
  # hundred of them take the matrix, one start the prototypes.
  input <- QUORVEL:::cluster_input(random_clusters(300, 2))
  expect_identical(
    QUORVEL:::cluster_path(input, 1, 3, 200, TRUE, FALSE), "grid_matrix"
  )
  expect_identical(
    QUORVEL:::cluster_path(input, 1, 3, 200, TRUE, TRUE), "grid_matrix"
  )
  # Without room for the matrix, the union grid, seeded where it can be
  # (explicit prototypes where adaptive weights change the metric).
  withr::local_options(QUORVEL.available_memory = 1)
  expect_identical(with_seed(1, wd_kmeans(small, 3))$path, "grid_union")
  expect_identical(
    with_seed(1, wd_kmeans(small, 3, adaptive = "global"))$path, "prototypes"
  )
  # The earlier choice, asked for, falls back as it did.
  withr::with_options(list(QUORVEL.cluster_path = "matrix"), {
    expect_identical(with_seed(1, wd_kmeans(small, 3))$path, "prototypes")
    expect_identical(with_seed(1, wd_cmeans(small, 2))$path, "prototypes")
  })
  expect_identical(
    with_seed(1, wd_kmeans(small, 3, object_weights = seq_len(40)))$path,
    "union"
  )
  # The union grid asked for, where adaptive weights rule it out.
  withr::with_options(list(QUORVEL.cluster_path = "grid_union"), {
    expect_identical(
      with_seed(1, wd_kmeans(small, 3, adaptive = "cluster"))$path,
      "prototypes"
    )
  })
})

test_that("the default iterations converge where 20 did not", {
  data <- random_clusters(150, 30, centres = c(0, 1, 2, 3))
  short <- with_path("matrix", with_seed(3, suppressWarnings(
    wd_kmeans(data, 6, iter.max = 20)
  )))
  fit <- with_path("matrix", with_seed(3, wd_kmeans(data, 6)))
  expect_identical(fit$ifault, 0L)
  expect_lte(fit$tot.withinss, short$tot.withinss)
})

test_that("a k-means print lists at most n objects and names the path", {
  data <- random_clusters(45, 13)
  fit <- with_seed(1, wd_kmeans(data, 3))
  out <- capture.output(print(fit))
  expect_lt(length(out), 25)
  expect_match(out, "and 25 more objects", all = FALSE)
  expect_identical(out[3], paste(
    "Iterated on the matrix of squared distances between objects, from the",
    "clusters of a 100-quantile grid."
  ))
  expect_length(grep("o0", capture.output(print(fit, n = 3))), 1)
  # A fit stored before fits recorded their path prints as before.
  fit$path <- NULL
  expect_identical(capture.output(print(fit))[3], "")
  expect_error(print(fit, n = 0), class = "quorvel_error")
})

test_that("wd_cmeans() takes wd_kmeans()'s order, and the earlier one", {
  data <- random_clusters(30, 9)
  named <- with_seed(1, wd_cmeans(data, 2, m = 1.5, weights = c(2, 1)))
  expect_message(
    earlier <- with_seed(1, wd_cmeans(data, 2, 1.5, c(2, 1))),
    class = "quorvel_message_deprecated"
  )
  expect_identical(earlier, named)
  # Every unnamed argument in the earlier places.
  expect_message(
    all_earlier <- with_seed(1, wd_cmeans(data, 2, 1.5, c(2, 1), 50, 1e-4, 2)),
    class = "quorvel_message_deprecated"
  )
  expect_identical(all_earlier, with_seed(1, wd_cmeans(
    data, 2, c(2, 1), 50, 2, m = 1.5, tol = 1e-4
  )))
  # Today's order, as wd_kmeans() takes it, gives no message.
  expect_no_message(today <- with_seed(1, wd_cmeans(data, 2, c(2, 1))))
  expect_identical(today, with_seed(1, wd_cmeans(data, 2, weights = c(2, 1))))
  expect_identical(today$m, 2)
})

test_that("plot() and autoplot() draw a clustering's prototypes", {
  data <- random_clusters(30, 9)
  fit <- with_seed(1, wd_kmeans(data, 3))
  fuzzy <- with_seed(1, wd_cmeans(data, 2))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_identical(plot(fit), fit)
  expect_identical(plot(fuzzy, type = "cdf"), fuzzy)
  of_set <- with_seed(1, wd_kmeans(data$a, 2))
  expect_identical(plot(of_set), of_set)
  grDevices::dev.off()
  skip_if_not_installed("ggplot2")
  g <- ggplot2::autoplot(fit)
  expect_s3_class(g, "ggplot")
  expect_setequal(
    unique(as.character(g$data$colour)),
    sprintf("%d (n = %d)", 1:3, fit$size)
  )
  expect_s3_class(ggplot2::autoplot(fuzzy, type = "cdf"), "ggplot")
})
