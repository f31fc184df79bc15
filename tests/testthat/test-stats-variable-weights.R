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
  tiny <- wd_set(lapply(1:4, function(i) wd_sample(c(0, i) * 1e-156)))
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
    ),
    # A variance so small that its inverse overflows is shown to 15 digits.
    list(
      quote(wd_distmat(tiny, weights = "standardize")),
      "cannot weigh the set: its Fréchet variance, 6.249999999996"
    )
  )
  expect_errors(cases)
})

test_that("weights whose sum overflows act as the same weights scaled down", {
  set.seed(6)
  ids <- sprintf("o%d", 1:8)
  small <- data.frame(id = ids, row.names = ids)
  # Values within [0, 0.5], so that weights of 1e308 times squared
  # distances stay finite: only the sums of the weights overflow.
  small$a <- wd_set(stats::setNames(lapply(1:8, function(i) {
    wd_sample(round(stats::runif(5, 0, 0.5), 2))
  }), ids))
  small$b <- wd_set(stats::setNames(lapply(1:8, function(i) {
    wd_sample(stats::runif(4, 0, 0.5), weights = stats::runif(4))
  }), ids))
  huge <- c(1e308, 1e308, 5e307, 1e308, 2e307, 1e308, 1e308, 1e308)
  values <- c(0.1, 0.4, 0.25, 0.3, 0.05, 0.45, 0.2, 0.35)
  fitted <- function(f) {
    function(w) {
      set.seed(1)
      fit <- f(w)
      list(cluster = fit$cluster, centers = fit$centers,
        membership = fit$membership)
    }
  }
  distribution <- function(d) d[c("x", "cdf")]
  # Each function is run with the extreme weights and with them divided by
  # 1e308; `scale` says how its result scales with the weights.
  cases <- list(
    wd_var = list(f = function(w) wd_var(small, object_weights = w)),
    wd_cov = list(f = function(w) wd_cov(small, object_weights = w)),
    wd_cor = list(f = function(w) wd_cor(small, object_weights = w)),
    wd_barycenter = list(
      f = function(w) distribution(wd_barycenter(small$a, object_weights = w))
    ),
    wd_sample = list(f = function(w) distribution(wd_sample(values, w))),
    wd_kmeans = list(f = fitted(function(w) {
      wd_kmeans(small, 2, object_weights = w, nstart = 3)
    })),
    wd_cmeans = list(f = fitted(function(w) {
      wd_cmeans(small, 2, object_weights = w)
    })),
    wd_choose_k = list(f = function(w) {
      set.seed(1)
      choice <- wd_choose_k(small, k = 2:3, weights = w[1:2])
      attr(choice, "fits") <- NULL
      choice[setdiff(names(choice), c("tot.withinss", "betweenss"))]
    }, scale = 0),
    wd_distmat = list(
      f = function(w) wd_distmat(small, weights = w[1:2], squared = TRUE),
      scale = 1
    ),
    wd_weights = list(f = function(w) wd_weights(small, w[1:2]), scale = 1),
    wd_var_variables = list(
      f = function(w) {
        total <- wd_var(small, weights = w[1:2])
        c(total = as.vector(total), attr(total, "parts"))
      },
      scale = 1
    ),
    wd_pca = list(f = function(w) {
      fit <- wd_pca(small, weights = w[1:2])
      list(share = fit$share, scores = fit$scores / sqrt(w[1]))
    }, scale = 0)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    scale <- if (is.null(case$scale)) 0 else case$scale
    extreme <- case$f(huge)
    expect_equal(
      if (scale == 0) extreme else extreme / 1e308, case$f(huge / 1e308),
      tolerance = 1e-12, label = name
    )
  }
})

test_that("a weight per object given as `weights` points to `object_weights`", {
  regions <- wd_data(fiji_quakes, "region", "depth")
  expect_errors(list(list(
    quote(wd_var(regions$depth, weights = nobs(regions$depth))),
    "`weights` must have one weight per distribution-valued variable (1); it has one per object (15). Objects are weighted with `object_weights`."
  )))
  expect_equal(
    wd_var(regions$depth, object_weights = nobs(regions$depth)),
    wd_var(regions$depth, object_weights = 2 * nobs(regions$depth))
  )
})
