# What users get, against peers and the package's earlier code, same data,
# same run. Every table times the exported function a user calls, with the
# native routine beside it; the contenders alternate in shuffled rounds
# (bench/bench_timing.R) and each row gives the median time per call and
# the range over the rounds:
#
#   1. one pair of 100-point samples, plain and weighted: wd_sq() and its
#      native routine against transport::wasserstein1d(p = 2)^2; and one
#      pair from raw samples of 20, 100 and 1,000 values, as transport
#      takes them, wd_sq(wd_sample(x), wd_sample(y)), against transport and
#      the previous revision's wd_sample() (bench/previous_code.R);
#   2. the distance matrix of 1500 objects of 100 weighted points (no two cdf
#      vectors alike): wd_distmat() and the native routine at 1, 2, 4, ...
#      threads up to the machine's cores, against the sequential
#      single-merge loop the package used before threads
#      (bench/sequential_reference.cpp, the same kernel compiled with
#      Rcpp::sourceCpp);
#   3. 1500 equal-size samples of 20 and of 100 points (one shared grid), as a
#      `dist`: wd_distmat() and the native routine at the same thread counts,
#      against stats::dist() on the matrix of sorted samples, which a user
#      would otherwise write.
#
# Each table gives the load average of the machine when it was timed.
# Run from the repository root, with QUORVEL installed:
#   Rscript bench/bench.R [rounds]
library(QUORVEL)
stopifnot(requireNamespace("transport"), requireNamespace("Rcpp"))
source("bench/bench_timing.R")
source("bench/previous_code.R")
previous <- previous_code("cefa06b")

load_average <- function() {
  if (!file.exists("/proc/loadavg")) {
    return("unknown")
  }
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}
args <- as.numeric(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 7
Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath("src/kernels")))
Rcpp::sourceCpp("bench/sequential_reference.cpp")
set.seed(1)

native <- function(name) get(paste0("_QUORVEL_", name), asNamespace("QUORVEL"))
distmat_c <- native("wd_distmat_c")
sq_c <- native("wd_sq_c")
threads <- thread_counts()

# f() with the option QUORVEL.threads set to n.
on_threads <- function(n, f) {
  force(n)
  force(f)
  function() {
    old <- options(QUORVEL.threads = n)
    on.exit(options(old))
    f()
  }
}

# 1. One pair -----------------------------------------------------------------
x <- rnorm(100)
y <- rexp(100)
wx <- runif(100)
wy <- runif(100)
for (weighted in c(FALSE, TRUE)) {
  a <- if (weighted) wd_sample(x, wx) else wd_sample(x)
  b <- if (weighted) wd_sample(y, wy) else wd_sample(y)
  peer <- if (weighted) {
    function() transport::wasserstein1d(x, y, p = 2, wa = wx, wb = wy)^2
  } else {
    function() transport::wasserstein1d(x, y, p = 2)^2
  }
  stopifnot(isTRUE(all.equal(peer(), wd_sq(a, b), tolerance = 1e-9)))
  report_rounds(
    paste0("one pair of 100-point samples", if (weighted) ", weighted"),
    time_rounds(list(
      transport = peer,
      wd_sq = function() wd_sq(a, b),
      native = function() .Call(sq_c, a$x, a$cdf, b$x, b$cdf)
    ), rounds = rounds),
    against = "transport"
  )
}

# One pair from raw samples: what a user with two vectors of observations
# runs. Every result is checked against transport's and, bit for bit,
# against the previous code's.
for (size in c(20, 100, 1000)) {
  x <- rnorm(size)
  y <- rexp(size)
  from_raw <- function() wd_sq(wd_sample(x), wd_sample(y))
  stopifnot(isTRUE(all.equal(
    transport::wasserstein1d(x, y, p = 2)^2, from_raw(),
    tolerance = 1e-9
  )))
  contenders <- list(
    transport = function() transport::wasserstein1d(x, y, p = 2)^2,
    wd_sq_from_raw = from_raw
  )
  if (!is.null(previous)) {
    stopifnot(identical(
      wd_sample(x), previous$wd_sample(x), num.eq = FALSE
    ))
    contenders$previous_from_raw <- function() {
      wd_sq(previous$wd_sample(x), previous$wd_sample(y))
    }
  }
  report_rounds(
    sprintf(
      "one pair from raw samples of %d values (load average %s)", size,
      load_average()
    ),
    time_rounds(contenders, rounds = max(rounds, 15)),
    against = "transport"
  )
}

# 2. Weighted samples, distinct grids ------------------------------------------
n <- 1500
L <- 100
xs <- replicate(n, sort(rnorm(L, mean = runif(1))), simplify = FALSE)
cdfs <- replicate(n, cumsum(runif(L)), simplify = FALSE)
cdfs <- lapply(cdfs, function(c) c / c[L])
X <- list(xs)
CDF <- list(cdfs)
s <- do.call(wd_set, Map(wd_distribution, xs, cdfs))
old <- sequential_distmat(X, CDF, 1)
stopifnot(identical(.Call(distmat_c, X, CDF, 1), old))
stopifnot(identical(
  as.vector(wd_distmat(s, squared = TRUE)), as.vector(stats::as.dist(old))
))
contenders <- list(
  old_sequential_loop = function() sequential_distmat(X, CDF, 1)
)
for (t in threads) {
  contenders[[sprintf("wd_distmat, %d threads", t)]] <-
    on_threads(t, function() wd_distmat(s))
  contenders[[sprintf("native, %d threads", t)]] <-
    on_threads(t, function() .Call(distmat_c, X, CDF, 1))
}
report_rounds(
  sprintf("distance matrix, %d objects of %d weighted points", n, L),
  time_rounds(contenders, rounds = rounds),
  against = "old_sequential_loop"
)

# 3. Equal-size samples, one shared grid ---------------------------------------
for (L in c(20, 100)) {
  samples <- replicate(n, sort(rnorm(L, mean = runif(1))), simplify = FALSE)
  sorted <- do.call(rbind, samples)
  eq <- do.call(wd_set, lapply(samples, wd_sample))
  lists <- list(
    list(lapply(unclass(eq), `[[`, "x")), list(lapply(unclass(eq), `[[`, "cdf"))
  )
  stopifnot(isTRUE(all.equal(
    as.vector(stats::dist(sorted) / sqrt(L)), as.vector(wd_distmat(eq))
  )))
  contenders <- list(stats_dist = function() stats::dist(sorted) / sqrt(L))
  for (t in threads) {
    contenders[[sprintf("wd_distmat, %d threads", t)]] <-
      on_threads(t, function() wd_distmat(eq))
    contenders[[sprintf("native, %d threads", t)]] <-
      on_threads(t, function() .Call(distmat_c, lists[[1]], lists[[2]], 1))
  }
  report_rounds(
    sprintf("%d equal-size samples of %d points (one grid), as a dist", n, L),
    time_rounds(contenders, rounds = rounds),
    against = "stats_dist"
  )
}
