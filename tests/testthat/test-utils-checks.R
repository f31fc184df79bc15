# One representative error of each family, with its class and its message as
# the user sees it (the call header included), so that a change of wording
# or of class anywhere shows in review.
error_families <- list(
  list(quote(wd_sample("a")), "type"),
  list(quote(wd_kmeans(regions, 2, iter.max = "a")), "type"),
  list(quote(plot(regions$depth, col = list())), "type"),
  list(quote(wd_sample(1:3, weights = 1:2)), "size"),
  list(quote(wd_distmat(regions, weights = c(1, 2, 3))), "size"),
  list(quote(wd_histogram(list(1, 2), counts = "a")), "type"),
  list(quote(wd_histogram(1:3, counts = 1)), "size"),
  list(quote(wd_choose_k(regions, k = "a")), "type"),
  list(quote(wd_kmeans(regions[0, ], 2)), "size"),
  list(quote(wd_freg(depth ~ 1, "a")), "type"),
  list(
    quote(anova(wd_freg(depth ~ x, cbind(regions, x = 1:15)), strata = 1:2)),
    "size"
  ),
  list(quote(wd_acf(wd_series(regions$depth, 1:15), lag.max = "a")), "type"),
  list(quote(wd_acf(wd_series(regions$depth[1], 1))), "size"),
  list(
    quote(plot(wd_series(regions$depth, 1:15), probs = c(0.1, 0.9))),
    "size"
  ),
  list(quote(wd_distribution(c(1, 2), c(0.7, 0.5))), "value"),
  list(quote(wd_distribution(c(1, 2), c(0.5, 0.9))), "value"),
  list(quote(wd_kmeans(regions, 2, iter.max = 0)), "value"),
  list(quote(wd_barycenter(regions$depth, object_weights = rep(0, 15))), "value"),
  list(quote(plot(regions$depth, col = "no colour")), "value"),
  list(quote(wd_distmat(data.frame(a = 1))), "data"),
  list(quote(wd_dist_to_protos(regions, regions$depth)), "data"),
  list(quote(sort(regions$depth)), "unsupported")
)

test_that("each family of errors keeps its class", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  for (case in error_families) {
    expect_error(
      eval(case[[1]]),
      class = paste0("quorvel_error_", case[[2]]), label = deparse(case[[1]])
    )
  }
})

test_that("each family of errors keeps its message", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  table <- vapply(error_families, function(case) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    paste0(
      deparse(case[[1]]), "\n  ", class(e)[1], " in ",
      deparse(conditionCall(e)[[1]]), "(): ", conditionMessage(e)
    )
  }, "")
  expect_snapshot(writeLines(table))
})

test_that("every bad value is described one way", {
  cases <- list(
    list(2.5, "2.5"),
    list(1 / 3, "0.333333333333333"),
    list(0.1 + 0.2, "0.3"),
    list(3e9, "3e+09"),
    list(5L, "5"),
    list(c(a = 1, b = 2), "c(1, 2)"),
    list(NA, "NA"),
    list(-Inf, "-Inf"),
    list("yes", "\"yes\""),
    list("say \"no\"", "\"say \\\"no\\\"\""),
    list(1:2, "1:2"),
    list(1:5, "an integer vector of length 5"),
    list(strrep("a", 80), "a character vector"),
    list(numeric(), "an empty double vector"),
    list(list(), "an empty list"),
    list(list(1, 2), "a list of length 2"),
    list(matrix(0, 3, 2), "a double matrix with 3 rows and 2 columns"),
    list(factor("a"), "an object of class <factor>"),
    list(NULL, "NULL")
  )
  for (case in cases) {
    expect_identical(describe_value(case[[1]]), case[[2]])
  }
  # A value refused by two checks reads the same in both messages.
  expect_error(wd_threads("4"), "it is \"4\".", fixed = TRUE)
  expect_error(check_count("4", "k"), "not \"4\".", fixed = TRUE)
  expect_error(check_choice("4", c("a", "b"), "x"), "not \"4\".", fixed = TRUE)
})

test_that("both readers report dropped objects with one condition", {
  skip_if_not_installed("RSQLite")
  obs <- data.frame(id = c("a", "a", "b"), v = c(1, 2, NA))
  from_frame <- tryCatch(
    wd_data(obs, "id", "v", na.rm = TRUE, empty = "drop"),
    message = identity
  )
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "obs", obs)
  from_database <- tryCatch(
    wd_data(con, "id", "v", table = "obs", na.rm = TRUE, empty = "drop"),
    message = identity
  )
  expect_s3_class(from_frame, "quorvel_message_dropped")
  expect_s3_class(from_database, "quorvel_message_dropped")
  expect_identical(conditionMessage(from_frame), conditionMessage(from_database))
})
