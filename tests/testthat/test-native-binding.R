test_that("exactly the package's routines are registered, symbols unforced", {
  routines <- getDLLRegisteredRoutines("QUORVEL")$.Call
  expect_identical(
    vapply(routines, `[[`, "", "name"),
    paste0("_QUORVEL_", c(
      "wd_sq_c", "wd_dot_c", "wd_distmat_c", "wd_dist_to_protos_c",
      "wd_gram_c", "wd_barycenter_c", "wd_quantile_c", "wd_threads_c"
    )),
    ignore_attr = TRUE
  )
  expect_identical(
    unname(vapply(routines, `[[`, 1L, "numParameters")),
    c(4L, 4L, 3L, 5L, 4L, 3L, 3L, 0L)
  )
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(getDLLRegisteredRoutines("QUORVEL")[[kind]], 0)
  }
  expect_identical(
    .Call("_QUORVEL_wd_sq_c", 3, 1, 5, 1, PACKAGE = "QUORVEL"), 4
  )
  expect_error(
    .Call("wd_sq_c", 3, 1, 5, 1, PACKAGE = "QUORVEL"), "not available"
  )
  expect_error(
    .Call("_QUORVEL_wd_sq_c", 3, 1, 5, PACKAGE = "QUORVEL"),
    "Incorrect number of arguments"
  )
})

test_that("results carry no attributes beyond dim and the barycenter's names", {
  expect_identical(attributes(native("wd_sq_c", 1, 1, 2, 1)), NULL)
  expect_identical(attributes(native("wd_dot_c", 1, 1, 2, 1)), NULL)
  expect_identical(attributes(native("wd_quantile_c", 1, 1, .5)), NULL)
  expect_identical(
    attributes(native("wd_barycenter_c", list(1), list(1), 1)),
    list(names = c("x", "cdf"))
  )
})

test_that("numeric arguments coerce logical, integer, complex and raw", {
  expect_identical(native("wd_sq_c", 3L, 1L, 5L, TRUE), 4)
  expect_identical(native("wd_dot_c", c(FALSE, TRUE), c(.5, 1), 2L, 1), 1)
  expect_identical(native("wd_sq_c", as.raw(3), 1, 5 + 0i, 1), 4)
  expect_identical(native("wd_sq_c", c(1L, NA), c(.5, 1), 1, 1), NA_real_)
  # Coerced list elements, too; the caller's objects are left as they were.
  xs <- list(1:2, 3L)
  before <- xs
  expect_identical(
    native("wd_gram_c", xs, list(c(.5, 1), 1L), list(1L), list(TRUE)),
    matrix(c(1.5, 3), 2)
  )
  expect_identical(xs, before)
})

test_that("refused conversions raise Rcpp's not-compatible error", {
  cases <- list(
    list("character", function() native("wd_sq_c", "a", 1, 1, 1), "character"),
    list("NULL", function() native("wd_dot_c", 1, NULL, 1, 1), "NULL"),
    list("list", function() native("wd_quantile_c", 1, 1, list(.5)), "list"),
    list(
      "closure", function() native("wd_distmat_c", list(), list(), sum),
      "builtin"
    ),
    list(
      "element",
      function() {
        native("wd_gram_c", list(1, "x", 2), list(1, 1, 1), list(), list())
      },
      "character"
    ),
    list(
      "NULL element",
      function() native("wd_barycenter_c", list(NULL), list(1), 1), "NULL"
    )
  )
  for (case in cases) {
    err <- tryCatch(case[[2]](), error = identity)
    expect_identical(
      conditionMessage(err),
      sprintf(
        "Not compatible with requested type: [type=%s; target=double].",
        case[[3]]
      ),
      label = case[[1]]
    )
    expect_identical(
      class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition")
    )
  }
})

test_that("list arguments take lists as they are, the rest via as.list", {
  expect_identical(
    native("wd_gram_c", NULL, NULL, list(1), list(1)), matrix(0, 0, 1)
  )
  # A double vector becomes a list of one-point supports.
  expect_identical(
    native("wd_gram_c", c(2, 3), c(1, 1), list(5), list(1)),
    matrix(c(10, 15), 2)
  )
  # A data frame is the list of its columns.
  df <- data.frame(a = c(0, 1), b = c(1, 2))
  cdf <- data.frame(a = c(.5, 1), b = c(.5, 1))
  expect_identical(
    native("wd_distmat_c", list(df), list(cdf), 1), matrix(c(0, 1, 1, 0), 2)
  )
  # as.list dispatches from the global environment.
  assign(
    "as.list.quorvel_test_pair",
    function(x, ...) list(unclass(x), unclass(x) + 1),
    envir = globalenv()
  )
  on.exit(rm("as.list.quorvel_test_pair", envir = globalenv()))
  pair <- structure(0, class = "quorvel_test_pair")
  expect_identical(
    native("wd_gram_c", pair, list(1, 1), list(1), list(1)), matrix(c(0, 1), 2)
  )
  # In a data set, CDF[v] is converted before X[v].
  expect_error(
    native("wd_distmat_c", list(list("x")), list(list("cdf")), 1),
    "type=character"
  )
  assign(
    "as.list.quorvel_test_boom", function(x, ...) stop("boom: ", unclass(x)),
    envir = globalenv()
  )
  on.exit(rm("as.list.quorvel_test_boom", envir = globalenv()), add = TRUE)
  boom <- function(what) structure(what, class = "quorvel_test_boom")
  expect_error(
    native("wd_distmat_c", list(boom("x")), list(boom("cdf")), 1), "boom: cdf"
  )
})

test_that("failures leave the session clean: views released, RNG scope left", {
  assign(
    "as.list.quorvel_test_boom", function(x, ...) stop("boom"),
    envir = globalenv()
  )
  # A user interrupt while as.list runs, raised through R's own interrupt
  # handling (Rf_onintr, what a pending SIGINT ends in) so that it arrives at
  # a known moment rather than whenever the signal is delivered.
  assign("as.list.quorvel_test_interrupt", function(x, ...) {
    rlang::interrupt()
    list(1)
  }, envir = globalenv())
  on.exit(
    rm(
      "as.list.quorvel_test_boom", "as.list.quorvel_test_interrupt",
      envir = globalenv()
    )
  )
  boom <- structure(1, class = "quorvel_test_boom")
  interrupt <- structure(1, class = "quorvel_test_interrupt")
  interrupted <- 0
  good <- list(list(c(0, 1), c(1, 2), 0))
  good_cdf <- list(list(c(.5, 1), c(.5, 1), 1))
  fail_all <- function(times) {
    for (k in seq_len(times)) {
      try(
        native("wd_distmat_c", list(list(1, "a", 2)), list(list(1, 1, 1)), 1),
        silent = TRUE
      )
      try(
        native("wd_dist_to_protos_c", good, good_cdf, list(boom), good_cdf, 1),
        silent = TRUE
      )
      old <- options(warn = 2)
      try(native("wd_distmat_c", good, good_cdf, numeric()), silent = TRUE)
      options(old)
      tryCatch(
        native("wd_quantile_c", numeric(), 1, .5),
        warning = function(w) NULL
      )
      tryCatch(native("wd_gram_c", interrupt, list(1), list(1), list(1)),
        interrupt = function(e) interrupted <<- interrupted + 1
      )
    }
  }
  in_use <- function() {
    gc()
    sum(gc()[, "used"])
  }
  # A view left protected costs at least one cell per call, so 20000 failed
  # calls would leave 20000 cells; the slack covers R's own caches warming.
  fail_all(500)
  fail_all(500)
  before <- in_use()
  fail_all(4000)
  expect_lt(in_use() - before, 1000)
  expect_identical(interrupted, 5000)

  set.seed(9)
  state <- .Random.seed
  try(native("wd_sq_c", "a", 1, 1, 1), silent = TRUE)
  expect_identical(.Random.seed, state)
  expect_identical(native("wd_sq_c", 3, 1, 5, 1), 4)
})

test_that("warnings escalated to errors stop the call with that error", {
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(
    native("wd_quantile_c", numeric(), numeric(), .5),
    "subscript out of bounds (index 0 >= vector size 0)",
    fixed = TRUE
  )
  expect_identical(native("wd_quantile_c", 1, 1, .5), 1)
})
