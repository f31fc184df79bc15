# What users read: every print and summary method, and the messages of the
# checks, with the header naming the function called.

snapshot_data <- function() {
  obs <- data.frame(
    site = rep(c("a", "b", "c", "d"), each = 5),
    temp = c(
      10, 12, 11, 13, 12, 20, 22, 21, 19, 20, 15, 15, 16, 14, 15, 30, 1, 2, 3, 4
    ),
    rain = c(0, 1, 0, 2, 5, 3, 3, 0, 1, 1, 7, 8, 9, 7, 6, 0, 0, 0, 1, 1)
  )
  wd_data(obs, "site", c("temp", "rain"))
}

test_that("distributions, sets and data sets print and summarise", {
  data <- snapshot_data()
  expect_snapshot({
    data$temp[[1]]
    wd_quantile_table(c(0.5, 1), c(1, 2))
    summary(data$temp[[2]])
    data$temp
    unname(data$temp[c(1, NA)])
    summary(data$temp)
    data
    summary(data)
    wd_data(data.frame(id = rep(1:25, each = 2), v = 1:50), "id", "v")
  })
})

test_that("results print and summarise", {
  data <- snapshot_data()
  withr::local_seed(1)
  expect_snapshot({
    wd_kmeans(data, 2, weights = "standardize")
    wd_cmeans(data, 2, weights = "standardize")
    wd_choose_k(data, 1:3, weights = "standardize")
    pca <- wd_pca(data, weights = "standardize")
    pca
    summary(pca)
    wd_decompose(data, weights = "standardize")
    wd_decompose(data$temp[[1]], data$temp[[2]])
  })
})

test_that("checks say what the value was, under the function called", {
  data <- snapshot_data()
  expect_snapshot(error = TRUE, wd_kmeans(data, centers = c(2, 3)))
  expect_snapshot(error = TRUE, wd_kmeans(data, 2, iter.max = 3e9))
  expect_snapshot(error = TRUE, wd_distmat(data, squared = "yes"))
  expect_snapshot(error = TRUE, wd_dist_to_protos(data, data["temp"]))
  expect_snapshot(error = TRUE, wd_sample(c(1, NA, 3)))
  expect_snapshot(error = TRUE, wd_distribution(c(1, 2), c(0.5, 0.9)))
  expect_snapshot(error = TRUE, wd_data(data.frame(id = 1, v = "a"), "id", "v"))
  expect_snapshot(error = TRUE, sort(data$temp))
  expect_snapshot(error = TRUE, data$temp[[9]])
  expect_snapshot(error = TRUE, lapply(list(1, "a"), wd_sample))
})

test_that("warnings carry the package's classes", {
  data <- snapshot_data()
  withr::local_seed(1)
  w <- tryCatch(wd_cmeans(data, 2, iter.max = 1), warning = identity)
  expect_s3_class(w, c("quorvel_warning_convergence", "quorvel_warning"))
  expect_identical(conditionCall(w)[[1]], quote(wd_cmeans))
  m <- tryCatch(wd_data(data.frame(id = 1, v = 2), "id"), message = identity)
  expect_s3_class(m, c("quorvel_message_vars", "quorvel_message"))
})
