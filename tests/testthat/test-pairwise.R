test_that("row blocks give the products and columns of the whole matrix", {
  data <- random_clusters(37, 21)
  d <- native_distmat(Filter(is_wd_set, data), c(1, 1))
  mass <- with_seed(2, matrix(runif(37 * 3), 37))
  # 16 rows, the least; 18, which leaves a block of one row; one block.
  for (rows in c(16, 18, 37)) {
    blocks <- row_blocks(d, rows)
    for (k in c(1, 3)) {
      expect_identical(
        pairwise_sums(list(blocks), mass[, seq_len(k), drop = FALSE]),
        pairwise_sums(list(d), mass[, seq_len(k), drop = FALSE]),
        label = sprintf("%d rows, %d columns", rows, k)
      )
    }
    index <- c(37L, 1L, 17L, 19L, 17L)
    expect_identical(pairwise_columns(blocks, index), d[, index])
  }
})

test_that("c-means from row blocks is c-means from the whole matrix", {
  # 600 objects make two blocks; memory for the matrix once but not twice
  # keeps it whole.
  data <- random_clusters(600, 4)
  matrix_bytes <- 8 * 600^2
  fits <- lapply(c(3, 1.5) * matrix_bytes, function(memory) {
    withr::with_options(
      list(QUORVEL.available_memory = memory),
      with_seed(7, wd_cmeans(data, 3, nstart = 2))
    )
  })
  expect_identical(fits[[1]], fits[[2]])
})
