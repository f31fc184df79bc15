binned_rows <- data.frame(
  region = c("s", "n", "n", "s", "n", "s", "n"),
  kind = c("depth", "depth", "depth", "depth", "mag", "mag", "mag"),
  from = c(10, 0, 5, 0, 4, 4, 5),
  to = c(30, 5, 20, 10, 5, 6, 5),
  n = c(2, 6, 3, 5, 4, 3, 1)
)

test_that("binned rows give the histograms of each object and variable", {
  data <- wd_binned(binned_rows, "region", "from", "to", "n", "kind", steps = 4)
  expect_s3_class(data, "wd_data")
  expect_named(data, c("region", "depth", "mag"))
  expect_identical(data$region, c("n", "s"))
  expect_identical(data$depth$s, wd_histogram(c(0, 10, 30), c(5, 2), steps = 4))
  # A gap between bins carries no mass; a bin of no width is a point mass.
  expect_equal(
    wd_quantile(data$depth$n, c(0.5, 0.7)),
    c(wd_quantile(wd_histogram(c(0, 5, 20), c(6, 3), steps = 4), c(0.5, 0.7)))
  )
  expect_identical(utils::tail(data$mag$n$x, 1), 5)
  expect_equal(nobs(data$mag), c(n = 5, s = 3))
  expect_s3_class(wd_distmat(data), "dist")
  expect_equal(dim(wd_bound(data)), c(2, 2))
})

test_that("bad bins are refused with the object named", {
  overlap <- binned_rows
  overlap$to[2] <- 6
  cases <- list(
    list(overlap, "overlapping bins for object \"n\""),
    list(transform(binned_rows, to = ifelse(n == 2, Inf, to)), "open bin"),
    list(transform(binned_rows, n = -n), "`data\\$n` must be non-negative"),
    list(transform(binned_rows, n = ifelse(region == "s", 0, n)),
      "has no counts of \"depth\" for object \"s\"")
  )
  for (case in cases) {
    expect_error(
      wd_binned(case[[1]], "region", "from", "to", "n", "kind"), case[[2]],
      class = "quorvel_error"
    )
  }
  expect_error(
    wd_binned(binned_rows, "region", "from", "to", "count"),
    "`count` names a column that `data` does not have",
    class = "quorvel_error"
  )
})

test_that("no variable takes the place of an id", {
  renamed <- binned_rows[binned_rows$kind == "depth", ]
  names(renamed)[1] <- "value"
  cases <- list(
    list(
      transform(binned_rows, kind = ifelse(kind == "mag", "region", kind)),
      "region", "kind",
      paste(
        "`variable` must not give a variable the name of an id column;",
        "column \"kind\" holds \"region\"."
      )
    ),
    list(
      renamed, "value", NULL,
      "`id` must not name a column \"value\" when `variable` is NULL"
    ),
    list(
      binned_rows, c("region", "kind"), "kind",
      "`variable` must not be an id column; it is \"kind\"."
    )
  )
  for (case in cases) {
    expect_error(
      wd_binned(case[[1]], case[[2]], "from", "to", "n", case[[3]]),
      case[[4]], fixed = TRUE, class = "quorvel_error"
    )
  }
  # A variable named after a column that is not an id is fine.
  data <- wd_binned(transform(binned_rows, kind = ifelse(kind == "mag", "n",
    kind)), "region", "from", "to", "n", "kind")
  expect_named(data, c("region", "depth", "n"))
})
