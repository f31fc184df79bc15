# Silhouette widths from a `dist`, a block of rows at a time.
silhouette_of <- function(cluster, distances) {
  m <- as.matrix(distances)
  QUORVEL:::silhouette_widths(
    list(cluster), function(rows) m[rows, , drop = FALSE]
  )[[1]]
}

test_that("choosing k reports the fits' sums and their silhouettes", {
  data <- random_clusters(45, 13)
  set.seed(6)
  choice <- wd_choose_k(data, k = c(3, 1, 2, 4), nstart = 2)
  expect_s3_class(choice, "wd_choose_k")
  expect_identical(choice$k, 1:4)
  # The same draws as the runs of wd_kmeans() one after the other, on the
  # matrix that wd_choose_k() shares among them.
  set.seed(6)
  fits <- with_path("matrix", lapply(1:4, function(k) {
    wd_kmeans(data, k, nstart = 2)
  }))
  expect_identical(attr(choice, "fits"), fits)
  expect_identical(
    choice$tot.withinss, vapply(fits, `[[`, numeric(1), "tot.withinss")
  )
  expect_identical(choice$tot.withinss[1], fits[[1]]$totss)
  expect_true(is.na(choice$silhouette[1]))
  distances <- wd_distmat(data, squared = FALSE)
  expect_equal(
    choice$silhouette[-1],
    vapply(fits[-1], function(fit) {
      mean(silhouette_of(fit$cluster, distances))
    }, numeric(1))
  )
  expect_output(print(choice), "tot.withinss silhouette")
  # Without room for the matrix: the same choice from explicit prototypes.
  explicit <- with_path("explicit", with_seed(6, {
    wd_choose_k(data, k = c(3, 1, 2, 4), nstart = 2)
  }))
  expect_identical(
    lapply(attr(explicit, "fits"), `[[`, "cluster"),
    lapply(fits, `[[`, "cluster")
  )
  expect_equal(explicit$tot.withinss, choice$tot.withinss, tolerance = 1e-12)
  expect_equal(explicit$silhouette, choice$silhouette, tolerance = 1e-12)
})

test_that("silhouette widths match the cluster package", {
  skip_if_not_installed("cluster")
  data <- random_clusters(30, 14)
  distances <- wd_distmat(data, squared = FALSE)
  cases <- list(
    list(cluster = rep(1:3, 10), why = "three interleaved clusters"),
    list(cluster = c(1, rep(2, 29)), why = "a cluster of one object"),
    list(cluster = c(4, 4, rep(7, 28)), why = "numbers with gaps")
  )
  for (case in cases) {
    expected <- cluster::silhouette(case$cluster, distances)[, "sil_width"]
    expect_equal(
      silhouette_of(case$cluster, distances),
      expected,
      label = case$why
    )
  }
})

# The points handed to base graphics, one list(x, y) per call of plot.xy.
drawn_points <- function(recorded) {
  calls <- Filter(function(item) {
    identical(item[[2]][[1]]$name, "C_plotXY")
  }, recorded[[1]])
  lapply(calls, function(item) item[[2]][[2]][c("x", "y")])
}

test_that("the plot draws both criteria and marks the widest silhouette", {
  data <- random_clusters(30, 15)
  set.seed(7)
  choice <- wd_choose_k(data, k = 1:4)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  plot(choice)
  drawn <- drawn_points(grDevices::recordPlot())
  best <- which.max(choice$silhouette)
  expect_equal(drawn, list(
    list(x = 1:4, y = choice$tot.withinss),
    list(x = 2:4, y = choice$silhouette[2:4]),
    list(x = best, y = choice$silhouette[best])
  ))
})

test_that("choosing k refuses bad numbers of clusters", {
  data <- random_clusters(10, 16)
  cases <- list(
    list(
      quote(wd_choose_k(data, k = c(2, 11))),
      "`k` must not exceed the number of objects (10); it reaches 11."
    ),
    list(
      quote(wd_choose_k(data, k = c(0, 2))),
      "`k` must be a vector of positive whole numbers."
    ),
    list(
      quote(wd_choose_k(data, nstart = 0)),
      "`nstart` must be a single positive whole number, not 0."
    )
  )
  expect_errors(cases)
})

test_that("k may reach the number of objects, beside the other k", {
  data <- random_clusters(8, 23)
  choice <- with_seed(1, wd_choose_k(data, k = c(2, 8)))
  expect_identical(choice$k, c(2L, 8L))
  expect_identical(choice$tot.withinss[2], 0)
  # Every object alone in its cluster: every width is 0.
  expect_identical(choice$silhouette[2], 0)
  expect_true(is.finite(choice$silhouette[1]))
})
