# Fuzzy c-means on the union grid: the memberships, prototypes and sums
# reported are the exact ones, at the exact iterations' fixed point.

test_that("c-means on the union grid reports exact memberships and sums", {
  level <- random_clusters(70, 5)
  # A level that dwarfs the spread: the cells' rounding shows there.
  level$a <- wd_set(lapply(unclass(level$a), function(d) {
    wd_distribution(1e6 + d$x / 1000, d$cdf)
  }))
  cases <- list(
    grid = list(data = random_clusters(90, 3), path = "grid_union", w = NULL),
    drawn = list(data = random_clusters(80, 4), path = "union", w = NULL),
    weighted = list(
      data = random_clusters(80, 7), path = "union",
      w = seq(0.5, 2, length.out = 80)
    ),
    level = list(data = level, path = "grid_union", w = NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    data <- case$data
    weights <- c(1, 0.5)
    fit <- withr::with_options(list(QUORVEL.cluster_path = case$path), {
      with_seed(2, wd_cmeans(data, 3, weights = weights,
        object_weights = case$w
      ))
    })
    expect_identical(fit$path, case$path, label = name)
    expect_identical(fit$ifault, 0L, label = name)
    u <- unname(fit$membership)
    mass <- u^2 * (if (is.null(case$w)) 1 else case$w)
    # The prototypes are the barycenters of the memberships (to the
    # rounding of sums of values at the data's level)...
    protos <- data[1:3, ]
    for (v in c("a", "b")) {
      protos[[v]] <- wd_set(lapply(1:3, function(j) {
        wd_barycenter(data[[v]], object_weights = mass[, j])
      }))
      for (j in 1:3) {
        expect_lt(
          wd_sq(fit$centers[[v]][[j]], protos[[v]][[j]]),
          1e-24 * (wd_var(data[[v]]) + max(abs(quantile(data[[v]], 1)))^2),
          label = paste(name, v, j)
        )
      }
    }
    # ... whose memberships are the reported ones, to the tolerance.
    d <- wd_dist_to_protos(data, protos, weights, squared = TRUE)
    expect_lt(max(abs(predict(fit, data) - u)), fit$tol, label = name)
    expect_equal(fit$objective, sum(mass * d), tolerance = 1e-12, label = name)
    expect_equal(fit$withinss, unname(colSums(mass * d)), tolerance = 1e-12,
      label = name
    )
    overall <- data[1, ]
    for (v in c("a", "b")) {
      overall[[v]] <- wd_set(list(wd_barycenter(data[[v]],
        object_weights = case$w
      )))
    }
    to_overall <- wd_dist_to_protos(data, overall, weights, squared = TRUE)
    expect_equal(fit$totss, sum(rowSums(mass) * to_overall),
      tolerance = 1e-12, label = name
    )
    # The exact iterations' own fixed point, as the matrix reaches it.
    exact <- with_path("matrix", with_seed(2, wd_cmeans(data, 3,
      weights = weights, object_weights = case$w
    )))
    expect_equal(fit$objective, exact$objective, tolerance = 1e-6,
      label = name
    )
  }
})
