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

test_that("a set is a vctrs vector that keeps its class and counts", {
  s <- wd_set(a = a, b = b, c = z)
  expect_identical(class(s), c("wd_set", "vctrs_vctr", "list"))
  expect_identical(vctrs::vec_ptype_abbr(s), "wd_set")
  kept <- list(
    rep = rep(s, 2), unique = unique(rep(s, 2)), vec_c = vctrs::vec_c(s, s),
    slice = vctrs::vec_slice(s, 2:3), subset = s[-1], c = c(s, s),
    split = split(s, c(1, 2, 1))[[1]], rev = rev(s)
  )
  for (how in names(kept)) {
    expect_s3_class(kept[[how]], "wd_set")
    expect_true(all(vapply(kept[[how]], is_wd_distribution, logical(1))))
  }
  expect_identical(unique(rep(s, 2)), s)
  expect_identical(
    nobs(kept$rep), c(a = 3, b = 2, c = NA, a = 3, b = 2, c = NA)
  )
  expect_identical(nobs(kept$split), c(a = 3, c = NA))
  expect_identical(nobs(kept$c), nobs(kept$rep))
  # A lone distribution is a vector of one whose type is a set.
  expect_identical(vctrs::vec_size(a), 1L)
  expect_identical(vctrs::vec_ptype2(a, s), wd_set())
  expect_identical(vctrs::vec_cast(z, s), wd_set(z))

  # Native code reads a set as a plain list of distributions.
  lists <- set_lists(s)
  expect_identical(lists$x, list(a = c(1, 2, 3), b = c(2, 6), c = 10))
})

test_that("subscripts select existing distributions or fail alike", {
  s <- wd_set(alpha = a, beta = b)
  cases <- list(
    list(
      call = quote(s[["gamma"]]), message = "no distribution named \"gamma\""
    ),
    list(call = quote(s["gamma"]), message = "no distribution named \"gamma\""),
    list(call = quote(s$gamma), message = "no distribution named \"gamma\""),
    list(call = quote(s$al), message = "no distribution named \"al\""),
    list(call = quote(s[[3]]), message = "no distribution at position 3"),
    list(call = quote(s[3]), message = "subscript out of bounds"),
    list(call = quote(s[c(TRUE, TRUE, TRUE)]), message = "at position 3"),
    list(call = quote(s[[1:2]]), message = "must select one distribution")
  )
  expect_errors(cases)
  expect_identical(s$alpha, a)
  # A missing subscript gives a missing entry, which computations refuse.
  with_gap <- s[c(1, NA)]
  expect_identical(unclass(with_gap)[[2]], NULL)
  expect_true(is.na(with_gap)[2])
  expect_error(
    wd_gram(with_gap), "`s1[[2]]` must be a <wd_distribution>, not NULL.",
    fixed = TRUE
  )
})

test_that("sets refuse anything but valid distributions", {
  s <- wd_set(a, b)
  cases <- list(
    list(
      call = quote(wd_set(1:3)),
      message = paste(
        "`..1` must be a <wd_distribution>, a <wd_set> or a list of",
        "distributions, not 1:3."
      )
    ),
    list(
      call = quote(wd_set(a, list(b, "x"))),
      message = paste(
        "`..2[[2]]` must be a <wd_distribution>, not \"x\"."
      )
    ),
    list(
      call = quote(
        wd_set(
          structure(list(x = 2:1, cdf = c(.5, 1)), class = "wd_distribution")
        )
      ),
      message = "`..1` is not a valid distribution: `x` must be non-decreasing"
    ),
    list(
      call = quote(s[[1]] <- 5),
      message = "`value` must be a <wd_distribution>, not 5."
    ),
    list(
      call = quote(check_set(structure(list(a, 5), class = "wd_set"), "s")),
      message = "`s[[2]]` must be a <wd_distribution>, not 5."
    )
  )
  expect_errors(cases)
})

test_that("validation of a set finds the first faulty distribution", {
  good <- rep(wd_set(a, b, z), 50)
  expect_identical(check_set(good, "s"), good)
  faults <- list(
    list(
      edit = function(d) {
        d$x <- rev(d$x)
        d
      },
      message = "`s[[4]]` is not a valid distribution: `x` must be non-decreas"
    ),
    list(
      edit = function(d) {
        d$cdf[1] <- -0.5
        d
      },
      message = "`s[[4]]` is not a valid distribution: `cdf` must lie within"
    ),
    list(
      edit = function(d) {
        d$x[1] <- NA
        d
      },
      message = "`s[[4]]` is not a valid distribution: `x` must not contain NA"
    ),
    list(
      edit = function(d) {
        d$x[length(d$x)] <- Inf
        d
      },
      message = "`s[[4]]` is not a valid distribution: `x` must be finite"
    ),
    list(
      edit = function(d) {
        d$cdf <- d$cdf[-1]
        d
      },
      message = "`s[[4]]` is not a valid distribution: `cdf` must have one"
    )
  )
  for (fault in faults) {
    s <- good
    # Distributions 4 and 5 are broken; the message names the first.
    for (i in c(4, 5)) s <- `[[<-`(unclass(s), i, fault$edit(s[[i]]))
    s <- structure(s, class = class(good))
    expect_error(
      check_set(s, "s"), fault$message,
      fixed = TRUE, class = "quorvel_error"
    )
  }
  # Rounding noise at 1 is removed from the copies native code gets.
  noisy <- unclass(good)
  noisy[[2]]$cdf[2] <- 1 - 1e-12
  checked <- check_set(structure(noisy, class = class(good)), "s")
  expect_identical(checked[[2]]$cdf, c(.5, 1))
})

test_that("a large set is swept in pieces and a fault in a late one is found", {
  big <- wd_sample(seq_len(1e5))
  good <- wd_set(rep(list(big), 6))
  expect_identical(check_set(good, "s"), good)
  # A fall from one distribution to the next is no fault, within a piece or
  # across two; one inside a distribution of the last piece is.
  s <- unclass(good)
  s[[6]]$x[5e4] <- 0
  expect_error(
    check_set(structure(s, class = class(good)), "s"),
    "`s[[6]]` is not a valid distribution: `x` must be non-decreasing",
    fixed = TRUE, class = "quorvel_error"
  )
})

test_that("a set is one column of a data frame and survives base R", {
  s <- wd_set(a = a, b = b)
  df <- data.frame(id = c("a", "b"), depth = s)
  expect_identical(names(df), c("id", "depth"))
  expect_identical(df$depth, s)
  expect_identical(rbind(df, df)$depth, c(s, s))
  expect_identical(df[2:1, "depth"], s[2:1])

  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(df, path)
  expect_identical(readRDS(path), df)
})

test_that("sets print, format and summarise per distribution", {
  s <- wd_set(a = a, b = b, q = z)
  expect_identical(
    format(s),
    c(
      a = "<3 obs, 3 values, mean 2, sd 0.8165>",
      b = "<2 obs, 2 values, mean 4, sd 2>",
      q = "<1 pt, mean 10, sd 0>"
    )
  )
  expect_output(
    print(s), "<wd_set of 3 distributions>\na <3 obs, 3 values, mean 2",
    fixed = TRUE
  )
  twelve <- wd_set(rep(list(a), 12))
  expect_output(print(twelve, n = 3), "... and 9 more", fixed = TRUE)
  # The old name of `n` still works, and says so.
  expect_warning(
    expect_output(print(twelve, max = 3), "... and 9 more", fixed = TRUE),
    class = "quorvel_warning_deprecated"
  )
  table <- summary(s)
  expect_s3_class(table, "data.frame")
  expect_identical(
    names(table),
    c("mean", "sd", "median", "min", "max", "points", "nobs", "weight")
  )
  expect_identical(row.names(table), c("a", "b", "q"))
  expect_identical(table$median, c(2, 2, 10))
  expect_identical(table$points, c(3L, 2L, 1L))
  expect_identical(table$nobs, c(3, 2, NA))
  expect_identical(nrow(summary(wd_set())), 0L)
  csv <- utils::capture.output(utils::write.csv(table))
  written <- utils::read.csv(text = csv)
  expect_identical(written$nobs, c(3L, 2L, NA))
})

test_that("sets refuse to be sorted, ranked or reduced to extremes", {
  s <- wd_set(a = wd_sample(c(1, 9)), b = wd_sample(5))
  calls <- list(
    quote(sort(s)), quote(order(s)), quote(rank(s)), quote(range(s)),
    quote(max(s)), quote(min(s)), quote(s < s), quote(vctrs::vec_order(s))
  )
  for (call in calls) {
    expect_error(
      eval(call), "distributions",
      class = "quorvel_error_unsupported", label = deparse(call)
    )
  }
  skip_if_not_installed("dplyr")
  expect_error(
    dplyr::arrange(data.frame(id = 1:2, v = s), v),
    class = "quorvel_error_unsupported"
  )
  # Equality has a meaning and stays.
  expect_identical(unique(c(s, s)), s)
})

test_that("median() and quantile() of a distribution are its own", {
  d <- wd_distribution(c(10, 20, 30), c(0.2, 0.5, 1))
  expect_identical(median(d), 20)
  expect_identical(median(d), summary(d)[["median"]])
  expect_identical(median(wd_sample(c(1, 2, 3, 4))), 2)
  expect_identical(
    quantile(d, c(0.1, 0.9)), c(`10%` = 10, `90%` = 30)
  )
})

test_that("print() checks a distribution as summary() does", {
  d <- wd_sample(c(1, 2, 3))
  d$cdf <- c(0.5, 0.2, 1)
  expect_error(summary(d), "`object` is not a valid distribution")
  expect_error(print(d), "`x` is not a valid distribution", class = "quorvel_error")
  s <- wd_set(wd_sample(1), wd_sample(2))
  bad <- unclass(s)
  bad[[2]] <- d
  expect_error(print(new_wd_set(bad)), "not a valid distribution")
  # A missing entry prints as NA.
  expect_output(print(s[c(1, NA)]), "<NA>")
})

test_that("quantiles of a set are each distribution's, row by row", {
  set.seed(14)
  s <- wd_set(lapply(1:300, function(i) wd_sample(round(stats::rnorm(i), 1))))
  probs <- c(0, 0.01, 0.5, 0.99, 1, 0.3)
  q <- wd_quantile(s, probs)
  expect_identical(dim(q), c(300L, 6L))
  dimnames(q) <- NULL
  expect_identical(
    q, t(vapply(unclass(s), wd_quantile, numeric(6), probs = probs))
  )
})
