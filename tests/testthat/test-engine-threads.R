# Every thread count in one call, each result for thread count n.
with_each_thread_count <- function(counts, f) {
  old <- options(QUORVEL.threads = NULL)
  on.exit(options(old))
  lapply(stats::setNames(counts, counts), function(n) {
    options(QUORVEL.threads = n)
    f()
  })
}

# A data set with everything the lanes and chunks must get right: ties,
# zero-mass steps, breakpoints closer than the tolerance, unequal lengths,
# cdf vectors longer than their x vectors, NaN breakpoints, objects sharing
# one cdf vector (equal-size samples), and a cdf out of order.
awkward_data_set <- function(n, n_vars, max_points) {
  data <- random_data_set(n, n_vars, max_points)
  shared <- seq(0.1, 1, by = 0.1)
  for (v in seq_len(n_vars)) {
    for (i in seq(1, n, by = 7)) {
      data$X[[v]][[i]] <- sort(stats::rnorm(10))
      data$CDF[[v]][[i]] <- shared
    }
    data$CDF[[v]][[3]] <- c(data$CDF[[v]][[3]], 0.5, 1)
    data$CDF[[v]][[5]][1] <- NaN
    data$CDF[[v]][[6]] <- rev(data$CDF[[v]][[6]])
  }
  data
}

test_that("results are bit-identical for every thread count and match the oracle", {
  set.seed(11)
  small <- awkward_data_set(30, 2, 12)
  small_protos <- awkward_data_set(9, 2, 12)
  large <- awkward_data_set(400, 2, 30)
  large_protos <- awkward_data_set(70, 2, 30)
  # A later variable with fewer objects: distances to those it lacks are NA.
  short <- large
  short$X[[2]] <- short$X[[2]][1:350]
  short$CDF[[2]] <- short$CDF[[2]][1:350]
  weights <- c(1, 0.25)
  bary_weights <- stats::runif(400)
  cases <- list(
    list(
      routine = "distmat",
      run = function(d, p) native("wd_distmat_c", d$X, d$CDF, weights),
      oracle = function(d, p) ref_distmat(d$X, d$CDF, weights)
    ),
    list(
      routine = "dist_to_protos",
      run = function(d, p) {
        native("wd_dist_to_protos_c", d$X, d$CDF, p$X, p$CDF, weights)
      },
      oracle = function(d, p) {
        ref_dist_to_protos(d$X, d$CDF, p$X, p$CDF, weights)
      }
    ),
    list(
      routine = "gram",
      run = function(d, p) {
        native("wd_gram_c", d$X[[1]], d$CDF[[1]], p$X[[1]], p$CDF[[1]])
      },
      oracle = function(d, p) {
        ref_gram(d$X[[1]], d$CDF[[1]], p$X[[1]], p$CDF[[1]])
      }
    ),
    list(
      routine = "barycenter",
      run = function(d, p) {
        keep <- -c(5, 6)
        native(
          "wd_barycenter_c", d$X[[1]][keep], d$CDF[[1]][keep],
          bary_weights[keep]
        )
      },
      oracle = function(d, p) {
        keep <- -c(5, 6)
        ref_barycenter(d$X[[1]][keep], d$CDF[[1]][keep], bary_weights[keep])
      }
    ),
    list(
      routine = "barycenter, a cdf out of order",
      run = function(d, p) {
        native("wd_barycenter_c", d$X[[1]][-5], d$CDF[[1]][-5], bary_weights)
      },
      oracle = function(d, p) {
        ref_barycenter(d$X[[1]][-5], d$CDF[[1]][-5], bary_weights)
      }
    )
  )
  for (case in cases) {
    expect_identical(
      case$run(small, small_protos), case$oracle(small, small_protos),
      label = case$routine
    )
    for (data in list(large, short)) {
      results <- with_each_thread_count(
        c(1, 3, 8), function() case$run(data, large_protos)
      )
      expect_identical(results[["3"]], results[["1"]], label = case$routine)
      expect_identical(results[["8"]], results[["1"]], label = case$routine)
    }
  }
  # The distance matrix of the short data set holds NA where objects lack
  # the second variable, whatever the thread count.
  withr::local_options(QUORVEL.threads = 3)
  m <- native("wd_distmat_c", short$X, short$CDF, weights)
  expect_true(all(is.na(m[351:400, 1:349])))
  expect_false(anyNA(m[1:349, 1:349][-c(5, 6), -c(5, 6)]))
})

test_that("calls that warn while they compute warn as on one thread", {
  set.seed(12)
  data <- random_data_set(40, 2, 6)
  cases <- list(
    list(
      why = "one weight for two variables, once per pair",
      run = function() native("wd_distmat_c", data$X, data$CDF, 1),
      warnings = rep(oob(1, 1), 40 * 39 / 2)
    ),
    list(
      why = "no weights for prototypes, twice per object and prototype",
      run = function() {
        native(
          "wd_dist_to_protos_c", data$X, data$CDF, data$X, data$CDF,
          numeric()
        )
      },
      warnings = rep(c(oob(0, 0), oob(1, 0)), 40 * 40)
    ),
    list(
      why = "barycenter weights shorter than the set",
      run = function() {
        native("wd_barycenter_c", data$X[[1]], data$CDF[[1]], rep(1, 39))
      },
      warnings = NULL
    ),
    list(
      why = "an empty x vector in the barycenter, once per grid point",
      run = function() {
        native("wd_barycenter_c", list(1, numeric()), list(1, 1), c(1, 1))
      },
      warnings = oob(0, 0)
    )
  )
  for (case in cases) {
    results <- with_each_thread_count(c(1, 8), function() {
      with_warnings(case$run())
    })
    expect_identical(results[["8"]], results[["1"]], label = case$why)
    if (!is.null(case$warnings)) {
      expect_identical(results[["8"]]$warnings, case$warnings, label = case$why)
    }
  }
  # Without the last weight, the barycenter's last object reads NA at every
  # grid point, and so does every x value.
  out <- with_warnings(
    native("wd_barycenter_c", data$X[[1]], data$CDF[[1]], rep(1, 39))
  )
  n_grid <- length(out$value$cdf)
  expect_identical(out$warnings, rep(oob(39, 39), n_grid))
  expect_true(all(is.na(out$value$x)))
})

test_that("wd_threads() shows and sets the count; option, then env, then default", {
  unset <- c(
    QUORVEL_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA,
    "_R_CHECK_LIMIT_CORES_" = NA
  )
  withr::local_envvar(unset)
  withr::local_options(QUORVEL.threads = NULL)
  default <- wd_threads()
  expect_true(is.integer(default) && default >= 1)

  cases <- data.frame(
    option = c(NA, NA, 3, 3, NA, 0.5, NA, 6, 6, 6, 1),
    env = c("5", "x", "5", NA, "0", NA, NA, NA, NA, NA, NA),
    omp_limit = c(NA, NA, NA, NA, NA, NA, NA, "4", NA, "1", NA),
    check = c(NA, NA, NA, NA, NA, NA, NA, NA, "true", "false", "TRUE"),
    expected = c(5, default, 3, 3, default, default, default, 4, 2, 1, 1),
    why = c(
      "env without option", "env not a number", "option before env",
      "option alone", "env below 1", "option not whole",
      "nothing set", "OMP_THREAD_LIMIT caps", "R CMD check caps at 2",
      "check limit off, OMP limit on", "option below every cap"
    ),
    stringsAsFactors = FALSE
  )
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    withr::with_options(
      list(QUORVEL.threads = if (!is.na(case$option)) case$option),
      withr::with_envvar(
        c(
          QUORVEL_NUM_THREADS = case$env, OMP_THREAD_LIMIT = case$omp_limit,
          "_R_CHECK_LIMIT_CORES_" = case$check
        ),
        expect_identical(
          suppressWarnings(wd_threads()), as.integer(case$expected),
          label = case$why
        )
      )
    )
  }

  expect_identical(
    withVisible(wd_threads(2)), list(value = default, visible = FALSE)
  )
  expect_identical(getOption("QUORVEL.threads"), 2L)
  expect_identical(wd_threads(), 2L)
  expect_identical(wd_threads(3), 2L)

  bad <- data.frame(
    shown = c("0", "2.5", "NA", "Inf", "c(2, 3)", "\"4\""),
    stringsAsFactors = FALSE
  )
  bad$input <- list(0, 2.5, NA_real_, Inf, c(2, 3), "4")
  for (k in seq_len(nrow(bad))) {
    expect_error(
      wd_threads(bad$input[[k]]),
      paste0(
        "`n` must be a whole number of at least 1 or NULL; it is ",
        bad$shown[k], "."
      ),
      fixed = TRUE
    )
  }
  expect_identical(wd_threads(), 3L)
})

test_that("settings that are no count are ignored with one warning each", {
  withr::local_envvar(c(
    QUORVEL_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA,
    "_R_CHECK_LIMIT_CORES_" = NA
  ))
  withr::local_options(QUORVEL.threads = NULL)
  default <- wd_threads()
  # Each case uses a value no earlier test has shown, since a setting warns
  # only the first time it is seen.
  cases <- list(
    list(option = factor("3"), env = NA, expected = default,
      warns = "an object of class <factor>"),
    list(option = TRUE, env = NA, expected = default, warns = "not TRUE."),
    list(option = Inf, env = NA, expected = default, warns = "Inf"),
    list(option = c(2, 3), env = NA, expected = default, warns = "not c(2, 3)."),
    list(option = 1e6, env = NA, expected = 1024L, warns = NULL),
    list(option = "3", env = NA, expected = 3L, warns = NULL),
    list(option = NULL, env = "9210000000000000000", expected = 1024L,
      warns = NULL),
    list(option = NULL, env = "99999999999999999999999", expected = 1024L,
      warns = NULL),
    list(option = NULL, env = " 7 ", expected = 7L, warns = NULL),
    list(option = NULL, env = "-3", expected = default, warns = "\"-3\""),
    list(option = NULL, env = "1e3", expected = default, warns = "\"1e3\""),
    list(option = NULL, env = "4 threads", expected = default,
      warns = "\"4 threads\"")
  )
  for (case in cases) {
    withr::with_options(
      list(QUORVEL.threads = case$option),
      withr::with_envvar(c(QUORVEL_NUM_THREADS = case$env), {
        if (is.null(case$warns)) {
          expect_silent(n <- wd_threads())
        } else {
          expect_warning(
            n <- wd_threads(), case$warns,
            fixed = TRUE, class = "quorvel_warning"
          )
          # Once: the same setting does not warn again.
          expect_silent(wd_threads())
        }
        expect_identical(n, case$expected)
      })
    )
  }
  # The native routines ask the same rules whenever they have work to share
  # (here 45,000 pairs), so they warn for a setting not seen before, and
  # options(warn = 2) turns that into an error that leaves the next call
  # unharmed.
  many <- wd_set(lapply(1:300, function(i) wd_sample(c(i, i + 1))))
  withr::with_envvar(c(QUORVEL_NUM_THREADS = "several"), {
    expect_warning(
      wd_distmat(many), "QUORVEL_NUM_THREADS", class = "quorvel_warning"
    )
  })
  withr::with_envvar(c(QUORVEL_NUM_THREADS = "many"), {
    withr::with_options(list(warn = 2), {
      expect_error(wd_gram(many), "QUORVEL_NUM_THREADS")
    })
  })
  expect_identical(wd_gram(many[1:2]), wd_gram(many)[1:2, 1:2])
})

test_that("wd_threads(verbose = TRUE) says which setting decided", {
  withr::local_envvar(c(
    QUORVEL_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA,
    "_R_CHECK_LIMIT_CORES_" = NA
  ))
  withr::local_options(QUORVEL.threads = NULL)
  cores <- QUORVEL:::usable_cores()
  cases <- list(
    list(option = 3, env = NA, omp = NA, check = NA,
      says = "3 threads: from the option `QUORVEL.threads` (3)."),
    list(option = NULL, env = "5", omp = NA, check = NA,
      says = paste0(
        "5 threads: from the environment variable QUORVEL_NUM_THREADS ",
        "(\"5\")."
      )),
    list(option = NULL, env = NA, omp = NA, check = NA,
      says = sprintf("from the default, half of the %d cores", cores)),
    list(option = 6, env = NA, omp = "4", check = NA,
      says = "capped by the environment variable OMP_THREAD_LIMIT (\"4\")"),
    list(option = 6, env = NA, omp = NA, check = "true",
      says = "2 threads: from the option `QUORVEL.threads` (6), capped at 2")
  )
  for (case in cases) {
    withr::with_options(
      list(QUORVEL.threads = case$option),
      withr::with_envvar(
        c(
          QUORVEL_NUM_THREADS = case$env, OMP_THREAD_LIMIT = case$omp,
          "_R_CHECK_LIMIT_CORES_" = case$check
        ),
        expect_message(wd_threads(verbose = TRUE), case$says, fixed = TRUE)
      )
    )
  }
  expect_error(wd_threads(verbose = NA), "`verbose` must be TRUE or FALSE")
})

test_that("the default counts the CPUs the process may run on", {
  cases <- data.frame(
    list = c("0-14", "0", "0-3,8,10-11", "2,4,6", "", "0-x", "3-1-2"),
    expected = c(15, 1, 7, 3, 0, 0, 0),
    why = c(
      "one range", "one CPU", "ranges and single CPUs", "single CPUs",
      "empty", "not a number", "not a range"
    ),
    stringsAsFactors = FALSE
  )
  for (k in seq_len(nrow(cases))) {
    expect_equal(
      QUORVEL:::count_cpu_list(cases$list[k]), cases$expected[k],
      label = cases$why[k]
    )
  }
  # Where the system says, the count is the process's affinity.
  skip_if_not(file.exists("/proc/self/status"))
  status <- readLines("/proc/self/status")
  skip_if_not(sum(grepl("^Cpus_allowed_list:", status)) == 1)
  expect_gte(QUORVEL:::usable_cores(), 1)
  expect_lte(QUORVEL:::usable_cores(), parallel::detectCores())
})

test_that("an interrupt stops every long routine, on one thread or several", {
  skip_on_cran()
  skip_on_os("windows")
  set.seed(13)
  n <- 3000
  xs <- replicate(n, sort(stats::rnorm(100)), simplify = FALSE)
  cdfs <- replicate(n, cumsum(stats::runif(100)), simplify = FALSE)
  cdfs <- lapply(cdfs, function(c) c / c[100])
  routines <- list(
    distmat = function() native("wd_distmat_c", list(xs), list(cdfs), 1),
    dist_to_protos = function() {
      native(
        "wd_dist_to_protos_c", list(xs), list(cdfs), list(xs), list(cdfs), 1
      )
    },
    gram = function() native("wd_gram_c", xs, cdfs, xs, cdfs),
    barycenter = function() {
      native("wd_barycenter_c", rep(xs, 4), rep(cdfs, 4), rep(1, 4 * n))
    }
  )
  # The signal is raised just before the call, so that it is pending while
  # the routine computes, and R's own handler turns it into the condition.
  interrupted_call <- function(f) {
    tryCatch(
      {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        f()
        "finished"
      },
      interrupt = function(e) "interrupted"
    )
  }
  in_use <- function() {
    gc()
    sum(gc()[, "used"])
  }
  for (threads in c(1, 4)) {
    withr::local_options(QUORVEL.threads = threads)
    for (name in names(routines)) {
      interrupted_call(routines[[name]])
      before <- in_use()
      outcomes <- replicate(5, interrupted_call(routines[[name]]))
      expect_identical(outcomes, rep("interrupted", 5), label = name)
      expect_lt(in_use() - before, 500)
    }
  }
  # The next call works and gives the full result.
  expect_identical(
    native("wd_distmat_c", list(xs[1:30]), list(cdfs[1:30]), 1),
    ref_distmat(list(xs[1:30]), list(cdfs[1:30]), 1)
  )
})

test_that("threads refused under an address-space limit change no result", {
  skip_on_cran()
  skip_on_os(c("windows", "mac"))
  skip_if_not(file.exists("/proc/self/status"))
  # The child computes on 1 thread, then on 64 under `ulimit -v` set to its
  # own size plus room for about a dozen thread stacks: most of the 64 are
  # refused, and the call must go on with those it has.
  child <- tempfile(fileext = ".R")
  results <- tempfile(fileext = ".rds")
  writeLines(c(
    "library(QUORVEL)",
    "set.seed(1)",
    "s <- wd_set(lapply(1:400, function(i) wd_sample(rnorm(50))))",
    "args <- commandArgs(trailingOnly = TRUE)",
    "options(QUORVEL.threads = as.integer(args[1]))",
    "d <- tryCatch(wd_distmat(s), error = conditionMessage)",
    "saveRDS(d, args[2])",
    "size <- grep('^VmSize:', readLines('/proc/self/status'), value = TRUE)",
    "cat(gsub('[^0-9]', '', size))"
  ), child)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  run <- function(threads, file, limit_kb = NULL) {
    command <- paste(
      if (!is.null(limit_kb)) sprintf("ulimit -v %.0f &&", limit_kb),
      shQuote(rscript), shQuote(child), threads, shQuote(file)
    )
    withr::with_envvar(
      c(R_LIBS = libs),
      suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE))
    )
  }
  size_kb <- as.numeric(run(1, results))
  skip_if(is.na(size_kb))
  one <- readRDS(results)
  many_file <- tempfile(fileext = ".rds")
  run(64, many_file, limit_kb = size_kb + 120000)
  skip_if_not(file.exists(many_file))
  expect_identical(readRDS(many_file), one)
})
