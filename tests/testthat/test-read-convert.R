test_that("lists of samples and ecdfs convert exactly", {
  x <- c(3, 1, 2, 2, 7.5)
  s <- as_wd_set(list(a = x, b = ecdf(x), c = wd_sample(1)))
  expect_identical(s$a, wd_sample(x))
  expect_identical(s$b, wd_sample(x))
  expect_identical(as_wd_set(ecdf(x))[[1]], wd_sample(x))
  expect_identical(as_wd_set(s), s)
  expect_error(
    as_wd_set(list(a = 1, b = "z")), "`x\\[\\[\"b\"\\]\\]` must be a numeric",
    class = "quorvel_error"
  )
  expect_error(as_wd_set(list(1, c(1, NA))), "`x\\[\\[2\\]\\]`",
    class = "quorvel_error")
  expect_error(as_wd_set(1:3), "must be a list of samples",
    class = "quorvel_error")
})

test_that("distributional vectors convert, exactly where they are exact", {
  skip_if_not_installed("distributional")
  dd <- c(
    sample = distributional::dist_sample(list(c(4, 1, 2, 2))),
    point = distributional::dist_degenerate(3),
    table = distributional::dist_quantile(list(c(1, 2, 4)), list(c(0, 0.5, 1))),
    cdf = distributional::dist_cdf(list(c(1, 2, 4)), list(c(0, 0.5, 1))),
    normal = distributional::dist_normal(2, 3)
  )
  s <- as_wd_set(dd, steps = 200)
  expect_identical(s$sample, wd_sample(c(4, 1, 2, 2)))
  expect_identical(s$point, wd_distribution(3, 1))
  expect_identical(
    s$table, wd_quantile_table(c(0, 0.5, 1), c(1, 2, 4), reading = "linear")
  )
  expect_identical(s$cdf, s$table)
  # Step j of the normal holds K times the integral of Q over its interval,
  # which is known in closed form: sd (phi(Q(a)) - phi(Q(b))) K + mean.
  k <- 200
  a <- qnorm((seq_len(k) - 1) / k)
  b <- qnorm(seq_len(k) / k)
  expect_equal(s$normal$x, 2 + 3 * k * (dnorm(a) - dnorm(b)), tolerance = 1e-10)
  # Its bound is the variance left within the steps.
  expect_equal(
    s$normal$bound, 9 - sum((s$normal$x - 2)^2) / k,
    tolerance = 1e-6
  )
  heavy <- c(
    a = distributional::dist_normal(), b = distributional::dist_cauchy(0, 1)
  )
  expect_error(
    as_wd_set(heavy),
    "`x\\[\\[\"b\"\\]\\]` has no finite variance", class = "quorvel_error"
  )
  expect_error(
    as_wd_set(distributional::dist_quantile(list(c(1, 2)), list(c(0.2, 1)))),
    "`lower` is needed", class = "quorvel_error"
  )
  expect_equal(
    mean(as_wd_set(
      distributional::dist_quantile(list(c(1, 2)), list(c(0.2, 1))), lower = 0
    )[[1]]),
    0.2 * 0.5 + 0.8 * 1.5
  )
})

test_that("sets go back to distributional vectors and round-trip", {
  skip_if_not_installed("distributional")
  s <- wd_set(
    a = wd_sample(c(5, 1, 1, 2)), b = wd_distribution(2, 1),
    c = wd_sample(c(1, 3), weights = c(1, 2))
  )
  d <- as_distributional(s)
  expect_s3_class(d, "distribution")
  expect_named(d, c("a", "b", "c"))
  back <- as_wd_set(d)
  expect_identical(back$a, s$a)
  expect_identical(back$b, s$b)
  expect_equal(back$c$x, s$c$x)
  expect_equal(back$c$cdf, s$c$cdf)
  expect_error(as_distributional(1:3), "`x` must be a <wd_set>",
    class = "quorvel_error")
})

test_that("a set prints narrow in a narrow tibble and fully where it fits", {
  skip_if_not_installed("tibble")
  skip_if_not_installed("pillar")
  s <- wd_set(a = wd_sample(c(1, 2, 3, 3)), b = wd_quantile_table(c(0.5, 1), 1:2))
  tb <- tibble::tibble(id = c("a", "b"), v = s)
  wide <- format(tb, width = 120)
  expect_true(any(grepl("<4 obs, 3 values, mean 2.25", wide, fixed = TRUE)))
  narrow <- format(tb, width = 24)
  expect_true(any(grepl("<4 obs>", narrow, fixed = TRUE)))
  expect_true(any(grepl("<2 pts>", narrow, fixed = TRUE)))
})

# distributions3 registers methods for the class "distribution" that mask
# distributional's, so it is loaded last.
test_that("distributions3 Empirical vectors convert exactly", {
  skip_if_not_installed("distributions3")
  e <- distributions3::Empirical(list(c(3, 1, 2), c(5, 1, 2, 2, 9)))
  s <- as_wd_set(e)
  expect_identical(s[[1]], wd_sample(c(3, 1, 2)))
  expect_identical(s[[2]], wd_sample(c(5, 1, 2, 2, 9)))
  n <- as_wd_set(distributions3::Normal(1, 2), steps = 50)
  expect_equal(mean(n[[1]]), 1, tolerance = 1e-12)
})

test_that("projections too fine for the memory are refused before allocation", {
  skip_if_not_installed("distributional")
  old <- options(QUORVEL.available_memory = 2^24)
  on.exit(options(old))
  # (No c() or `[` of the vectors: distributions3, loaded above, masks
  # them.)
  normals <- distributional::dist_normal(c(2, 3), 1)
  sample <- distributional::dist_sample(list(c(1, 2, 2, 4)))
  # The error is about `steps`, not about the element it stopped at.
  expect_error(
    as_wd_set(normals, steps = 1e4),
    paste(
      "`steps` is too large: the quadrature nodes of 10,000 steps need",
      "39.7 MiB of memory, and only 16.0 MiB is available."
    ),
    fixed = TRUE, class = "quorvel_error_memory"
  )
  # Exact conversions take no steps, however many are asked for.
  expect_s3_class(as_wd_set(sample, steps = 1e7), "wd_set")
})
