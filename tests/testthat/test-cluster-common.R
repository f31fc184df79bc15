two_groups <- function() {
  obs <- data.frame(
    id = rep(sprintf("o%02d", 1:8), each = 5),
    v = c(outer(0:4, c(0, .2, .1, .3, 10, 10.2, 10.1, 10.3), `+`)),
    w = c(outer(0:4 / 10, c(1, 1, 1, 1, 5, 5, 5, 5), `*`))
  )
  wd_data(obs, "id", c("v", "w"))
}

test_that("k-means finds separated groups with barycenters as prototypes", {
  data <- two_groups()
  set.seed(2)
  fit <- wd_kmeans(data, centers = 2, nstart = 3)
  expect_s3_class(fit, "wd_kmeans")
  expect_identical(names(fit$cluster), row.names(data))
  expect_identical(unname(fit$cluster[1:4] == fit$cluster[1]), rep(TRUE, 4))
  expect_true(all(fit$cluster[5:8] != fit$cluster[1]))
  expect_identical(sort(fit$size), c(4L, 4L))
  first <- fit$cluster[[1]]
  expect_identical(
    fit$centers$v[[first]], wd_barycenter(data$v[fit$cluster == first])
  )
  d <- wd_dist_to_protos(data, fit$centers, squared = TRUE)
  expect_equal(fit$tot.withinss, sum(d[cbind(1:8, fit$cluster)]))
  expect_equal(fit$betweenss + fit$tot.withinss, fit$totss)
  expect_identical(fit$ifault, 0L)
  expect_output(print(fit), "2 clusters of sizes 4, 4")

  # Given prototypes: one step from objects 1 and 8 already separates them.
  given <- wd_kmeans(data, centers = data[c(1, 8), ])
  expect_identical(unname(given$cluster), rep(1:2, each = 4))
  # A lone set clusters too.
  expect_identical(
    unname(wd_kmeans(data$v, centers = data$v[c(1, 8)])$cluster),
    rep(1:2, each = 4)
  )
})

test_that("k-means refuses bad arguments", {
  data <- two_groups()
  cases <- list(
    list(
      quote(wd_kmeans(data, centers = 9)),
      "`centers` must not exceed the number of objects (8); it is 9."
    ),
    list(
      quote(wd_kmeans(data, centers = 0)),
      "`centers` must be a single positive whole number, not "
    ),
    list(
      quote(wd_kmeans(data, centers = data["v"])),
      "`centers` must have the distribution-valued columns of `data`; it lacks \"w\"."
    ),
    list(
      quote(wd_kmeans(data, centers = 2, iter.max = NA)),
      "`iter.max` must be a single positive whole number, not "
    ),
    list(
      quote(wd_kmeans(data, centers = 2, nstart = 1.5)),
      "`nstart` must be a single positive whole number, not "
    ),
    list(
      quote(wd_kmeans(data, centers = 2, weights = -1:0)),
      "`weights` must be non-negative"
    )
  )
  expect_errors(cases)
})
