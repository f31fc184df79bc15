test_that("a plain list of distributions is a variable like a set", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  listed <- regions
  listed$depth <- lapply(regions$depth, function(d) d)
  expect_false(is_wd_set(listed$depth))
  same_dist <- function(a, b) {
    expect_identical(c(a), c(b))
    expect_identical(labels(a), labels(b))
  }
  same_dist(wd_distmat(listed), wd_distmat(regions))
  expect_identical(wd_var(listed), wd_var(regions))
  expect_identical(wd_weights(listed), wd_weights(regions))
  set.seed(3)
  a <- wd_kmeans(listed, 3)
  set.seed(3)
  b <- wd_kmeans(regions, 3)
  expect_identical(a$cluster, b$cluster)
  expect_identical(a$totss, b$totss)
  expect_equal(wd_pca(listed)$values, wd_pca(regions)$values)
  expect_identical(
    wd_dist_to_protos(listed, regions[1:2, ]),
    wd_dist_to_protos(regions, regions[1:2, ])
  )
  # The only distribution-valued column may be a list too.
  only <- data.frame(region = regions$region)
  only$depth <- lapply(regions$depth, identity)
  same_dist(wd_distmat(only), wd_distmat(regions["depth"]))
})

test_that("a list column that is not all distributions is refused by name", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  bad <- regions
  bad$depth <- lapply(regions$depth, mean)
  mixed <- regions
  mixed$depth <- c(list(1), unclass(regions$depth)[-1])
  broken <- regions
  broken$depth <- unclass(regions$depth)
  broken$depth[[2]]$cdf <- rev(broken$depth[[2]]$cdf)
  expect_errors(list(
    list(
      quote(wd_distmat(bad)),
      "`data$depth` must be a set of distributions or a column of ids; it is a list whose element 1 is 115.607142857143."
    ),
    list(quote(wd_var(mixed)), "`x$depth` must be a set of distributions"),
    list(quote(wd_kmeans(bad, 2)), "`data$depth` must be a set"),
    list(quote(wd_pca(bad)), "`data$depth` must be a set"),
    list(quote(wd_distmat(broken)), "`data$depth[[2]]` is not a valid")
  ))
  e <- tryCatch(wd_distmat(bad), error = identity)
  expect_s3_class(e, "quorvel_error_data")
  expect_identical(e$arg, "data$depth")
})

test_that("one wording says a data set is not like the one it must match", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  fit <- wd_kmeans(regions, regions[1:2, ])
  pca <- wd_pca(regions)
  lacks <- "must have the distribution-valued columns of"
  cases <- list(
    list(quote(wd_dist_to_protos(regions, regions["depth"])), lacks),
    list(quote(wd_kmeans(regions, regions[1:2, "depth", drop = FALSE])), lacks),
    list(quote(wd_cmeans(regions, regions[1:2, "mag", drop = FALSE])), lacks),
    list(quote(predict(fit, regions["mag"])), lacks),
    list(quote(predict(pca, regions["mag"])), lacks),
    list(quote(wd_dist_to_protos(regions, regions$depth)), "must be of the same kind as"),
    list(quote(predict(pca, regions$depth)), "must be of the same kind as")
  )
  expect_errors(cases)
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "quorvel_error_data")
  }
})

test_that("barycenters by group in data.table are read as a set", {
  skip_if_not_installed("data.table")
  regions <- wd_data(fiji_quakes, "region", "depth")
  dt <- data.table::as.data.table(regions)
  dt$band <- substr(dt$region, 1, 2)
  # data.table evaluates mean() by groups itself, on numbers only; the
  # barycenter function is left to the package.
  # Run where a user would, since data.table serves only code that knows it.
  user <- new.env(parent = globalenv())
  user$dt <- dt
  by_band <- evalq(
    dt[, list(depth = list(QUORVEL::wd_barycenter(depth))), by = "band"],
    user
  )
  expected <- lapply(split(regions$depth, substr(regions$region, 1, 2)), mean)
  expect_identical(unname(by_band$depth), unname(expected))
  d <- wd_distmat(by_band)
  expect_identical(labels(d), names(expected))
  expect_identical(c(d), c(wd_distmat(do.call(wd_set, unname(expected)))))
})

test_that("a data frame built by hand is labelled by the fewest leading columns that tell its rows apart", {
  s <- wd_set(lapply(1:4, function(i) wd_sample(i + 0:2)))
  films <- data.frame(
    title = c("A", "B", "C", "D"), year = c(1990, 1990, 1991, 1991),
    genre = "drama"
  )
  films$ratings <- s
  expect_identical(rownames(as_wd_data(films)), c("A", "B", "C", "D"))
  expect_identical(
    rownames(as.matrix(wd_distmat(as_wd_data(films)))), c("A", "B", "C", "D")
  )
  # Two leading columns when the first repeats.
  pairs <- data.frame(cut = c("x", "x", "y", "y"), colour = c("d", "e", "d", "e"))
  pairs$value <- s
  expect_identical(rownames(as_wd_data(pairs)), c("x.d", "x.e", "y.d", "y.e"))
  # `id =` names them, and then they must tell the rows apart.
  expect_identical(
    rownames(as_wd_data(films, id = c("year", "title"))),
    c("1990.A", "1990.B", "1991.C", "1991.D")
  )
  expect_errors(list(
    list(quote(as_wd_data(films, id = "genre")), "the id \"drama\" in \"genre\" repeats"),
    list(quote(as_wd_data(films, id = "ratings")), "`id` must name columns that are not distribution-valued"),
    list(quote(as_wd_data(films, id = "nope")), "`id` must name columns of `x`; \"nope\" is not one."),
    list(quote(as_wd_data(films, id = 1)), "`id` must be the names of columns of `x`, not 1.")
  ))
})
