test_that("fits and decompositions convert to one row per object or pair", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  withr::local_seed(2)
  fit <- wd_kmeans(regions, 3, weights = "standardize")
  table <- as.data.frame(fit)
  expect_named(table, c("id", "cluster"))
  expect_identical(table$id, regions$region)
  expect_identical(table$cluster, unname(fit$cluster))
  weighted <- wd_kmeans(
    regions, 3, weights = "standardize", object_weights = nobs(regions$depth)
  )
  expect_identical(
    as.data.frame(weighted)$object_weight, unname(nobs(regions$depth))
  )

  fuzzy <- wd_cmeans(regions, 2, weights = "standardize")
  table <- as.data.frame(fuzzy)
  expect_named(table, c("id", "cluster", "membership_1", "membership_2"))
  expect_identical(table$membership_2, unname(fuzzy$membership[, 2]))

  pca <- wd_pca(regions, weights = "standardize", rank = 2)
  table <- as.data.frame(pca)
  expect_named(table, c("id", "PC1", "PC2"))
  expect_identical(table$PC2, unname(pca$scores[, 2]))

  parts <- wd_decompose(regions[1:4, ], weights = "standardize")
  table <- as.data.frame(parts)
  expect_identical(nrow(table), 6L)
  expect_named(
    table, c("object1", "object2", "location", "spread", "shape", "total")
  )
  # Row k is entry k of the dist objects, the pair (i, j) with i > j.
  m <- as.matrix(parts$spread)
  expect_identical(table$spread[3], m[4, 1])
  expect_identical(table[3, c("object1", "object2")], data.frame(
    object1 = regions$region[1], object2 = regions$region[4]
  ), ignore_attr = TRUE)
  squared <- wd_distmat(regions[1:4, ], "standardize", squared = TRUE)
  expect_equal(table$total, c(squared))
})
