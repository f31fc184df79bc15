test_that("a resolution too large for the memory is refused before its tiles", {
  d <- data.frame(id = rep(1:2, each = 5), v = c(1:5, 3:7))
  old <- options(QUORVEL.available_memory = 2^24)
  on.exit(options(old))
  expect_error(
    wd_data(d, id = "id", vars = "v", resolution = 1e7),
    paste(
      "`resolution` is too large: the tiles of a resolution of 10,000,000",
      "need 274.7 MiB of memory, and only 16.0 MiB is available. Use a",
      "smaller `resolution`; above the largest object's size (5",
      "observations) it summarises nothing, and reading without",
      "`resolution` gives the same distributions exactly."
    ),
    fixed = TRUE, class = "quorvel_error_memory"
  )
  # As the message says: a resolution above every object's size gives the
  # exact distributions.
  fine <- wd_data(d, id = "id", vars = "v", resolution = 1000)
  exact <- wd_data(d, id = "id", vars = "v")
  for (i in 1:2) {
    expect_identical(fine$v[[i]]$x, exact$v[[i]]$x)
    expect_identical(fine$v[[i]]$cdf, exact$v[[i]]$cdf)
  }
})
