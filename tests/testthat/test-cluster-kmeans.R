test_that("k-means gives the clusters and prototypes of Lloyd's iterations", {
  cases <- data.frame(
    n = c(60, 90, 40, 25),
    seed = c(1, 2, 3, 4),
    k = c(3, 4, 2, 6),
    weight_b = c(1, 0.25, 0, 4),
    iter_max = c(20, 20, 20, 2),
    why = c(
      "overlapping groups", "unequal weights", "a variable of weight zero",
      "iterations running out"
    )
  )
  for (path in c("matrix", "explicit")) {
    for (i in seq_len(nrow(cases))) {
      case <- cases[i, ]
      why <- paste(path, case$why)
      data <- random_clusters(case$n, case$seed)
      weights <- c(1, case$weight_b)
      start <- with_seed(case$seed, sample.int(case$n, case$k))
      expected <- plain_lloyd(data, data[start, ], weights, case$iter_max)
      fit <- with_path(path, with_seed(case$seed, suppressWarnings(wd_kmeans(
        data, case$k,
        weights = weights, iter.max = case$iter_max
      ))))
      expect_identical(unname(fit$cluster), expected$cluster, label = why)
      for (v in c("a", "b")) {
        expect_identical(
          unclass(fit$centers[[v]]), unclass(expected$protos[[v]]),
          ignore_attr = TRUE, label = paste(why, v)
        )
      }
      d <- wd_dist_to_protos(data, fit$centers, weights, squared = TRUE)
      own <- d[cbind(seq_len(case$n), fit$cluster)]
      expect_sums(fit$withinss, vapply(seq_len(case$k), function(j) {
        sum(own[fit$cluster == j])
      }, numeric(1)), path, why)
    }
  }
})

test_that("k-means reports running out of iterations", {
  data <- random_clusters(60, 1)
  set.seed(1)
  # From random first objects; a start on the grid may need none.
  expect_warning(
    fit <- with_path("matrix", wd_kmeans(data, 3, iter.max = 1)),
    "did not converge in 1 iteration",
    class = "quorvel_warning"
  )
  expect_identical(fit$ifault, 2L)
  expect_output(print(fit), "Did not converge in 1 iteration.")
  set.seed(1)
  expect_identical(wd_kmeans(data, 3, nstart = 2), {
    set.seed(1)
    wd_kmeans(data, 3, nstart = 2)
  })
})

# Sum over clusters of the cluster's weight times the weighted squared
# distance of its prototype to the overall barycenter.
between_sum <- function(fit, data, object_weights = NULL) {
  vars <- names(fit$centers)
  overall <- lapply(vars, function(v) {
    wd_set(wd_barycenter(data[[v]], object_weights = object_weights))
  })
  w <- if (is.null(object_weights)) 1 else object_weights
  mass <- vapply(
    seq_along(fit$size), function(j) sum((fit$cluster == j) * w), numeric(1)
  )
  weights <- fit$weights
  if (!is.matrix(weights)) {
    weights <- matrix(weights, length(mass), length(vars), byrow = TRUE)
  }
  per_cluster <- Reduce(`+`, lapply(seq_along(vars), function(v) {
    weights[, v] * wd_dist_to_protos(
      fit$centers[[vars[v]]], overall[[v]],
      squared = TRUE
    )[, 1]
  }))
  sum(mass * per_cluster)
}

test_that("total sum of squares is within plus between in every variant", {
  data <- random_clusters(70, 5)
  counts <- with_seed(9, sample(1:6, 70, replace = TRUE))
  cases <- list(
    list(adaptive = "none", object_weights = NULL, why = "plain"),
    list(adaptive = "global", object_weights = NULL, why = "global weights"),
    list(adaptive = "cluster", object_weights = NULL, why = "cluster weights"),
    list(adaptive = "none", object_weights = counts, why = "object weights"),
    list(adaptive = "cluster", object_weights = counts, why = "both")
  )
  for (case in c(
    lapply(cases, c, path = "matrix"), lapply(cases, c, path = "explicit")
  )) {
    case$why <- paste(case$path, case$why)
    fit <- with_path(case$path, with_seed(3, wd_kmeans(
      data, 3,
      adaptive = case$adaptive, object_weights = case$object_weights,
      iter.max = 50
    )))
    expect_identical(fit$ifault, 0L, label = case$why)
    expect_equal(
      fit$tot.withinss + between_sum(fit, data, case$object_weights),
      fit$totss,
      tolerance = 1e-12, label = case$why
    )
    expect_equal(fit$tot.withinss + fit$betweenss, fit$totss, label = case$why)
  }
})

test_that("adaptive weights multiply to one against the dispersions", {
  data <- random_clusters(70, 6)
  set.seed(2)
  global <- wd_kmeans(data, 3, adaptive = "global")
  set.seed(2)
  local <- wd_kmeans(data, 3, adaptive = "cluster")
  expect_named(global$weights, c("a", "b"))
  expect_equal(prod(global$weights), 1)
  expect_identical(dim(local$weights), c(3L, 2L))
  expect_equal(apply(local$weights, 1, prod), c(`1` = 1, `2` = 1, `3` = 1))

  # Each variable's weight times its within-cluster dispersion is the same
  # for all variables, in all clusters or in each.
  dispersion <- function(fit, v) {
    d <- wd_dist_to_protos(data[[v]], fit$centers[[v]], squared = TRUE)
    own <- d[cbind(seq_along(fit$cluster), fit$cluster)]
    vapply(seq_along(fit$size), function(j) {
      sum(own[fit$cluster == j])
    }, numeric(1))
  }
  global_d <- vapply(c("a", "b"), function(v) sum(dispersion(global, v)), 1)
  expect_equal(
    unname(global$weights * global_d), rep(prod(global_d)^(1 / 2), 2)
  )
  local_d <- vapply(c("a", "b"), function(v) dispersion(local, v), numeric(3))
  expect_equal(
    unname(local$weights * local_d),
    matrix(sqrt(local_d[, 1] * local_d[, 2]), 3, 2)
  )
  # The adaptive distance is what predict() and the clusters use.
  expect_identical(predict(local, data), local$cluster)
})

test_that("adaptive k-means follows its iterations over all distances", {
  cases <- data.frame(
    n = c(60, 80, 50),
    seed = c(21, 22, 23),
    k = c(3, 4, 2),
    adaptive = c("global", "cluster", "cluster")
  )
  for (path in c("matrix", "explicit")) {
    for (i in seq_len(nrow(cases))) {
      case <- cases[i, ]
      data <- random_clusters(case$n, case$seed)
      start <- with_seed(case$seed, sample.int(case$n, case$k))
      expected <- plain_adaptive(data, data[start, ], case$adaptive)
      fit <- with_path(path, with_seed(case$seed, wd_kmeans(
        data, case$k,
        adaptive = case$adaptive, iter.max = 50
      )))
      why <- paste(path, case$adaptive, case$seed)
      expect_identical(unname(fit$cluster), expected$cluster, label = why)
      weights <- if (case$adaptive == "global") expected$weights[1, ] else
        expected$weights
      expect_sums(unname(fit$weights), unname(weights), path, why)
      expect_identical(
        unclass(fit$centers$b), unclass(expected$protos$b),
        ignore_attr = TRUE, label = why
      )
    }
  }
})

test_that("variables without dispersion keep a weight of 1", {
  data <- random_clusters(30, 7)
  data$flat <- wd_set(rep(list(wd_sample(c(1, 2))), 30))
  # Four objects far apart: each alone in its cluster, without dispersion.
  single <- data[c(1, 2, 3, 4), ]
  single$a <- wd_set(lapply(c(0, 10, 20, 30), function(m) wd_sample(m + 0:2)))
  cases <- list(
    list(
      fit = wd_kmeans(data, data[1:3, ], adaptive = "global"),
      expected = c(a = NA, b = NA, flat = 1), why = "a constant variable"
    ),
    list(
      fit = wd_kmeans(single, single, adaptive = "cluster"),
      expected = rep(1, 12), why = "clusters of one object"
    )
  )
  for (case in cases) {
    w <- case$fit$weights
    expect_true(all(is.finite(w)), label = case$why)
    known <- !is.na(case$expected)
    expect_equal(
      c(w)[known], unname(case$expected[known]),
      label = case$why, ignore_attr = TRUE
    )
    expect_equal(prod(w), 1, label = case$why)
  }
})

test_that("object weights count like repeated objects", {
  data <- random_clusters(20, 8)
  counts <- rep(c(1, 3), 10)
  repeated <- data[rep(seq_len(20), counts), ]
  # Copies are objects of their own, so they need ids of their own.
  repeated$id <- make.unique(as.character(repeated$id))
  start <- c(1, 2, 5)
  # Weighted objects are not started on the grid; the copies neither, so
  # that both run the same iterations.
  fit <- wd_kmeans(data, data[start, ], object_weights = counts)
  expect_identical(fit$path, "matrix")
  copies <- with_path("matrix", wd_kmeans(repeated, data[start, ]))
  expect_identical(
    unname(fit$cluster[rep(1:20, counts)]), unname(copies$cluster)
  )
  expect_equal(fit$withinss, copies$withinss)
  expect_equal(fit$totss, copies$totss)
  expect_equal(
    wd_dist_to_protos(data, fit$centers),
    wd_dist_to_protos(data, copies$centers)
  )
})

test_that("predict() and fitted() follow the prototypes", {
  data <- random_clusters(40, 9)
  set.seed(4)
  fit <- wd_kmeans(data[-(1:5), ], 3)
  d <- wd_dist_to_protos(data[1:5, ], fit$centers)
  expect_identical(
    predict(fit, data[1:5, ]),
    stats::setNames(max.col(-d, ties.method = "first"), row.names(data)[1:5])
  )
  expect_identical(predict(fit), fit$cluster)
  # Columns are matched by name, whatever their order and the other columns.
  expect_identical(
    predict(fit, data[1:5, c("b", "id", "a")]), predict(fit, data[1:5, ])
  )

  centers <- fitted(fit)
  expect_identical(row.names(centers), names(fit$cluster))
  expect_identical(
    unname(unclass(centers$a)), unname(unclass(fit$centers$a)[fit$cluster])
  )
  expect_identical(fitted(fit, "classes"), fit$cluster)

  lone <- wd_kmeans(data$a, data$a[1:2])
  expect_identical(predict(lone, data$a), lone$cluster)
  expect_s3_class(fitted(lone), "wd_set")

  cases <- list(
    list(
      quote(predict(fit, data["a"])),
      "`newdata` must have the distribution-valued columns of the data clustered; it lacks \"b\"."
    ),
    list(
      quote(predict(fit, data$a)),
      "`newdata` must be of the same kind as the data clustered: a data set"
    ),
    list(
      quote(predict(lone, data)),
      "`newdata` must be of the same kind as the data clustered: a <wd_set>"
    ),
    list(
      quote(predict(fit, list(1))),
      "`newdata` must be a data frame of distribution-valued columns"
    ),
    list(
      quote(fitted(fit, "x")), '`method` must be one of "centers", "classes"'
    )
  )
  expect_errors(cases)
})

test_that("k-means refuses bad adaptive and object weights", {
  data <- random_clusters(10, 10)
  cases <- list(
    list(
      quote(wd_kmeans(data, 2, adaptive = "local")),
      '`adaptive` must be one of "none", "global", "cluster", not "local".'
    ),
    list(
      quote(wd_kmeans(data, 2, adaptive = NA)),
      '`adaptive` must be one of "none", "global", "cluster", not NA.'
    ),
    list(
      quote(wd_kmeans(data, 2, object_weights = 1:3)),
      "`object_weights` must have one value per object (10); it has 3."
    ),
    list(
      quote(wd_kmeans(data, 2, object_weights = c(-1, rep(1, 9)))),
      "`object_weights` must be non-negative; it is -1 at position 1."
    ),
    list(
      quote(wd_kmeans(data, 2, object_weights = rep(0, 10))),
      "`object_weights` must not be all zero."
    )
  )
  expect_errors(cases)
})

test_that("a cluster that loses its objects keeps the barycenter of them", {
  # The first step puts 13 and 5 in the third cluster; the second takes
  # both away, so its prototype stays their barycenter.
  at <- c(13, 14, 5, 4, 17, 19)
  data <- data.frame(id = letters[1:6])
  data$v <- wd_set(lapply(at, function(x) wd_sample(x + c(-0.5, 0.5))))
  row.names(data) <- data$id
  centers <- data[1:3, ]
  centers$v <- wd_set(lapply(c(18.5, 0.5, 8.5), wd_sample))
  expected <- plain_lloyd(data, centers)
  for (path in c("matrix", "explicit")) {
    fit <- with_path(path, wd_kmeans(data, centers))
    expect_identical(unname(fit$size), c(4L, 2L, 0L), label = path)
    expect_identical(unname(fit$cluster), expected$cluster, label = path)
    expect_identical(
      unclass(fit$centers$v), unclass(expected$protos$v),
      ignore_attr = TRUE, label = path
    )
    expect_identical(
      fit$centers$v[[3]], wd_barycenter(data$v[c(1, 3)]),
      ignore_attr = TRUE, label = path
    )
  }
})

test_that("random starts are distinct objects, and more clusters are refused", {
  base <- random_clusters(3, 19)
  data <- base[rep(1:3, 4), ]
  data$id <- make.unique(as.character(data$id))
  # Drawn among all objects, three starts were often copies of one another
  # and left clusters empty.
  for (seed in 1:20) {
    expect_true(all(with_seed(seed, wd_kmeans(data, 3))$size > 0))
    fuzzy <- with_seed(seed, wd_cmeans(data, 3))
    expect_identical(sort(unname(fuzzy$size)), c(4L, 4L, 4L))
  }
  expect_errors(list(
    list(
      quote(wd_kmeans(data, 4)),
      paste(
        "`centers` must not exceed the number of distinct objects (3 of the",
        "12 objects); it is 4."
      )
    ),
    list(
      quote(wd_cmeans(data, 4)),
      "`centers` must not exceed the number of distinct objects (3 of the 12"
    ),
    list(
      quote(wd_choose_k(data, 2:4)),
      paste(
        "`k` must not exceed the number of distinct objects (3 of the 12",
        "objects); it reaches 4."
      )
    )
  ))
})

test_that("object weights whose sum overflows weigh like equal ones", {
  data <- random_clusters(30, 20)
  n <- 30
  huge <- rep(1e308, n)
  runs <- list(
    kmeans = function(w) wd_kmeans(data, 3, object_weights = w),
    adaptive = function(w) {
      wd_kmeans(data, 3, adaptive = "cluster", object_weights = w)
    },
    cmeans = function(w) wd_cmeans(data, 3, object_weights = w),
    choose_k = function(w) {
      wd_choose_k(data, 2:3, nstart = 1, object_weights = w)
    }
  )
  for (path in c("matrix", "explicit")) {
    for (name in names(runs)) {
      why <- paste(path, name)
      plain <- with_path(path, with_seed(4, runs[[name]](NULL)))
      scaled <- with_path(path, with_seed(4, runs[[name]](huge)))
      if (name == "choose_k") {
        expect_identical(scaled$silhouette, plain$silhouette, label = why)
        expect_equal(scaled$tot.withinss, plain$tot.withinss / n, label = why)
        next
      }
      expect_identical(scaled$cluster, plain$cluster, label = why)
      expect_equal(scaled$centers, plain$centers, label = why)
      expect_equal(scaled$totss, plain$totss / n, label = why)
      expect_equal(scaled$withinss, plain$withinss / n, label = why)
      if (name != "cmeans") {
        expect_equal(sum(scaled$object_weights), 1, label = why)
      }
    }
  }
})

test_that("counts beyond R's integers and overflowing distances are refused", {
  data <- random_clusters(10, 21)
  limit <- paste(
    "must be a whole number no larger than 2147483647, not 3e+09."
  )
  far <- data.frame(id = c("a", "b", "c"))
  far$v <- wd_set(lapply(c(0, 1, 3), function(m) {
    wd_sample(c(m, m + 1) * 1e160)
  }))
  overflow <- "`data` has squared distances too large to represent"
  cases <- list(
    list(quote(wd_kmeans(data, 3e9)), paste("`centers`", limit)),
    list(quote(wd_kmeans(data, 2, iter.max = 3e9)), paste("`iter.max`", limit)),
    list(quote(wd_kmeans(data, 2, nstart = 3e9)), paste("`nstart`", limit)),
    list(quote(wd_cmeans(data, 2, iter.max = 3e9)), paste("`iter.max`", limit)),
    list(quote(wd_cmeans(data, 2, nstart = 3e9)), paste("`nstart`", limit)),
    list(quote(wd_choose_k(data, 2, nstart = 3e9)), paste("`nstart`", limit)),
    list(
      quote(wd_choose_k(data, 3e9)),
      "`k` must not exceed the number of objects (10); it is 3e+09."
    ),
    list(quote(wd_kmeans(far, 2)), overflow),
    list(quote(wd_cmeans(far, 2)), overflow),
    list(quote(wd_kmeans(far, 2, adaptive = "global")), overflow),
    list(quote(wd_choose_k(far, 2)), overflow)
  )
  for (path in c("matrix", "explicit")) {
    with_path(path, expect_errors(cases))
  }
})

test_that("long runs report progress only when asked", {
  data <- random_clusters(30, 22)
  expect_silent(with_seed(1, wd_kmeans(data, 3)))
  expect_silent(with_seed(1, wd_cmeans(data, 2)))
  # As in an interactive session, where progressr reports.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- 0
  count <- function(condition) steps <<- steps + 1
  withCallingHandlers(
    with_seed(1, wd_kmeans(data, 3, nstart = 2)),
    progression = count
  )
  expect_gt(steps, 2)
  steps <- 0
  withCallingHandlers(with_seed(1, wd_choose_k(data, 2:3)), progression = count)
  expect_gt(steps, 2)
  steps <- 0
  withCallingHandlers(with_seed(1, wd_cmeans(data, 2)), progression = count)
  expect_gt(steps, 2)
})

test_that("wide distributions that differ little cluster alike either way", {
  # Spreads 1e7 times the differences: inner products of the quantile
  # functions would cancel to nothing, the squared distances do not.
  base <- seq(-1e7, 1e7, length.out = 40)
  shifts <- with_seed(24, c(rnorm(15, 0, 0.1), rnorm(15, 1, 0.1)))
  data <- data.frame(id = sprintf("w%02d", 1:30))
  data$v <- wd_set(lapply(seq_along(shifts), function(i) {
    wd_sample(base * (1 + 1e-9 * i) + shifts[i])
  }))
  fits <- lapply(c("matrix", "explicit"), function(path) {
    with_path(path, wd_kmeans(data, data[c(1, 30), ]))
  })
  expect_identical(unname(fits[[1]]$cluster), rep(1:2, each = 15))
  expect_identical(fits[[1]]$cluster, fits[[2]]$cluster)
  expect_identical(fits[[1]]$centers, fits[[2]]$centers)
  expect_equal(fits[[1]]$withinss, fits[[2]]$withinss, tolerance = 1e-12)
  expect_equal(fits[[1]]$totss, fits[[2]]$totss, tolerance = 1e-12)
})
