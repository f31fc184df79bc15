# Under gctorture every allocation collects garbage, so any R object the
# routines use without protecting it is freed under their feet and the
# results (or R) break. Small inputs keep this affordable.
test_that("native calls survive gctorture with coercions and as.list", {
  skip_on_cran()
  xs <- list(c(0L, 1L), c(1, 2), TRUE)
  cdfs <- list(c(.5, 1), c(.5, 1), 1L)
  X <- list(xs, c(5, 5, 7))
  CDF <- list(cdfs, c(1, 1, 1))
  results <- local({
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    list(
      sq = native("wd_sq_c", 1:2, c(.5, 1), 0L, TRUE),
      quantile = native(
        "wd_quantile_c", c(10L, 20L, 30L), c(.2, .5, 1), c(.1, .7)
      ),
      gram = native("wd_gram_c", xs, cdfs, c(2, 3), c(1, 1)),
      distmat = native("wd_distmat_c", X, CDF, c(1L, 1L)),
      protos = native("wd_dist_to_protos_c", X, CDF, X, CDF, c(1, .5)),
      barycenter = native("wd_barycenter_c", xs, cdfs, c(.5, .25, .25)),
      failed = tryCatch(
        native("wd_gram_c", list(1, "a"), list(1, 1), list(), list()),
        error = conditionMessage
      )
    )
  })
  expect_identical(results$sq, native("wd_sq_c", 1:2, c(.5, 1), 0L, TRUE))
  expect_identical(results$quantile, c(10, 30))
  expect_identical(
    results$gram, native("wd_gram_c", xs, cdfs, c(2, 3), c(1, 1))
  )
  expect_identical(
    results$distmat, matrix(c(0, 1, 4.5, 1, 0, 4.5, 4.5, 4.5, 0), 3)
  )
  expect_identical(
    results$protos, native("wd_dist_to_protos_c", X, CDF, X, CDF, c(1, .5))
  )
  expect_identical(
    results$barycenter, native("wd_barycenter_c", xs, cdfs, c(.5, .25, .25))
  )
  expect_match(results$failed, "type=character")
})
