obs <- data.frame(
  site = c("b", "a", "b", "a", "c", "c"),
  temp = c(3, 1, 4, 2, 5, NA),
  rain = c(0, 1, 2, 3, 4, 5),
  label = letters[1:6]
)

test_that("wd_data builds one row per object and one set per variable", {
  sites <- wd_data(obs, "site", "rain")
  expect_s3_class(sites, "data.frame")
  expect_identical(names(sites), c("site", "rain"))
  expect_identical(sites$site, c("a", "b", "c"))
  expect_identical(row.names(sites), c("a", "b", "c"))
  expect_identical(sites$rain[["b"]], wd_sample(c(0, 2)))

  both <- wd_data(obs, "site", na.rm = TRUE)
  expect_identical(names(both), c("site", "temp", "rain"))
  expect_identical(both$temp[["c"]], wd_sample(5))

  by_factor <- wd_data(
    transform(obs, site = factor(site, levels = c("c", "b", "a"))), "site",
    "rain"
  )
  expect_identical(row.names(by_factor), c("c", "b", "a"))
})

test_that("plain data frame operations keep a data set usable", {
  sites <- wd_data(obs, "site", c("temp", "rain"), na.rm = TRUE)
  sub <- sites[c("c", "a"), ]
  expect_identical(labels(wd_distmat(sub)), c("c", "a"))
  expect_s3_class(sub$rain, "wd_set")
  expect_identical(
    as.matrix(wd_distmat(sites["rain"], squared = TRUE))["a", "c"],
    wd_sq(sites$rain[[1]], sites$rain[[3]])
  )
})

test_that("wd_data names the argument and the fault", {
  cases <- list(
    list(
      quote(wd_data(list(a = 1), "a")),
      "`data` must be a data frame of observations"
    ),
    list(
      quote(wd_data(obs, c("site", "rain"))), "`id` must be one column name"
    ),
    list(
      quote(wd_data(obs, "where")),
      "`id` names a column that `data` does not have: \"where\"."
    ),
    list(
      quote(wd_data(obs, "site", "wind")),
      "`vars` names a column that `data` does not have: \"wind\"."
    ),
    list(
      quote(wd_data(obs, "site", "label")),
      "`vars` must name numeric columns; \"label\" is a character vector."
    ),
    list(
      quote(wd_data(obs, "site", c("rain", "site"))),
      "`vars` must not include the id column \"site\"."
    ),
    list(
      quote(wd_data(obs, "site", "temp")),
      "`data` column \"temp\" has missing values for object \"c\"; use `na.rm = TRUE` to drop them."
    ),
    list(
      quote(
        wd_data(
          transform(obs, temp = c(NA, 1, NA, 2, 5, 6)), "site", "temp",
          na.rm = TRUE
        )
      ),
      "`data` column \"temp\" has no observations for object \"b\"."
    ),
    list(
      quote(wd_data(transform(obs, site = c(NA, obs$site[-1])), "site")),
      "`id` column \"site\" must not contain NA; it has one in row 1."
    ),
    list(
      quote(wd_data(transform(obs, rain = c(Inf, 1:5)), "site", "rain")),
      "`data` column \"rain\", object \"b\": `x` must be finite"
    )
  )
  expect_errors(cases)
})
