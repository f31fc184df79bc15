test_that("c-means prototypes are barycenters of memberships to the power m", {
  data <- random_clusters(40, 11)
  counts <- with_seed(3, sample(1:4, 40, replace = TRUE))
  cases <- list(
    list(m = 2, object_weights = NULL, why = "the usual fuzzifier"),
    list(m = 1.3, object_weights = NULL, why = "nearly hard"),
    list(m = 3, object_weights = counts, why = "object weights")
  )
  for (case in c(
    lapply(cases, c, path = "matrix"), lapply(cases, c, path = "explicit")
  )) {
    case$why <- paste(case$path, case$why)
    fit <- with_path(case$path, with_seed(5, wd_cmeans(
      data, 3,
      m = case$m, object_weights = case$object_weights
    )))
    u <- fit$membership
    expect_identical(fit$ifault, 0L, label = case$why)
    expect_identical(dimnames(u), list(row.names(data), c("1", "2", "3")))
    expect_equal(unname(rowSums(u)), rep(1, 40), label = case$why)
    expect_true(all(u >= 0 & u <= 1), label = case$why)
    expect_identical(
      unname(fit$cluster), max.col(u, ties.method = "first"),
      label = case$why
    )
    mass <- u^case$m * if (is.null(case$object_weights)) 1 else counts
    for (j in 1:3) {
      expect_equal(
        fit$centers$b[[j]], wd_barycenter(data$b, object_weights = mass[, j]),
        label = case$why
      )
    }
    # The memberships are (to the tolerance) those of the prototypes.
    d <- wd_dist_to_protos(data, fit$centers, squared = TRUE)
    ratio <- d^(-1 / (case$m - 1))
    expect_equal(unname(u), unname(ratio / rowSums(ratio)), tolerance = 1e-5)
    # Both paths follow the same iterations.
    other <- with_path(
      if (case$path == "matrix") "explicit" else "matrix",
      with_seed(5, wd_cmeans(
        data, 3,
        m = case$m, object_weights = case$object_weights
      ))
    )
    expect_equal(u, other$membership, tolerance = 1e-10, label = case$why)
    expect_identical(fit$iter, other$iter, label = case$why)
    expect_equal(fit$objective, sum(mass * d), label = case$why)
    expect_equal(fit$withinss, unname(colSums(mass * d)), label = case$why)
    # Total is within plus between, the prototypes weighed by their masses.
    overall <- lapply(c("a", "b"), function(v) {
      wd_set(wd_barycenter(data[[v]], object_weights = case$object_weights))
    })
    to_overall <- wd_dist_to_protos(data$a, overall[[1]], squared = TRUE) +
      wd_dist_to_protos(data$b, overall[[2]], squared = TRUE)
    centers_to_overall <-
      wd_dist_to_protos(fit$centers$a, overall[[1]], squared = TRUE) +
      wd_dist_to_protos(fit$centers$b, overall[[2]], squared = TRUE)
    expect_equal(fit$totss, sum(rowSums(mass) * to_overall), label = case$why)
    expect_equal(
      fit$totss, fit$objective + sum(colSums(mass) * centers_to_overall),
      tolerance = 1e-12, label = case$why
    )
    expect_equal(fit$totss, fit$objective + fit$betweenss, label = case$why)
  }
})

test_that("objects on a prototype take all of its membership", {
  one <- wd_sample(c(0, 1, 2))
  two <- wd_sample(c(9, 10))
  data <- data.frame(id = letters[1:6])
  data$v <- wd_set(c(rep(list(one), 3), rep(list(two), 3)))
  row.names(data) <- data$id
  fit <- wd_cmeans(data, data[c(1, 4), ])
  expect_identical(
    unname(fit$membership),
    cbind(rep(c(1, 0), each = 3), rep(c(0, 1), each = 3))
  )
  expect_identical(fit$objective, 0)
  expect_identical(fit$ifault, 0L)
  # Two prototypes on the same object share it evenly.
  twins <- data[c(1, 1), ]
  twins$id <- c("a", "a again")
  tied <- wd_cmeans(data, twins, iter.max = 1)
  expect_identical(unname(tied$membership[1, ]), c(0.5, 0.5))
})

test_that("c-means is reproducible and refuses bad arguments", {
  data <- random_clusters(20, 12)
  set.seed(8)
  first <- wd_cmeans(data, 2, nstart = 2)
  set.seed(8)
  expect_identical(wd_cmeans(data, 2, nstart = 2), first)
  expect_output(print(first), "fuzzy c-means with 2 clusters, m = 2")
  expect_warning(
    short <- wd_cmeans(data, 2, iter.max = 1), "did not converge",
    class = "quorvel_warning"
  )
  expect_output(print(short), "Did not converge in 1 iteration ")

  cases <- list(
    list(
      quote(wd_cmeans(data, 2, m = 1)),
      "`m` must be a single finite number greater than 1, not 1."
    ),
    list(
      quote(wd_cmeans(data, 2, m = "2")),
      "`m` must be a single finite number greater than 1, not \"2\"."
    ),
    list(
      quote(wd_cmeans(data, 2, tol = 0)),
      "`tol` must be a single finite number greater than 0, not 0."
    ),
    list(
      quote(wd_cmeans(data, 21)),
      "`centers` must not exceed the number of objects (20); it is 21."
    ),
    list(
      quote(wd_cmeans(data, data$a[1:2])),
      "`centers` must be of the same kind as `data`: a data set, not"
    )
  )
  expect_errors(cases)
})

test_that("c-means prints a summary, not the memberships", {
  data <- random_clusters(200, 17)
  fit <- with_seed(2, wd_cmeans(data, 3))
  printed <- capture.output(print(fit))
  expect_lt(length(printed), 15)
  expect_match(printed[2], sprintf("^Converged in %d iterations", fit$iter))
  top <- names(sort(fit$membership[, 1], decreasing = TRUE))[1]
  expect_match(printed[3], "^Iterated ")
  expect_match(printed[6], paste0("most typical: ", top), fixed = TRUE)
  expect_match(
    printed, "Largest membership of each object: min", fixed = TRUE,
    all = FALSE
  )
})

test_that("c-means predicts memberships and fits like k-means", {
  data <- random_clusters(40, 18)
  fit <- with_seed(3, wd_cmeans(data[-(1:5), ], 3, m = 1.7))
  d <- wd_dist_to_protos(data[1:5, ], fit$centers, squared = TRUE)
  ratio <- d^(-1 / (1.7 - 1))
  u <- predict(fit, data[1:5, ])
  expect_equal(u, ratio / rowSums(ratio))
  expect_identical(dimnames(u), list(row.names(data)[1:5], c("1", "2", "3")))
  expect_identical(
    predict(fit, data[1:5, ], type = "classes"),
    stats::setNames(max.col(u, ties.method = "first"), row.names(data)[1:5])
  )
  # On the fitted objects, the memberships are those of the fit up to `tol`.
  expect_equal(predict(fit, data[-(1:5), ]), fit$membership, tolerance = 1e-5)
  expect_identical(predict(fit), fit$membership)
  expect_identical(fitted(fit, "classes"), fit$cluster)
  expect_identical(fitted(fit, "memberships"), fit$membership)
  centers <- fitted(fit)
  expect_identical(row.names(centers), names(fit$cluster))
  expect_identical(
    unname(unclass(centers$b)), unname(unclass(fit$centers$b)[fit$cluster])
  )
  expect_errors(list(
    list(
      quote(predict(fit, data["a"])),
      "`newdata` must have the distribution-valued columns of the data clustered"
    ),
    list(
      quote(predict(fit, data, type = "x")),
      '`type` must be one of "memberships", "classes", not "x".'
    )
  ))
})

test_that("printed fits keep their layout", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  fuzzy <- with_seed(1, wd_cmeans(regions, 2, weights = c(1e-4, 1)))
  hard <- with_seed(1, wd_kmeans(regions, 2, weights = c(1e-4, 1)))
  expect_snapshot({
    print(fuzzy)
    print(hard)
  })
})
