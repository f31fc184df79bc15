# The boundary between R and the native routines under hostile input: random
# nested values of every kind handed to every registered routine, and long
# vectors of the shapes the routines accept. tools/hostile.R runs the random
# part for longer.

test_that("the generator knows every registered routine and its arity", {
  routines <- getDLLRegisteredRoutines("QUORVEL")$.Call
  arity <- vapply(routines, `[[`, 1L, "numParameters")
  names(arity) <- vapply(routines, `[[`, "", "name")
  expect_setequal(names(arity), names(hostile_signatures))
  expect_identical(
    lengths(hostile_signatures)[names(arity)], arity
  )
})

test_that("hostile values end in a result or an R condition and leak nothing", {
  skip_on_cran()
  set.seed(20261220)
  # The first run warms R's caches (method tables, the classes' first uses).
  warm <- run_hostile(300, warm_up = 0)
  run <- run_hostile(1000, warm_up = 100)
  problems <- c(warm$problems, run$problems)
  expect_identical(
    vapply(problems, function(p) paste(p$routine, p$route, p$problem), ""),
    character()
  )
  # Every routine under every route, and each kind of failure, occurred.
  expect_true(all(run$routines > 0))
  expect_true(all(run$routes > 0))
  seen <- names(run$outcomes)[run$outcomes > 0]
  expect_true(
    all(c(
      "value", "refused", "method", "imaginary", "out_of_bounds", "recursion",
      "as_list"
    ) %in% seen)
  )
  # A view left protected by a failed call keeps at least one cell and its
  # vector: hundreds of the calls fail with fresh data already viewed.
  expect_lt(run$growth[["cells"]], 1000)
  expect_lt(run$growth[["vector_heap"]], 20000)
})

# R keeps vectors of up to 16 doubles in its own pages, where
# AddressSanitizer cannot see a read past the end: these inputs are longer,
# in the malformed shapes the routines accept too.
test_that("long inputs agree with plain-R loops, malformed ones included", {
  skip_on_cran()
  set.seed(17)
  long_distribution <- function(n) {
    mass <- stats::rexp(n)
    cdf <- cumsum(mass) / sum(mass)
    cdf[n] <- 1
    list(x = sort(stats::rnorm(n)), cdf = cdf)
  }
  long_set <- function(count, n) {
    d <- lapply(seq_len(count), function(i) long_distribution(n))
    list(x = lapply(d, `[[`, "x"), cdf = lapply(d, `[[`, "cdf"))
  }
  # A missing cdf vector reads as a single NA breakpoint.
  missing_cdfs <- function(cdfs, keep) {
    c(cdfs[seq_len(keep)], rep(list(NA_real_), length(cdfs) - keep))
  }
  cases_for <- function(n) {
    a <- long_distribution(n)
    b <- long_distribution(n + 3L)
    short_cdf <- a$cdf[seq_len(n %/% 2)]
    probs <- c(0, stats::runif(1000), 1)
    s <- long_set(17L, n)
    # Every grid point warns of the missing weight: few points each.
    many <- long_set(18L, 3L)
    v1 <- long_set(17L, n)
    v2 <- long_set(17L, n %/% 3)
    p1 <- long_set(3L, n)
    p2 <- long_set(3L, n)
    X <- list(v1$x, v2$x)
    CDF <- list(v1$cdf, v2$cdf)
    weights <- stats::runif(17)
    list(
      list(
        why = paste("squared distance", n),
        call = function() native("wd_sq_c", a$x, a$cdf, b$x, b$cdf),
        expected = ref_merge(a$x, a$cdf, b$x, b$cdf)
      ),
      list(
        why = paste("inner product, cdf shorter than x", n),
        call = function() native("wd_dot_c", a$x, short_cdf, b$x, b$cdf),
        expected = ref_merge(a$x, short_cdf, b$x, b$cdf, 1L)
      ),
      list(
        why = paste("quantiles", n),
        call = function() native("wd_quantile_c", a$x, a$cdf, probs),
        expected = ref_quantile(a$x, a$cdf, probs)
      ),
      list(
        why = paste("quantiles, cdf shorter than x", n),
        call = function() native("wd_quantile_c", a$x, short_cdf, probs[1:20]),
        expected = ref_quantile(a$x, short_cdf, probs[1:20])
      ),
      list(
        why = paste("Gram matrix, cdf list shorter than x list", n),
        call = function() native("wd_gram_c", s$x, s$cdf[1:12], p1$x, p1$cdf),
        expected = ref_gram(s$x, missing_cdfs(s$cdf, 12), p1$x, p1$cdf)
      ),
      list(
        why = paste("distance matrix, one weight short", n),
        call = function() native("wd_distmat_c", X, CDF, 1),
        expected = ref_distmat(X, CDF, c(1, NA))
      ),
      list(
        why = paste("distances to prototypes", n),
        call = function() {
          native(
            "wd_dist_to_protos_c", X, CDF, list(p1$x, p2$x),
            list(p1$cdf, p2$cdf), c(.3, .7)
          )
        },
        expected = ref_dist_to_protos(
          X, CDF, list(p1$x, p2$x), list(p1$cdf, p2$cdf), c(.3, .7)
        )
      ),
      list(
        why = paste("barycenter", n),
        call = function() native("wd_barycenter_c", s$x, s$cdf, weights),
        expected = ref_barycenter(s$x, s$cdf, weights)
      ),
      list(
        why = paste("barycenter of 18, 17 weights", n),
        call = function() native("wd_barycenter_c", many$x, many$cdf, weights),
        expected = ref_barycenter(many$x, many$cdf, weights)
      )
    )
  }
  cases <- unlist(lapply(c(17L, 100L, 1000L), cases_for), recursive = FALSE)
  for (case in cases) {
    out <- with_warnings(case$call())
    expect_identical(out$value, case$expected, label = case$why)
    expect_true(
      all(grepl("^subscript out of bounds \\(index [0-9]+ >= vector size",
        out$warnings
      )),
      label = case$why
    )
  }
})
