test_that("exactly the seven routines are registered, symbols unforced", {
  routines <- getDLLRegisteredRoutines("QUORVEL")$.Call
  expect_identical(
    vapply(routines, `[[`, "", "name"),
    paste0("_QUORVEL_", c(
      "wd_sq_c", "wd_dot_c", "wd_distmat_c", "wd_dist_to_protos_c",
      "wd_gram_c", "wd_barycenter_c", "wd_quantile_c"
    )),
    ignore_attr = TRUE
  )
  expect_identical(
    unname(vapply(routines, `[[`, 1L, "numParameters")),
    c(4L, 4L, 3L, 5L, 4L, 3L, 3L)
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
  # as.list methods that hand back something other than a list.
  methods <- list(
    as.list.quorvel_test_double = function(x, ...) c(1, 2),
    as.list.quorvel_test_null = function(x, ...) NULL,
    as.list.quorvel_test_pairlist = function(x, ...) pairlist(1, 2)
  )
  list2env(methods, envir = globalenv())
  on.exit(rm(list = names(methods), envir = globalenv()))
  as_list_gives <- function(kind) {
    structure(1, class = paste0("quorvel_test_", kind))
  }
  cases <- list(
    list(
      why = "character argument", type = "character", target = "double",
      call = function() native("wd_sq_c", "a", 1, 1, 1)
    ),
    list(
      why = "NULL argument", type = "NULL", target = "double",
      call = function() native("wd_dot_c", 1, NULL, 1, 1)
    ),
    list(
      why = "list argument", type = "list", target = "double",
      call = function() native("wd_quantile_c", 1, 1, list(.5))
    ),
    list(
      why = "function argument", type = "builtin", target = "double",
      call = function() native("wd_distmat_c", list(), list(), sum)
    ),
    list(
      why = "character element", type = "character", target = "double",
      call = function() {
        native("wd_gram_c", list(1, "x", 2), list(1, 1, 1), list(), list())
      }
    ),
    list(
      why = "NULL element", type = "NULL", target = "double",
      call = function() native("wd_barycenter_c", list(NULL), list(1), 1)
    ),
    list(
      why = "as.list gives a double vector for an argument",
      type = "double", target = "list",
      call = function() {
        native("wd_gram_c", list(1), list(1), as_list_gives("double"), list(1))
      }
    ),
    list(
      why = "as.list gives NULL for a data-set variable",
      type = "NULL", target = "list",
      call = function() {
        native("wd_distmat_c", list(list(1)), list(as_list_gives("null")), 1)
      }
    ),
    list(
      why = "as.list gives a pairlist for a prototype variable",
      type = "pairlist", target = "list",
      call = function() {
        good <- list(list(1))
        protos <- list(as_list_gives("pairlist"))
        native("wd_dist_to_protos_c", good, good, protos, good, 1)
      }
    )
  )
  for (case in cases) {
    err <- tryCatch(case$call(), error = identity)
    expect_identical(
      conditionMessage(err),
      sprintf(
        "Not compatible with requested type: [type=%s; target=%s].",
        case$type, case$target
      ),
      label = case$why
    )
    expect_identical(
      class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"),
      label = case$why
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
  # A call or a symbol is data here: as.list gets it quoted, never runs it.
  run <- quote(assign("quorvel_test_ran", TRUE, envir = globalenv()))
  expect_error(
    native("wd_gram_c", run, list(1), list(1), list(1)),
    "[type=symbol; target=double]",
    fixed = TRUE
  )
  expect_false(exists("quorvel_test_ran", envir = globalenv()))
  expect_error(
    native("wd_distmat_c", list(quote(undefined_name)), list(list(1)), 1),
    "[type=symbol; target=double]",
    fixed = TRUE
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
  methods <- list(
    as.list.quorvel_test_boom = function(x, ...) stop("boom"),
    # A user interrupt while as.list runs, raised through R's own interrupt
    # handling (Rf_onintr, what a pending SIGINT ends in) so that it arrives
    # at a known moment rather than whenever the signal is delivered.
    as.list.quorvel_test_interrupt = function(x, ...) {
      rlang::interrupt()
      list(1)
    },
    as.list.quorvel_test_double = function(x, ...) c(1, 2)
  )
  list2env(methods, envir = globalenv())
  on.exit(rm(list = names(methods), envir = globalenv()))
  boom <- structure(1, class = "quorvel_test_boom")
  interrupt <- structure(1, class = "quorvel_test_interrupt")
  not_a_list <- structure(1, class = "quorvel_test_double")
  interrupted <- 0
  good_cdf <- list(list(c(.5, 1), c(.5, 1), 1))
  # Each call gets fresh data, viewed before the fault: a view left
  # protected would keep its vector alive and show in the vector heap.
  fail_all <- function(times) {
    for (k in seq_len(times)) {
      fresh <- stats::runif(1000)
      good <- list(list(fresh, c(1, 2), 0))
      try(
        native("wd_distmat_c", list(list(fresh, "a", 2)), good_cdf, 1),
        silent = TRUE
      )
      try(
        native("wd_dist_to_protos_c", good, good_cdf, list(boom), good_cdf, 1),
        silent = TRUE
      )
      # An as.list method that returns no list, for an element and for an
      # argument converted after a list that holds the fresh data.
      try(
        native(
          "wd_distmat_c", list(good[[1]], not_a_list), list(good_cdf[[1]], 1),
          1:2
        ),
        silent = TRUE
      )
      try(
        native("wd_distmat_c", good, list(good_cdf[[1]], not_a_list), 1:2),
        silent = TRUE
      )
      try(native("wd_gram_c", good[[1]], good_cdf[[1]], not_a_list, list(1)),
        silent = TRUE
      )
      old <- options(warn = 2)
      try(native("wd_distmat_c", good, good_cdf, numeric()), silent = TRUE)
      # Coercion warns of the discarded imaginary part: an error here.
      try(
        native("wd_gram_c", list(fresh, 1 + 2i), list(1, 1), list(), list()),
        silent = TRUE
      )
      try(native("wd_sq_c", fresh, 1, 1 + 2i, 1), silent = TRUE)
      options(old)
      tryCatch(
        native("wd_quantile_c", numeric(), 1, .5),
        warning = function(w) NULL
      )
      tryCatch(
        native("wd_barycenter_c", list(fresh, 2i), list(1, 1), c(.5, .5)),
        warning = function(w) NULL
      )
      tryCatch(native("wd_gram_c", interrupt, list(1), list(1), list(1)),
        interrupt = function(e) interrupted <<- interrupted + 1
      )
    }
  }
  in_use <- function() {
    gc()
    gc()[, "used"]
  }
  # A view left protected costs at least one cell per call, so 4000 rounds
  # of failed calls would leave tens of thousands of cells and keep 4000
  # vectors of 1000 doubles (4e6 units of the vector heap); the slack covers
  # R's own caches warming.
  fail_all(500)
  fail_all(500)
  before <- in_use()
  fail_all(4000)
  growth <- in_use() - before
  expect_lt(growth[["Ncells"]], 1000)
  expect_lt(growth[["Vcells"]], 1e5)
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
