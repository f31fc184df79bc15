test_that("each step function is its starting row and its support points", {
  data <- plot_fixture()
  s <- wd_set(
    p = wd_distribution(c(0, 1, 1.5), c(0, 0.4, 1)),
    q = wd_sample(c(2, 2, 9))
  )
  cases <- list(
    list(
      input = quote(wd_long(s[[2]])), ids = "1", variables = "s", rows = 3
    ),
    list(
      input = quote(wd_long(s)), ids = c("p", "q"), variables = "s", rows = 7
    ),
    list(
      input = quote(wd_long(unname(s))), ids = c("1", "2"),
      variables = NA_character_, rows = 7
    ),
    list(
      input = quote(wd_long(data$temp[2:3])), ids = c("b", "c"),
      variables = "temp", rows = 7
    ),
    list(
      input = quote(wd_long(data[["rain"]])), ids = c("a", "b", "c"),
      variables = "rain", rows = 9
    ),
    list(
      input = quote(wd_long(data)), ids = c("a", "b", "c"),
      variables = c("temp", "rain"), rows = 9 + 9
    ),
    list(
      input = quote(wd_long(data[0, ])), ids = character(),
      variables = character(), rows = 0
    )
  )
  for (case in cases) {
    long <- eval(case$input)
    label <- deparse(case$input)
    # A data set's id column follows the labels.
    id_columns <- if (is.data.frame(eval(case$input[[2]]))) "site"
    expect_named(long, c("id", id_columns, "variable", "x", "cdf", "mass"))
    expect_identical(nrow(long), as.integer(case$rows), label = label)
    expect_identical(unique(long$id), case$ids, label = label)
    expect_identical(unique(long$variable), case$variables, label = label)
    # Every distribution opens at its smallest value with nothing below it,
    # and its rows rebuild it exactly.
    pieces <- split(long, list(long$variable, long$id), drop = TRUE)
    for (piece in pieces) {
      expect_identical(piece$cdf[1], 0)
      expect_identical(piece$mass[1], 0)
      expect_identical(piece$x[1], piece$x[2])
      rebuilt <- wd_distribution(piece$x[-1], piece$cdf[-1])
      expect_identical(diff(c(0, rebuilt$cdf)), piece$mass[-1])
    }
  }
  long <- wd_long(data)
  temp_b <- long[long$variable == "temp" & long$id == "b", ]
  expect_identical(temp_b$x, c(1, 1, 2, 3))
  expect_identical(temp_b$cdf, c(0, 0.25, 0.75, 1))
})

test_that("the id columns come along with their types", {
  obs <- data.frame(
    day = as.Date("2024-01-01") + c(0, 0, 1), x = c("u", "u", "v"),
    v = c(1, 2, 3)
  )
  long <- wd_long(wd_data(obs, c("day", "x"), "v"))
  expect_named(long, c("id", "day", "x_id", "variable", "x", "cdf", "mass"))
  expect_identical(long$day, as.Date("2024-01-01") + c(0, 0, 0, 1, 1))
  expect_identical(long$x_id, c("u", "u", "u", "v", "v"))
  expect_identical(long$id[1], "2024-01-01.u")
})

test_that("objects sharing a name keep their own rows, in set order", {
  s <- wd_set(a = wd_sample(5), b = wd_sample(c(1, 2)), a = wd_sample(0))
  long <- wd_long(s)
  expect_identical(long$id, c("a", "a", "b", "b", "b", "a", "a"))
  expect_identical(long$x, c(5, 5, 1, 1, 2, 0, 0))
})

test_that("write.csv writes readable rows that read back as the table", {
  long <- wd_long(plot_fixture())
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  utils::write.csv(long, path, row.names = FALSE)
  lines <- readLines(path)
  expect_identical(
    lines[1], "\"id\",\"site\",\"variable\",\"x\",\"cdf\",\"mass\""
  )
  expect_identical(lines[2], "\"a\",\"a\",\"temp\",10,0,0")
  expect_false(any(grepl("list(", lines, fixed = TRUE)))
  back <- utils::read.csv(path)
  expect_equal(back, long, tolerance = 1e-14)
})

test_that("geom_step over the table draws the empirical steps", {
  skip_if_not_installed("ggplot2")
  obs <- c(4, 1, 2, 2, 9, 4, 4)
  long <- wd_long(wd_set(a = wd_sample(obs)))
  cdf_plot <- ggplot2::ggplot(long, ggplot2::aes(x, cdf)) +
    ggplot2::geom_step()
  quantile_plot <- ggplot2::ggplot(long, ggplot2::aes(cdf, x)) +
    ggplot2::geom_step(direction = "vh")
  # Each flat piece of the drawn path, checked at its midpoint against
  # stats' own empirical distribution and quantile functions.
  cdf_steps <- flat_steps(ggplot2::layer_data(cdf_plot), "hv")
  expect_identical(range(cdf_steps$from, cdf_steps$to), c(1, 9))
  mid <- (cdf_steps$from + cdf_steps$to) / 2
  expect_equal(cdf_steps$level, stats::ecdf(obs)(mid))
  q_steps <- flat_steps(ggplot2::layer_data(quantile_plot), "vh")
  expect_identical(range(q_steps$from, q_steps$to), c(0, 1))
  mid <- (q_steps$from + q_steps$to) / 2
  expect_equal(q_steps$level, unname(stats::quantile(obs, mid, type = 1)))
})

test_that("wd_long() refuses what holds no distributions", {
  expect_errors(list(
    list(quote(wd_long(1:3)), "`x` must be a data frame of distribution"),
    list(quote(wd_long(mtcars)), "`x` has no distribution-valued columns"),
    list(
      quote(wd_long(list(wd_sample(1)))),
      "`x` must be a data frame of distribution"
    )
  ))
})
