test_that("distinct objects get distinct labels", {
  t0 <- as.POSIXct("2024-05-01 12:00:00", tz = "UTC")
  cases <- list(
    list(
      obs = data.frame(id = c(0.3, 0.1 + 0.2), v = 1:2), id = "id",
      labels = c("0.3", "0.30000000000000004")
    ),
    list(
      obs = data.frame(t = t0 + c(0, 0.4, 0.4), v = 1:3), id = "t",
      labels = c("2024-05-01 12:00:00", "2024-05-01 12:00:00.4")
    ),
    list(
      obs = data.frame(a = c("x.y", "x"), b = c("z", "y.z"), v = 1:2),
      id = c("a", "b"), labels = c("x_y.z", "x.y_z")
    ),
    list(
      obs = expand.grid(conc = c(1, 1.1), time = c(1.5, 5), v = 1),
      id = c("conc", "time"), labels = c("1_1.5", "1_5", "1.1_1.5", "1.1_5")
    ),
    # Labels that "." keeps apart stay as they were.
    list(
      obs = data.frame(a = c("p", "q"), b = c(1.5, 2), v = 1:2),
      id = c("a", "b"), labels = c("p.1.5", "q.2")
    )
  )
  for (case in cases) {
    data <- wd_data(case$obs, case$id, "v")
    expect_identical(row.names(data), case$labels)
    # Every computation reads the same labels.
    if (nrow(data) > 1) {
      expect_identical(labels(wd_distmat(data)), case$labels)
    }
    expect_identical(rownames(wd_dist_to_protos(data, data[1, ])), case$labels)
  }
})

test_that("values that no text tells apart are refused by wd_data()", {
  # Two instants of the hour New York lives twice, shown alike without
  # their offsets.
  t <- as.POSIXct(
    c(1699160400, 1699164000),
    origin = "1970-01-01", tz = "America/New_York"
  )
  skip_if(format(t[1]) != format(t[2]), "this system shows the offsets")
  expect_errors(list(list(
    quote(wd_data(data.frame(t = t, v = 1:2), "t", "v")),
    "`id` column \"t\" has distinct values that read alike as labels"
  )))
})
