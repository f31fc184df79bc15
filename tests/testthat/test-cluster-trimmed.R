trim_fixture <- function(seed = 1) {
  withr::with_seed(seed, {
    values <- c(
      lapply(1:6, function(i) rnorm(4, 0)),
      lapply(1:6, function(i) rnorm(4, 6)),
      list(c(100, 101), c(-90, -80))
    )
  })
  names(values) <- c(paste0("a", 1:6), paste0("b", 1:6), "up", "down")
  new_wd_set(lapply(values, wd_sample))
}

test_that("the trimmed barycenter is the best over all kept subsets", {
  s <- trim_fixture()[c(1:5, 13, 14)]
  tb <- wd_trimmed_barycenter(s, trim = 2 / 7)
  keep <- combn(7, 5)
  objective <- apply(keep, 2, function(k) {
    b <- wd_barycenter(s[k])
    mean(vapply(k, function(i) wd_sq(s[[i]], b), numeric(1)))
  })
  best <- keep[, which.min(objective)]
  expect_identical(unname(which(!attr(tb, "trimmed"))), best)
  expect_equal(attr(tb, "objective"), min(objective), tolerance = 1e-12)
  expect_lt(wd_distance(tb, wd_barycenter(s[best])), 1e-12)
  expect_identical(names(which(attr(tb, "trimmed"))), c("up", "down"))
  expect_true(attr(tb, "converged"))
  # No trimming is the barycenter.
  expect_lt(wd_distance(wd_trimmed_barycenter(s, 0), mean(s)), 1e-12)
})

test_that("trimmed k-means trims the outliers and fits the rest exactly", {
  s <- trim_fixture()
  fit <- withr::with_seed(2, wd_trimmed_kmeans(s, 2, trim = 0.15, nstart = 5))
  expect_identical(names(which(fit$trimmed)), c("up", "down"))
  expect_identical(unname(fit$cluster[c("up", "down")]), c(0L, 0L))
  groups <- split(names(s)[1:12], fit$cluster[1:12])
  expect_setequal(
    lapply(groups, sort), list(paste0("a", 1:6), paste0("b", 1:6))
  )
  for (j in 1:2) {
    members <- fit$cluster == j
    expect_lt(wd_distance(fit$centers[[j]], mean(s[members])), 1e-12)
    expect_equal(
      fit$withinss[j],
      sum(vapply(which(members), function(i) {
        wd_sq(s[[i]], fit$centers[[j]])
      }, numeric(1)))
    )
  }
  expect_identical(fit$size, c(6L, 6L))
  expect_identical(fit$ifault, 0L)
  again <- withr::with_seed(2, wd_trimmed_kmeans(s, 2, trim = 0.15, nstart = 5))
  expect_identical(again, fit)
  expect_output(print(fit), "2 of 14 objects trimmed")
})

test_that("trimmed k-means weighs the variables of a data set", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  fit <- withr::with_seed(3, wd_trimmed_kmeans(
    regions, 2, trim = 0.2, weights = c(depth = 1, mag = 0), nstart = 3
  ))
  depth_only <- withr::with_seed(3, wd_trimmed_kmeans(
    regions[c("region", "depth")], 2, trim = 0.2, nstart = 3
  ))
  expect_identical(fit$cluster, depth_only$cluster)
  expect_equal(fit$tot.withinss, depth_only$tot.withinss)
  expect_equal(sum(fit$trimmed), floor(nrow(regions) * 0.2))
})

test_that("trimming checks its arguments", {
  s <- trim_fixture()
  expect_error(wd_trimmed_barycenter(s, trim = 0.5), "`trim` must be a single")
  expect_error(wd_trimmed_barycenter(s, trim = -0.1), "`trim` must be")
  expect_error(wd_trimmed_kmeans(s, 20), "`centers` must be at most")
  expect_error(wd_trimmed_kmeans(s, 2, nstart = 0), "`nstart` must be")
})
