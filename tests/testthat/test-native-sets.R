objects <- list(
  X = list(list(c(0, 1), c(1, 2), 0), list(5, 5, 7)),
  CDF = list(list(c(.5, 1), c(.5, 1), 1), list(1, 1, 1))
)
protos <- list(
  X = list(list(0, c(1, 2)), list(5, 7)),
  CDF = list(list(1, c(.5, 1)), list(1, 1))
)

test_that("the Gram matrix holds inner products, rows from the first set", {
  g <- native(
    "wd_gram_c", list(c(1, 3), 2), list(c(.5, 1), 1), list(2, c(0, 4)),
    list(1, c(.25, 1))
  )
  expect_identical(g, matrix(c(4, 4, 7, 6), 2))
  expect_identical(attributes(g), list(dim = c(2L, 2L)))
  expect_identical(
    native(
      "wd_gram_c", list(c(1, 3)), list(c(.5, 1)), list(c(1, 3)), list(c(.5, 1))
    ),
    matrix(5)
  )

  shapes <- list(
    list(list(), list(), list(1, 2), list(1, 1), c(0L, 2L)),
    list(list(1, 2), list(1, 1), list(), list(), c(2L, 0L)),
    list(list(), list(), NULL, NULL, c(0L, 0L))
  )
  for (s in shapes) {
    out <- native("wd_gram_c", s[[1]], s[[2]], s[[3]], s[[4]])
    expect_identical(attributes(out), list(dim = s[[5]]))
    expect_type(out, "double")
  }
  # An empty distribution contributes 0; extra cdf elements are never read.
  expect_identical(
    native(
      "wd_gram_c", list(numeric(), 2), list(numeric(), 1, "junk"), list(3),
      list(1)
    ),
    matrix(c(0, 6), 2)
  )
  # Both sets are read even when one is empty.
  expect_error(
    native("wd_gram_c", list(), list(), list("a"), list(1)), "type=character"
  )
})

test_that("the distance matrix weights, sums and mirrors", {
  d <- native("wd_distmat_c", objects$X, objects$CDF, c(1, .5))
  expect_identical(d, matrix(c(0, 1, 2.5, 1, 0, 4.5, 2.5, 4.5, 0), 3))
  expect_identical(attributes(d), list(dim = c(3L, 3L)))
  expect_identical(
    native(
      "wd_distmat_c", list(list(c(0, 1), c(1, 2))),
      list(list(c(.5, 1), c(.5, 1))), 2
    ),
    matrix(c(0, 2, 2, 0), 2)
  )

  edge <- list(
    list("no objects", list(list()), list(list()), numeric(), matrix(0, 0, 0)),
    list("one object", list(list(3)), list(list(1)), numeric(), matrix(0)),
    list("no variables", list(), list(), numeric(), matrix(0, 0, 0)),
    list(
      "NaN weight", objects$X[1], objects$CDF[1], NaN,
      matrix(c(0, NaN, NaN, NaN, 0, NaN, NaN, NaN, 0), 3)
    ),
    list(
      "extras ignored", objects$X[1], c(objects$CDF[1], list("junk")), c(1, NA),
      matrix(c(0, 1, .5, 1, 0, 2.5, .5, 2.5, 0), 3)
    )
  )
  for (case in edge) {
    expect_identical(
      native("wd_distmat_c", case[[2]], case[[3]], case[[4]]), case[[5]],
      label = case[[1]]
    )
  }
})

test_that("distances to prototypes weight and sum per object and prototype", {
  d <- native(
    "wd_dist_to_protos_c", objects$X, objects$CDF, protos$X, protos$CDF,
    c(1, .5)
  )
  expect_identical(d, matrix(c(.5, 2.5, 2, 3, 2, 2.5), 3))
  self <- native(
    "wd_dist_to_protos_c", objects$X, objects$CDF, objects$X, objects$CDF,
    c(1, .5)
  )
  expect_identical(
    self, native("wd_distmat_c", objects$X, objects$CDF, c(1, .5))
  )
  expect_identical(
    attributes(
      native(
        "wd_dist_to_protos_c", list(list()), list(list()), protos$X, protos$CDF,
        1
      )
    ),
    list(dim = c(0L, 2L))
  )
  expect_identical(
    attributes(
      native(
        "wd_dist_to_protos_c", objects$X, objects$CDF, list(list(), list()),
        list(list(), list()), c(1, 1)
      )
    ),
    list(dim = c(3L, 0L))
  )
  expect_identical(
    native("wd_dist_to_protos_c", list(), list(), list(), list(), numeric()),
    matrix(0, 0, 0)
  )
})

test_that("set routines agree bit for bit with plain-R loops on random data", {
  set.seed(3)
  for (k in 1:15) {
    n <- sample(0:6, 1)
    s1 <- random_set(n)
    s2 <- random_set(sample(0:6, 1))
    expect_identical(
      native("wd_gram_c", s1$x, s1$cdf, s2$x, s2$cdf),
      ref_gram(s1$x, s1$cdf, s2$x, s2$cdf)
    )

    n_vars <- sample(1:3, 1)
    weights <- stats::runif(n_vars)
    data <- random_data_set(sample(1:7, 1), n_vars)
    proto <- random_data_set(sample(1:4, 1), n_vars)
    expect_identical(
      native("wd_distmat_c", data$X, data$CDF, weights),
      ref_distmat(data$X, data$CDF, weights)
    )
    expect_identical(
      native(
        "wd_dist_to_protos_c", data$X, data$CDF, proto$X, proto$CDF, weights
      ),
      ref_dist_to_protos(data$X, data$CDF, proto$X, proto$CDF, weights)
    )

    w <- stats::runif(n)
    expect_identical(
      native("wd_barycenter_c", s1$x, s1$cdf, w),
      ref_barycenter(s1$x, s1$cdf, w)
    )
  }
})

test_that("the barycenter evaluates every quantile function on one grid", {
  A <- list(c(1, 3), c(.5, 1))
  B <- list(c(2, 4, 6), c(.25, .75, 1))
  bary <- function(xs, cdfs, w) native("wd_barycenter_c", xs, cdfs, w)
  cases <- list(
    list("empty", list(), list(), numeric(), 0, 1),
    list(
      "equal weights", list(A[[1]], B[[1]]), list(A[[2]], B[[2]]), c(.5, .5),
      c(1.5, 2.5, 3.5, 4.5), c(.25, .5, .75, 1)
    ),
    list(
      "not normalised", list(A[[1]], B[[1]]), list(A[[2]], B[[2]]), c(1, 1),
      c(3, 5, 7, 9), c(.25, .5, .75, 1)
    ),
    list(
      "no cdf at all", list(2, 5), list(numeric(), numeric()), c(1, 2), 12, 1
    ),
    list(
      "thinned against last kept", list(c(1, 2, 3)),
      list(c(.5, .5 + 6e-13, .5 + 1.2e-12)), 1, c(1, 2, 3),
      c(.5, .5 + 1.2e-12, 1)
    ),
    list(
      "end replaced", list(c(1, 2)), list(c(.5, .9999999999995)), 1, c(1, 2),
      c(.5, 1)
    ),
    list(
      "end appended", list(c(1, 2, 3)), list(c(.3, .6, .9)), 1, c(1, 2, 3, 3),
      c(.3, .6, .9, 1)
    ),
    list(
      "above 1 kept", list(c(1, 2, 3)), list(c(.5, 1, 1.5)), 1, c(1, 2, 2),
      c(.5, 1, 1)
    ),
    list(
      "zero mass vanishes", list(c(1, 2, 3)), list(c(.2, .2, 1)), 1, c(1, 3),
      c(.2, 1)
    ),
    list(
      "round trip", list(c(1, 2, 3)), list(c(.25, .5, 1)), 1, c(1, 2, 3),
      c(.25, .5, 1)
    ),
    list(
      "NA dropped from grid", list(c(1, 2, 3)), list(c(.5, NA, 1)), 1, c(1, 2),
      c(.5, 1)
    )
  )
  for (case in cases) {
    out <- bary(case[[2]], case[[3]], case[[4]])
    expect_identical(
      out, list(x = case[[5]], cdf = case[[6]]),
      label = case[[1]]
    )
  }
})

test_that("short inputs warn once per checked access and read as missing", {
  # make_cells: a cdf list shorter than the x list.
  out <- with_warnings(
    native("wd_gram_c", list(1, 2), list(1), list(3), list(1))
  )
  expect_identical(out$warnings, oob(1, 1))
  expect_identical(out$value, matrix(c(3, NaN), 2))

  # A missing weight, once per pair.
  out <- with_warnings(native("wd_distmat_c", objects$X, objects$CDF, 1))
  expect_identical(out$warnings, rep(oob(1, 1), 3))
  expect_identical(out$value[upper.tri(out$value)], rep(NA_real_, 3))
  expect_identical(diag(out$value), c(0, 0, 0))

  # A missing cdf list: one warning for the list, one per object it lacks.
  out <- with_warnings(
    native("wd_distmat_c", objects$X, objects$CDF[1], c(1, 1))
  )
  expect_identical(out$warnings, c(oob(1, 1), oob(0, 0), oob(1, 0), oob(2, 0)))
  expect_true(all(is.na(out$value[upper.tri(out$value)])))

  # A later variable with fewer objects gives NA, without reading past it.
  short <- list(objects$X[[1]], objects$X[[2]][1:2])
  d <- native("wd_distmat_c", short, objects$CDF, c(1, 1))
  expect_identical(d[1, 2], 1)
  expect_identical(c(d[1, 3], d[2, 3]), c(NA_real_, NA_real_))

  # Prototype lists missing a variable.
  out <- with_warnings(
    native(
      "wd_dist_to_protos_c", objects$X, objects$CDF, protos$X[1], protos$CDF[1],
      c(1, 1)
    )
  )
  expect_identical(out$warnings[1:2], c(oob(1, 1), oob(1, 1)))
  expect_true(all(is.na(out$value)))

  # Barycenter: an empty x vector at every grid point, a short weight vector.
  out <- with_warnings(
    native("wd_barycenter_c", list(numeric()), list(c(.5, 1)), 1)
  )
  expect_identical(out$value$x, c(NA_real_, NA_real_))
  expect_identical(out$warnings, rep(oob(0, 0), 2))
  out <- with_warnings(native("wd_barycenter_c", list(1, 2), list(1, 1), 1))
  expect_identical(out$value, list(x = NA_real_, cdf = 1))
  expect_identical(out$warnings, oob(1, 1))
})
