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
  expect_identical(nobs(sites$rain), c(a = 2, b = 2, c = 2))

  expect_message(
    both <- wd_data(obs, "site", na.rm = TRUE),
    "Distributions of \"temp\", \"rain\" (the numeric columns besides the id)",
    fixed = TRUE
  )
  expect_identical(names(both), c("site", "temp", "rain"))
  expect_identical(both$temp[["c"]], wd_sample(5))
  expect_identical(nobs(both$temp), c(a = 2, b = 2, c = 1))

  by_factor <- wd_data(
    transform(obs, site = factor(site, levels = c("z", "c", "b", "a"))), "site",
    "rain"
  )
  expect_identical(row.names(by_factor), c("c", "b", "a"))
  expect_identical(levels(by_factor$site), c("c", "b", "a"))
})

test_that("ids of every common type label the objects", {
  day <- as.Date("2013-01-01") + c(1, 0, 1, 0)
  cases <- list(
    list(id = c("y", "x", "y", "x"), labels = c("x", "y"), why = "character"),
    list(
      id = factor(c("lo", "hi", "lo", "hi"), levels = c("lo", "hi")),
      labels = c("lo", "hi"), why = "factor, in level order"
    ),
    list(id = c(10L, 2L, 10L, 2L), labels = c("2", "10"), why = "integer"),
    list(id = c(1.5, 1, 1.5, 1), labels = c("1", "1.5"), why = "double"),
    list(id = c(TRUE, FALSE, TRUE, FALSE), labels = c("FALSE", "TRUE"),
      why = "logical"),
    list(id = day, labels = c("2013-01-01", "2013-01-02"), why = "Date"),
    list(
      id = as.POSIXct(day, tz = "UTC") + 3600,
      labels = c("2013-01-01 01:00:00", "2013-01-02 01:00:00"),
      why = "POSIXct"
    )
  )
  for (case in cases) {
    raw <- data.frame(v = c(1, 2, 3, 4))
    raw$key <- case$id
    data <- wd_data(raw, "key", "v")
    expect_identical(class(data$key), class(case$id), label = case$why)
    expect_identical(labels(wd_distmat(data, squared = TRUE)), case$labels,
      label = case$why)
    expect_identical(nobs(data$v), stats::setNames(c(2, 2), case$labels),
      label = case$why)
  }
})

test_that("several id columns make one object per combination present", {
  raw <- data.frame(
    cut = c("Fair", "Good", "Fair", "Fair", "Good"),
    color = c("E", "D", "D", "E", "D"),
    price = c(1, 2, 3, 4, 5)
  )
  data <- wd_data(raw, c("cut", "color"), "price")
  expect_identical(names(data), c("cut", "color", "price"))
  expect_identical(data$cut, c("Fair", "Fair", "Good"))
  expect_identical(data$color, c("D", "E", "D"))
  expect_identical(
    labels(wd_distmat(data, squared = TRUE)), c("Fair.D", "Fair.E", "Good.D")
  )
  expect_identical(data$price[["Fair.E"]], wd_sample(c(1, 4)))
  # After the id columns are gone from the set's record, the columns that are
  # not distribution-valued still name the objects.
  renamed <- stats::setNames(data, c("a", "b", "price"))
  expect_identical(
    labels(wd_distmat(renamed, squared = TRUE)), c("Fair.D", "Fair.E", "Good.D")
  )
})

test_that("objects without observations are reported, or dropped", {
  gaps <- data.frame(
    site = rep(c("a", "b", "c", "d", "e", "f", "g", "h"), each = 2),
    temp = c(1, 2, NA, NA, 3, 4, NA, NA, NA, NA, 5, NA, NA, NA, NA, NA),
    rain = 1:16
  )
  expect_error(
    wd_data(gaps, "site", c("rain", "temp"), na.rm = TRUE),
    paste0(
      "`data` column \"temp\" has no observations for 5 objects: \"b\", ",
      "\"d\", \"e\", \"g\", \"h\"; use `empty = \"drop\"` to leave them out."
    ),
    fixed = TRUE, class = "quorvel_error"
  )
  expect_message(
    kept <- wd_data(
      gaps, "site", c("rain", "temp"),
      na.rm = TRUE, empty = "drop"
    ),
    "Dropped 5 objects with no observations of some variable: \"b\", \"d\"",
    fixed = TRUE
  )
  expect_identical(kept$site, c("a", "c", "f"))
  expect_identical(names(kept$rain), c("a", "c", "f"))
  expect_identical(nobs(kept$temp), c(a = 2, c = 2, f = 1))
})

test_that("labels come from the id column through base R and data.table", {
  sites <- wd_data(obs, "site", c("temp", "rain"), na.rm = TRUE)
  sub <- sites[c("c", "a"), ]
  expect_identical(labels(wd_distmat(sub, squared = TRUE)), c("c", "a"))
  expect_s3_class(sub$rain, "wd_set")
  expect_identical(
    as.matrix(wd_distmat(sites["rain"], squared = TRUE))["a", "c"],
    wd_sq(sites$rain[[1]], sites$rain[[3]])
  )
  info <- data.frame(site = c("c", "b", "a"), zone = c("n", "s", "s"))
  ways <- list(
    merge = merge(info, sites),
    merge_reversed = merge(sites, info)[3:1, ],
    split_rbind = do.call(rbind, split(sites, c(2, 1, 2))),
    renumbered = `row.names<-`(sites, NULL)
  )
  if (requireNamespace("data.table", quietly = TRUE)) {
    ways$data.table <- data.table::as.data.table(sites)[3:1]
  }
  expected <- wd_distmat(sites, squared = TRUE)
  for (way in names(ways)) {
    data <- ways[[way]]
    ids <- as.character(data$site)
    expect_identical(labels(wd_distmat(data, squared = TRUE)), ids, label = way)
    expect_identical(
      as.matrix(wd_distmat(data, squared = TRUE)),
      as.matrix(expected)[ids, ids],
      label = way
    )
    expect_identical(
      dimnames(wd_dist_to_protos(data, sites[2, ], squared = TRUE)),
      list(ids, "b"),
      label = way
    )
    fit <- wd_kmeans(data, centers = data[1:2, ])
    expect_identical(names(fit$cluster), ids, label = way)
  }
})

test_that("dplyr verbs and tibbles keep sets and labels", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("tibble")
  sites <- wd_data(obs, "site", c("temp", "rain"), na.rm = TRUE)
  tb <- tibble::as_tibble(sites)
  expect_s3_class(tb$rain, "wd_set")
  expect_identical(labels(wd_distmat(tb, squared = TRUE)), c("a", "b", "c"))
  expect_identical(tibble::tibble(depth = sites$rain)$depth, sites$rain)

  zones <- data.frame(site = c("a", "b", "c"), zone = c("s", "n", "s"))
  piped <- sites |>
    dplyr::left_join(zones, by = "site") |>
    dplyr::mutate(wet = nobs(rain) > 1) |>
    dplyr::filter(wet) |>
    dplyr::arrange(dplyr::desc(site)) |>
    dplyr::rename(rainfall = rain) |>
    dplyr::select(site, zone, rainfall)
  expect_s3_class(piped$rainfall, "wd_set")
  expect_identical(labels(wd_distmat(piped, squared = TRUE)), c("c", "b", "a"))
  expect_identical(
    dplyr::distinct(dplyr::bind_rows(sites, sites))$rain, sites$rain
  )
  expect_identical(dplyr::slice(sites, 2:3)$rain, sites$rain[2:3])

  protos <- sites |>
    dplyr::left_join(zones, by = "site") |>
    dplyr::group_by(zone) |>
    dplyr::summarise(proto = mean(rain), n = dplyr::n())
  expect_s3_class(protos$proto, "wd_set")
  expect_identical(protos$proto[[2]], wd_barycenter(sites$rain[c(1, 3)]))
})

test_that("real data sets give labelled results", {
  skip_if_not_installed("nycflights13")
  skip_if_not_installed("gapminder")
  flights <- nycflights13::flights
  flights$date <- as.Date(
    paste(flights$year, flights$month, flights$day, sep = "-")
  )
  days <- wd_data(
    flights[flights$month == 1, ], "date", "dep_delay",
    na.rm = TRUE
  )
  expect_identical(nrow(days), 31L)
  expect_s3_class(days$date, "Date")
  expect_identical(labels(wd_distmat(days, squared = TRUE))[1], "2013-01-01")
  expect_identical(
    nobs(days$dep_delay)[["2013-01-01"]],
    as.double(sum(!is.na(flights$dep_delay[flights$date == "2013-01-01"])))
  )

  countries <- wd_data(gapminder::gapminder, c("continent", "country"),
    c("lifeExp", "gdpPercap"))
  europe <- merge(
    data.frame(country = c("Austria", "Belgium")), countries
  )
  expect_identical(
    labels(wd_distmat(europe, squared = TRUE)),
    c("Europe.Austria", "Europe.Belgium")
  )
})

test_that("data sets are checked for shape, and ids for uniqueness", {
  s3 <- wd_set(wd_sample(1), wd_sample(2), wd_sample(3))
  s2 <- wd_set(wd_sample(1), wd_sample(2))
  ragged <- structure(
    list(v = s3, w = s2),
    class = "data.frame", row.names = c(NA, -3L)
  )
  unnamed <- structure(
    list(s3, s3),
    class = "data.frame", row.names = c(NA, -3L)
  )
  na_named <- structure(
    list(v = s3, s3),
    names = c("v", NA), class = "data.frame", row.names = c(NA, -3L)
  )
  twice <- data.frame(id = c("p", "q", "p"))
  twice$v <- s3
  cases <- list(
    list(
      call = quote(wd_distmat(ragged)),
      message = "`data` column \"w\" has 2 entries, but `data` has 3 rows."
    ),
    list(
      call = quote(wd_dist_to_protos(ragged[1:2, "v", drop = FALSE], ragged)),
      message = "`protos` column \"w\" has 2 entries, but `protos` has 3 rows."
    ),
    list(
      call = quote(wd_distmat(unnamed)),
      message = "`data` must have a name for every column; column 1 has none."
    ),
    list(
      call = quote(wd_distmat(na_named)),
      message = "`data` must have a name for every column; column 2 has NA."
    ),
    list(
      call = quote(wd_distmat(twice)),
      message = paste(
        "`data` must have one row per object; the id \"p\" in \"id\" repeats."
      )
    )
  )
  expect_errors(cases)
})

test_that("wd_data names the argument and the fault", {
  cases <- list(
    list(
      call = quote(wd_data(list(a = 1), "a")),
      message = "`data` must be a data frame of observations"
    ),
    list(
      call = quote(wd_data(obs, 1)),
      message = paste(
        "`id` must be a character vector of column names, not 1."
      )
    ),
    list(
      call = quote(wd_data(obs, character())),
      message = "`id` must name at least one column; it is empty."
    ),
    list(
      call = quote(wd_data(obs, c("site", NA))),
      message = "`id` must name columns; it has NA at position 2."
    ),
    list(
      call = quote(wd_data(obs, c("site", "site"))),
      message = "`id` must name each column once; \"site\" comes twice."
    ),
    list(
      call = quote(wd_data(obs, "where")),
      message = "`id` names a column that `data` does not have: \"where\"."
    ),
    list(
      call = quote(wd_data(obs, "site", "wind")),
      message = "`vars` names a column that `data` does not have: \"wind\"."
    ),
    list(
      call = quote(wd_data(obs, "site", "label")),
      message = paste(
        "`vars` must name numeric columns; \"label\" is a character vector."
      )
    ),
    list(
      call = quote(wd_data(obs, "site", c("rain", "site"))),
      message = "`vars` must not include the id column \"site\"."
    ),
    list(
      call = quote(wd_data(obs["label"], "label")),
      message = "`data` has no numeric column besides the id"
    ),
    list(
      call = quote(wd_data(obs, "site", "temp")),
      message = paste(
        "`data` column \"temp\" has missing values for object \"c\";",
        "use `na.rm = TRUE` to drop them."
      )
    ),
    list(
      call = quote(
        wd_data(
          transform(obs, temp = c(NA, 1, NA, 2, 5, 6)), "site", "temp",
          na.rm = TRUE
        )
      ),
      message = paste(
        "`data` column \"temp\" has no observations for object \"b\";",
        "use `empty = \"drop\"` to leave it out."
      )
    ),
    list(
      call = quote(
        wd_data(transform(obs, site = c(NA, obs$site[-1])), "site", "rain")
      ),
      message = "`id` column \"site\" must not contain NA; it has one in row 1."
    ),
    list(
      call = quote(wd_data(transform(obs, rain = c(Inf, 1:5)), "site", "rain")),
      message = "`data` column \"rain\", object \"b\": `x` must be finite"
    ),
    list(
      call = quote(wd_data(obs, "site", "rain", empty = "keep")),
      message = "`empty` must be one of \"error\", \"drop\", not \"keep\"."
    )
  )
  expect_errors(cases)
})

test_that("summary of a data set fits an 80-column console", {
  regions <- suppressMessages(wd_data(fiji_quakes, "region"))
  lines <- utils::capture.output(print(summary(regions)))
  expect_lte(max(nchar(lines)), 80)
  expect_true(any(grepl("obs    :11 to 212", lines, fixed = TRUE)))
})

test_that("a weights column weights the observations as wd_sample() does", {
  obs <- data.frame(
    id = c("a", "a", "a", "b", "b"), v = c(1, 2, 3, 5, 7),
    w = c(1, 0, 3, 2, 2)
  )
  expect_message(
    data <- wd_data(obs, "id", weights = "w"), "Distributions of \"v\"",
    class = "quorvel_message_vars"
  )
  expect_named(data, c("id", "v"))
  expect_identical(data$v[["a"]], wd_sample(c(1, 2, 3), weights = c(1, 0, 3)))
  expect_identical(data$v[["b"]], wd_sample(c(5, 7), weights = c(2, 2)))
  expect_errors(list(
    list(
      quote(wd_data(obs, "id", "v", weights = "id")),
      "`weights` must not be an id column"
    ),
    list(
      quote(wd_data(transform(obs, w = -w), "id", "v", weights = "w")),
      "`weights` must be non-negative; it is -1 at position 1."
    ),
    list(
      quote(wd_data(obs, "id", c("v", "w"), weights = "w")),
      "`vars` must not include the weights column \"w\"."
    ),
    list(
      quote(wd_data(transform(obs, w = c(0, 0, 0, 1, 1)), "id", "v", weights = "w")),
      "object \"a\": `weights` must not be all zero."
    )
  ))
})

test_that("a large data set prints its first rows at once", {
  obs <- data.frame(id = rep(seq_len(20000), each = 2), v = seq_len(40000))
  data <- wd_data(obs, "id", "v")
  out <- capture.output(print(data))
  expect_length(out, 12)
  expect_identical(out[12], "# ... and 19,990 more objects")
  expect_length(capture.output(print(data[1:20, ])), 21)
  expect_length(capture.output(print(data, n = 3)), 5)
})

test_that("as_wd_data() and merge() give back the class of a data set", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  merged <- merge(regions, data.frame(region = regions$region[2:4], big = TRUE))
  expect_s3_class(merged, "wd_data")
  expect_identical(row.names(merged), regions$region[2:4])
  expect_identical(merged$depth, regions$depth[2:4])
  repeated <- merge(regions, data.frame(region = regions$region[c(2, 2)]))
  expect_false(inherits(repeated, "wd_data"))
  plain <- as.data.frame(unclass(regions[1:3, ]))
  plain$mag <- lapply(plain$mag, identity)
  back <- as_wd_data(plain)
  expect_s3_class(back, "wd_data")
  expect_true(is_wd_set(back$mag))
  expect_identical(unname(unclass(back$mag)), unname(unclass(regions$mag[1:3])))
  lone <- as_wd_data(regions$depth[1:2])
  expect_named(lone, c("id", "depth"))
  expect_identical(lone$id, regions$region[1:2])
  expect_identical(c(wd_distmat(lone)), c(wd_distmat(regions[1:2, "depth", drop = FALSE])))
  expect_errors(list(
    list(quote(as_wd_data(data.frame(a = 1))), "`x` has no distribution-valued columns"),
    list(quote(as_wd_data(1:3)), "`x` must be a data frame")
  ))
})
