test_that("constructors build valid step quantile functions", {
  d <- wd_distribution(c(1, 2, 4), c(.25, .5, 1))
  expect_s3_class(d, "wd_distribution")
  expect_identical(
    unclass(d),
    list(
      x = c(1, 2, 4), cdf = c(.25, .5, 1), nobs = NA_real_, weight = NA_real_
    )
  )
  expect_identical(wd_distribution(1:2, c(.5, 1 - 1e-10))$cdf, c(.5, 1))

  s <- wd_sample(c(3, 1, 2, 2, NA), na.rm = TRUE)
  expect_identical(s[c("x", "cdf")], list(x = c(1, 2, 3), cdf = c(.25, .75, 1)))
  w <- wd_sample(c(20, 10, 30), weights = c(1, 3, 0))
  expect_identical(w[c("x", "cdf")], list(x = c(10, 20), cdf = c(.75, 1)))
  expect_identical(wd_sample(c(5L, 5L))$x, 5)

  q <- wd_quantile_table(c(.1, .5, 1), c(-1, 0, 2))
  expect_identical(wd_quantile(q, c(.1, .5, 1)), c(-1, 0, 2))
})

test_that("a sample remembers its observations; quantile tables have none", {
  cases <- list(
    list(
      d = wd_sample(c(3, 1, 2, 2, NA), na.rm = TRUE), nobs = 4, weight = NA,
      why = "missing values dropped, ties counted"
    ),
    list(
      d = wd_sample(c(20, 10, 30), weights = c(1, 3, 0)), nobs = 2, weight = 4,
      why = "observations of zero weight are not counted"
    ),
    list(
      d = wd_distribution(1:2, c(.5, 1)), nobs = NA, weight = NA,
      why = "given by its quantile function"
    ),
    list(
      d = wd_quantile_table(c(.5, 1), c(0, 1)), nobs = NA, weight = NA,
      why = "a table of quantiles"
    ),
    list(
      d = wd_barycenter(wd_set(wd_sample(1:3), wd_sample(4))),
      nobs = NA, weight = NA, why = "a barycenter"
    )
  )
  for (case in cases) {
    expect_identical(nobs(case$d), as.double(case$nobs), label = case$why)
    expect_identical(
      summary(case$d)[c("nobs", "weight")],
      c(nobs = as.double(case$nobs), weight = as.double(case$weight)),
      label = case$why
    )
  }
})

test_that("weights are normalised without overflow or underflow", {
  M <- .Machine$double.xmax
  cases <- list(
    list(x = c(1, 2), weights = c(1e308, 1e308), cdf = c(.5, 1)),
    list(x = c(1, 2, 3), weights = c(M, M, 1), cdf = c(.5, 1, 1)),
    list(x = c(1, 2), weights = c(M, M), cdf = c(.5, 1)),
    list(x = c(1, 2), weights = c(5e-324, 5e-324), cdf = c(.5, 1)),
    list(x = c(1, 2), weights = c(1e-310, 3e-310), cdf = c(.25, 1)),
    list(x = c(1, 2), weights = c(1, 3), cdf = c(.25, 1))
  )
  for (case in cases) {
    d <- wd_sample(case$x, weights = case$weights)
    expect_identical(d$cdf, case$cdf, label = deparse(case$weights))
  }
})

test_that("no constructor returns what validation would refuse", {
  M <- .Machine$double.xmax
  tiny <- 5e-324
  built <- list(
    overflowing_weights = wd_sample(1:3, weights = c(M, M, 1)),
    huge_weights = wd_sample(c(-1, 0, 1), weights = c(M, 1, M)),
    denormal_weights = wd_sample(1:3, weights = c(tiny, tiny, tiny)),
    spread_weights = wd_sample(1:3, weights = c(1e-300, 1, 1e300)),
    extreme_values = wd_sample(c(-M, M, 0)),
    denormal_values = wd_sample(c(tiny, 2 * tiny, 0)),
    near_ties = wd_sample(c(1, 1 + .Machine$double.eps, 1)),
    one_value = wd_sample(rep(7, 1000)),
    many_values = wd_sample(seq(0, 1, length.out = 1e5)),
    cdf_noise = wd_distribution(1:3, c(1 / 3, 2 / 3, 1 - 1e-12)),
    quantile_noise = wd_quantile_table(c(.1, .7, 1 + 1e-10), c(-M, 0, M)),
    barycenter_of_extremes = wd_barycenter(
      wd_set(wd_sample(c(-M, M)), wd_sample(0)),
      object_weights = c(M, M)
    )
  )
  for (kind in names(built)) {
    d <- built[[kind]]
    expect_identical(check_distribution(d, "d"), d, label = kind)
    expect_no_error(wd_distribution(d$x, d$cdf))
    expect_identical(d$cdf[length(d$cdf)], 1, label = kind)
  }
})

test_that("validation reads fields by exact name", {
  forged <- structure(list(xx = 1:2, cdf = c(.5, 1)), class = "wd_distribution")
  expect_error(
    check_distribution(forged, "a"),
    "`a` is not a valid distribution: `x` must be a numeric vector, not NULL.",
    fixed = TRUE, class = "quorvel_error"
  )
  expect_error(wd_sq(forged, forged), "`a` is not a valid", fixed = TRUE)
  # An edited distribution is re-checked, and rounding noise at 1 is removed.
  d <- wd_distribution(1:2, c(.5, 1))
  d$cdf[2] <- 1 - 1e-12
  expect_identical(check_distribution(d, "d")$cdf, c(.5, 1))
})

test_that("constructors name the argument and the fault", {
  cases <- list(
    list(
      call = quote(wd_distribution("a", 1)),
      message = "`x` must be a numeric vector, not \"a\"."
    ),
    list(
      call = quote(wd_distribution(numeric(), numeric())),
      message = "`x` must have at least 1 element"
    ),
    list(
      call = quote(wd_distribution(c(1, NA), c(.5, 1))),
      message = "`x` must not contain NA or NaN; it has NA at position 2."
    ),
    list(
      call = quote(wd_distribution(c(1, Inf), c(.5, 1))),
      message = "`x` must be finite; it is Inf at position 2."
    ),
    list(
      call = quote(wd_distribution(c(2, 1), c(.5, 1))),
      message = paste(
        "`x` must be non-decreasing; it falls from 2 to 1 at position 2."
      )
    ),
    list(
      call = quote(wd_distribution(1:3, c(.2, 1.5, 1))),
      message = "`cdf` must lie within [0, 1]; it is 1.5 at position 2."
    ),
    list(
      call = quote(wd_distribution(1:3, c(.7, .5, 1))),
      message = paste(
        "`cdf` must be non-decreasing; it falls from 0.7 to 0.5 at position 2."
      )
    ),
    list(
      call = quote(wd_distribution(1:2, c(-.1, 1))),
      message = "`cdf` must lie within [0, 1]; it is -0.1 at position 1."
    ),
    list(
      call = quote(wd_distribution(1:2, c(.5, .9))),
      message = "`cdf` must end at 1; its last value is 0.9."
    ),
    list(
      call = quote(wd_distribution(1:2, c(.5, NaN))),
      message = "`cdf` must not contain NA or NaN; it has NaN at position 2."
    ),
    list(
      call = quote(wd_distribution(1:2, 1)),
      message = "`cdf` must have one value per support value (2); it has 1."
    ),
    list(
      call = quote(wd_sample(c(1, NA))),
      message = "`x` must not contain NA or NaN; it has NA at position 2."
    ),
    list(
      call = quote(wd_sample(NA, na.rm = TRUE)),
      message = "`x` must have at least 1 element"
    ),
    list(
      call = quote(wd_sample(1:2, weights = c(1, -1))),
      message = "`weights` must be non-negative; it is -1 at position 2."
    ),
    list(
      call = quote(wd_sample(1:2, weights = c(0, 0))),
      message = "`weights` must not be all zero."
    ),
    list(
      call = quote(wd_sample(1:2, weights = 1)),
      message = paste(
        "`weights` must be NULL or a numeric vector with one weight per",
        "observation (2), not 1."
      )
    ),
    list(
      call = quote(wd_sample(1:2, weights = c(1, NA))),
      message = "`weights` must not contain NA"
    ),
    list(
      call = quote(wd_sample(1:2, na.rm = NA)),
      message = "`na.rm` must be TRUE or FALSE, not NA."
    ),
    list(
      call = quote(wd_sample(1:2, na.rm = c(TRUE, FALSE))),
      message = "`na.rm` must be TRUE or FALSE, not c(TRUE, FALSE)."
    ),
    list(
      call = quote(wd_sample(list(1, 2))),
      message = "`x` must be a numeric vector, not a list of length 2."
    ),
    list(
      call = quote(wd_quantile_table(c(.5, 1), c(3, 1))),
      message = "`values` must be non-decreasing"
    ),
    list(
      call = quote(wd_quantile_table(c(.1, .9), c(1, 3))),
      message = "`probs` must end at 1"
    ),
    list(
      call = quote(wd_quantile_table(c(.5, 1), 1)),
      message = "`values` must have one value per probability (2); it has 1."
    ),
    list(
      call = quote(
        wd_sq(structure(5, class = "wd_distribution"), wd_sample(1))
      ),
      message = "`a` is not a valid distribution: `x` must be a numeric vector"
    )
  )
  expect_errors(cases)
})

test_that("the package's errors carry its own classes, the argument and the call", {
  e <- tryCatch(wd_sample("a"), error = identity)
  expect_s3_class(
    e, c("quorvel_error_type", "quorvel_error", "error", "condition"),
    exact = TRUE
  )
  expect_identical(
    conditionMessage(e), "`x` must be a numeric vector, not \"a\"."
  )
  expect_identical(e$arg, "x")
  # The header names the function the user called, under its own name even
  # when it was called through another, and a method under its generic.
  expect_identical(conditionCall(e), quote(wd_sample("a")))
  e <- tryCatch(lapply(list("a"), wd_sample), error = identity)
  expect_identical(conditionCall(e), quote(wd_sample(X[[i]], ...)))
  e <- tryCatch(mean(wd_set(wd_sample(1)), object_weights = -1), error = identity)
  expect_identical(conditionCall(e), quote(mean(wd_set(wd_sample(1)), object_weights = -1)))
  expect_identical(e$arg, "object_weights")
  # R's own errors are not ours.
  r <- tryCatch(log("a"), error = identity)
  expect_false(inherits(r, "quorvel_error"))
})

test_that("a distribution formats, prints and summarises compactly", {
  d <- wd_distribution(c(1, 2, 4), c(.25, .5, 1))
  expect_identical(
    format(d), "<wd_distribution: 3 points, mean 2.75, sd 1.299>"
  )
  expect_output(print(d), "<wd_distribution: 3 points", fixed = TRUE)
  expect_identical(
    summary(d),
    c(
      mean = 2.75, sd = sqrt(1.6875), median = 2, min = 1, max = 4, points = 3,
      nobs = NA, weight = NA
    )
  )
  # Support points without mass are not the minimum.
  expect_identical(summary(wd_distribution(c(0, 5), c(0, 1)))[["min"]], 5)

  # Samples say how many observations stand behind their distinct values.
  expect_identical(
    format(wd_sample(rep(1:337, 50))),
    "<wd_distribution: 16,850 obs, 337 distinct values, mean 169, sd 97.28>"
  )
  expect_identical(
    format(wd_sample(c(1, 3), weights = c(1.5, 2.5))),
    paste(
      "<wd_distribution: 2 obs of weight 4, 2 distinct values, mean 2.25,",
      "sd 0.9682>"
    )
  )
})

test_that("plain samples take one test and give what the full checks give", {
  # Sorted values and the last position of each run, written out.
  by_hand <- function(x) {
    x <- sort(as.double(x))
    last <- c(x[-1] != x[-length(x)], TRUE)
    structure(
      list(
        x = unname(x[c(TRUE, last[-length(last)])]),
        cdf = which(last) / length(x), nobs = as.double(length(x)),
        weight = NA_real_
      ),
      class = "wd_distribution"
    )
  }
  cases <- list(
    c(b = 2, a = 1, c = 2), 3:1, 7, c(0, -0, 1, 0), c(-0, 0),
    c(.Machine$double.xmax, .Machine$double.xmax, 1),
    round(stats::rnorm(200), 1),
    # Without ties, a zero among distinct values, subnormal values.
    stats::rnorm(50), c(3, -0, -2), -0, c(5e-324, -5e-324, 1e-323, 0),
    c(-1e300, 1e300, -1e300)
  )
  for (x in cases) {
    expect_true(identical(wd_sample(x), by_hand(x), num.eq = FALSE))
    expect_true(
      identical(wd_sample(x, na.rm = TRUE), by_hand(x), num.eq = FALSE)
    )
  }
  expect_identical(wd_sample(c(2, NA, 1), na.rm = TRUE), by_hand(c(1, 2)))
  expect_errors(list(
    list(quote(wd_sample(c(1, NA))), "`x` must not contain NA or NaN"),
    list(quote(wd_sample(c(1, Inf))), "`x` must be finite; it is Inf"),
    list(quote(wd_sample(1, na.rm = NA)), "`na.rm` must be TRUE or FALSE"),
    list(quote(wd_sample(numeric())), "`x` must have at least 1 element"),
    list(quote(wd_sample(factor("a"))), "`x` must be a numeric vector")
  ))
})

test_that("the means of a set are each distribution's mean, bit for bit", {
  # More than 2^18 values, so that the set is laid out in several pieces,
  # one of them a single large distribution; weighted and tied samples.
  set.seed(14)
  sizes <- c(1, sample(1:400, 1500, replace = TRUE), 3e5, 2)
  items <- lapply(sizes, function(n) {
    wd_sample(round(stats::rnorm(n) * n, 1), weights = stats::runif(n))
  })
  s <- do.call(wd_set, items)
  expect_true(identical(
    QUORVEL:::set_means(s), vapply(items, mean, numeric(1)), num.eq = FALSE
  ))
  expect_identical(QUORVEL:::set_means(s[0]), numeric())
})
