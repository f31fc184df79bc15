a <- wd_sample(c(1, 2, 3))
b <- wd_sample(c(2, 6))
z <- wd_distribution(10, 1)

test_that("sets collect distributions and keep names", {
  s <- wd_set(a = a, b = b)
  expect_s3_class(s, "wd_set")
  expect_identical(names(s), c("a", "b"))
  expect_identical(length(wd_set()), 0L)
  expect_identical(names(wd_set(a, b)), NULL)
  expect_identical(names(wd_set(list(p = a, q = b), z = z)), c("p", "q", "z"))
  expect_identical(names(wd_set(g = list(a, b))), c("g1", "g2"))
  expect_identical(c(s, c = z), wd_set(a = a, b = b, c = z))
  expect_identical(c(a, b), wd_set(a, b))

  expect_identical(s[["b"]], b)
  expect_identical(s[2:1], wd_set(b = b, a = a))
  expect_identical(rev(s), wd_set(b = b, a = a))
  s[["b"]] <- z
  expect_identical(s$b, z)
  s[1] <- wd_set(b)
  expect_identical(s[[1]], b)
})

test_that("sets refuse anything but valid distributions", {
  s <- wd_set(a, b)
  cases <- list(
    list(
      quote(wd_set(1:3)),
      "`..1` must be a <wd_distribution>, a <wd_set> or a list of distributions, not a integer vector."
    ),
    list(
      quote(wd_set(a, list(b, "x"))),
      "`..2[[2]]` must be a <wd_distribution>, not a character vector."
    ),
    list(
      quote(
        wd_set(
          structure(list(x = 2:1, cdf = c(.5, 1)), class = "wd_distribution")
        )
      ),
      "`..1` is not a valid distribution: `x` must be non-decreasing"
    ),
    list(
      quote(s[[1]] <- 5),
      "`value` must be a <wd_distribution>, not a double vector."
    ),
    list(quote(s[3]), "subscript out of bounds")
  )
  expect_errors(cases)
})

test_that("sets print, format and summarise per distribution", {
  s <- wd_set(a = a, b = b)
  expect_identical(
    format(s), c(a = "<3 pts, mean 2, sd 0.8165>", b = "<2 pts, mean 4, sd 2>")
  )
  expect_output(
    print(s), "<wd_set of 2 distributions>\na <3 pts, mean 2, sd 0.8165>",
    fixed = TRUE
  )
  expect_output(
    print(wd_set(rep(list(a), 12)), max = 3), "... and 9 more",
    fixed = TRUE
  )
  table <- as.data.frame(s)
  expect_identical(
    names(table), c("mean", "sd", "median", "min", "max", "points")
  )
  expect_identical(row.names(table), c("a", "b"))
  expect_identical(table$median, c(2, 2))
  expect_identical(table$points, c(3L, 2L))
  expect_identical(nrow(as.data.frame(wd_set())), 0L)
  expect_output(print(summary(s)), "A set of 2 distributions")
})
