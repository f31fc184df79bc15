objects <- random_objects(6, seed = 5)

test_that("standardised weights give every variable an inertia of 1", {
  w <- wd_weights(objects, "standardize")
  expect_named(w, c("depth", "mag"))
  expect_equal(
    w, 1 / c(depth = wd_var(objects$depth), mag = wd_var(objects$mag))
  )
  expect_equal(attr(wd_var(objects, weights = "standardize"), "parts"),
    c(depth = 1, mag = 1))
  expect_identical(wd_weights(objects, "standardise"), w)
  expect_identical(
    as.vector(wd_distmat(objects, weights = "standardize", squared = TRUE)),
    as.vector(wd_distmat(objects, weights = unname(w), squared = TRUE))
  )
  expect_identical(
    wd_dist_to_protos(objects, objects[1:2, ], weights = "standardize"),
    wd_dist_to_protos(objects, objects[1:2, ], weights = unname(w))
  )
  set.seed(3)
  by_name <- wd_kmeans(objects, centers = 2, weights = "standardize")
  set.seed(3)
  by_value <- wd_kmeans(objects, centers = 2, weights = unname(w))
  expect_identical(by_name$cluster, by_value$cluster)
  expect_identical(
    wd_weights(objects$mag, "standardize"), 1 / wd_var(objects$mag)
  )
})

test_that("named weights are matched to the variables by name", {
  cases <- data.frame(
    weights = I(list(
      c(mag = 3, depth = 1e-4), c(depth = 1e-4, mag = 3), c(1e-4, 3), NULL
    )),
    expected = I(list(c(1e-4, 3), c(1e-4, 3), c(1e-4, 3), c(1, 1))),
    why = c("reordered names", "names in order", "unnamed: column order",
      "NULL: weight 1 each")
  )
  for (i in seq_len(nrow(cases))) {
    expect_identical(
      unname(wd_weights(objects, cases$weights[[i]])), cases$expected[[i]],
      label = cases$why[i]
    )
  }
  expect_identical(
    as.vector(wd_distmat(objects, c(mag = 3, depth = 1e-4), squared = TRUE)),
    as.vector(wd_distmat(objects, weights = c(1e-4, 3), squared = TRUE))
  )
})

test_that("weights that cannot be matched or standardised are refused", {
  flat <- objects
  flat$mag <- wd_set(rep(list(wd_distribution(c(1, 2), c(.5, 1))), 6))
  cases <- list(
    list(
      quote(wd_weights(objects, c(depth = 1, magnitude = 1))),
      "`weights` must be named after the distribution-valued variables (\"depth\", \"mag\"); it names \"magnitude\"."
    ),
    list(
      quote(wd_weights(objects, c(depth = 1))),
      "`weights` has no weight for the variable \"mag\"."
    ),
    list(
      quote(wd_weights(objects, c(depth = 1, depth = 2))),
      "`weights` must name each variable once; \"depth\" comes twice."
    ),
    list(
      quote(wd_weights(objects, stats::setNames(1:2, c("depth", "")))),
      "`weights` must be named after the distribution-valued variables"
    ),
    list(
      quote(wd_distmat(objects, weights = "scaled")),
      "`weights` must be NULL, \"standardize\" or one non-negative number per distribution-valued variable; it is \"scaled\"."
    ),
    list(
      quote(wd_kmeans(objects, 2, weights = c("standardize", "x"))),
      "`weights` must be NULL, \"standardize\" or one non-negative number"
    ),
    list(
      quote(wd_distmat(wd_set(), weights = "standardize")),
      "`weights` = \"standardize\" needs objects to standardise over; there are none."
    ),
    list(
      quote(wd_distmat(flat, weights = "standardize")),
      "`weights` = \"standardize\" needs every variable to vary across the objects; \"mag\" has a Fréchet variance of 0."
    )
  )
  expect_errors(cases)
})
