# Speed against peers and against the package's own earlier code, same data,
# same run. Prints bench::mark medians and ratios:
#
#   1. one pair of weighted samples: wd_sq() against transport::wasserstein1d;
#   2. distance matrix of 1500 objects of 100 weighted points (no two cdf
#      vectors alike): the sequential single-merge loop the package used
#      before (bench/sequential_reference.cpp, the same kernel compiled with
#      Rcpp::sourceCpp), the native routine at 1, 2, 4 and 8 threads, and the
#      exported wd_distmat() at 8;
#   3. distance matrix of 1500 equal-size samples of 100 points (one shared
#      grid): stats::dist on the matrix of sorted samples (squared distances
#      divided by 100), the native routine at 1, 2, 4 and 8 threads;
#   4. per pair, on the first 150 objects of 3: transport::wasserstein1d
#      looped and a plain-R sorted-sample formula, against the native routine.
#
# Run from the repository root, with QUORVEL installed:
#   Rscript bench/bench.R
library(QUORVEL)
stopifnot(
  requireNamespace("bench"), requireNamespace("transport"),
  requireNamespace("Rcpp")
)
Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath("src/kernels")))
Rcpp::sourceCpp("bench/sequential_reference.cpp")
set.seed(1)

native <- function(name) get(paste0("_QUORVEL_", name), asNamespace("QUORVEL"))
distmat_c <- native("wd_distmat_c")
sq_c <- native("wd_sq_c")

with_threads <- function(n, expr) {
  old <- options(QUORVEL.threads = n)
  on.exit(options(old))
  expr
}

same <- function(a, b) identical(as.vector(a), as.vector(b))
close <- function(a, b) isTRUE(all.equal(as.vector(a), as.vector(b)))

report <- function(label, result, against = 1L, per = 1) {
  cat("\n==", label, "\n")
  medians <- as.numeric(result$median)
  table <- data.frame(
    expression = as.character(result$expression),
    median = format(result$median),
    per_unit = sprintf("%.3g", medians / per),
    speedup = sprintf("%.2f", medians[against] / medians),
    mem_alloc = format(result$mem_alloc)
  )
  names(table)[3] <- "median / unit (s)"
  names(table)[4] <- paste0("x vs ", table$expression[against])
  print(table, row.names = FALSE)
  invisible(medians)
}

# 1. One pair -----------------------------------------------------------------
x <- rnorm(100)
y <- rexp(100)
wx <- runif(100)
wy <- runif(100)
a <- wd_sample(x, wx)
b <- wd_sample(y, wy)
report("one pair of 100-point weighted samples", bench::mark(
  transport = transport::wasserstein1d(x, y, p = 2, wa = wx, wb = wy)^2,
  wd_sq = wd_sq(a, b),
  native = .Call(sq_c, a$x, a$cdf, b$x, b$cdf),
  check = close, min_iterations = 200
))

# 2. Weighted samples, distinct grids ------------------------------------------
n <- 1500
L <- 100
xs <- replicate(n, sort(rnorm(L, mean = runif(1))), simplify = FALSE)
cdfs <- replicate(n, cumsum(runif(L)), simplify = FALSE)
cdfs <- lapply(cdfs, function(c) c / c[L])
X <- list(xs)
CDF <- list(cdfs)
s <- do.call(wd_set, Map(wd_distribution, xs, cdfs))
steps <- merge_steps(xs, cdfs)
medians <- report(
  sprintf("distance matrix, %d objects of %d weighted points", n, L),
  bench::mark(
    sequential_old = sequential_distmat(X, CDF, 1),
    threads_1 = with_threads(1, .Call(distmat_c, X, CDF, 1)),
    threads_2 = with_threads(2, .Call(distmat_c, X, CDF, 1)),
    threads_4 = with_threads(4, .Call(distmat_c, X, CDF, 1)),
    threads_8 = with_threads(8, .Call(distmat_c, X, CDF, 1)),
    check = same, min_iterations = 3
  ),
  per = steps
)
cat(sprintf(
  paste0(
    "merge steps: %.3g; ns per step: sequential single merge %.2f, ",
    "interleaved on 1 thread %.2f\n",
    "1 thread vs old: %.2fx; 8 threads vs 1 thread: %.2fx\n"
  ),
  steps, 1e9 * medians[1] / steps, 1e9 * medians[2] / steps,
  medians[1] / medians[2], medians[2] / medians[5]
))
report("the same through the exported function, 8 threads", bench::mark(
  native_8 = with_threads(8, .Call(distmat_c, X, CDF, 1)),
  wd_distmat_8 = with_threads(8, as.matrix(wd_distmat(s, squared = TRUE))),
  check = function(a, b) same(a, unname(b)), min_iterations = 3
))

# 3. Equal-size samples, one shared grid ---------------------------------------
samples <- replicate(n, sort(rnorm(L, mean = runif(1))), simplify = FALSE)
sorted <- do.call(rbind, samples)
grid <- list(lapply(samples, function(v) seq_len(L) / L))
eq <- list(samples)
medians <- report(
  sprintf("distance matrix, %d equal-size samples of %d (shared grid)", n, L),
  bench::mark(
    stats_dist = stats::dist(sorted)^2 / L,
    threads_1 = with_threads(1, stats::as.dist(.Call(distmat_c, eq, grid, 1))),
    threads_2 = with_threads(2, stats::as.dist(.Call(distmat_c, eq, grid, 1))),
    threads_4 = with_threads(4, stats::as.dist(.Call(distmat_c, eq, grid, 1))),
    threads_8 = with_threads(8, stats::as.dist(.Call(distmat_c, eq, grid, 1))),
    check = function(a, b) isTRUE(all.equal(as.vector(a), as.vector(b))),
    min_iterations = 3
  )
)
cat(sprintf(
  "8 threads vs stats::dist: %.2fx (both building a dist)\n",
  medians[1] / medians[5]
))

# 4. Per pair, against peers -----------------------------------------------------
m <- 150
sub <- samples[seq_len(m)]
pairs <- m * (m - 1) / 2
loop_pairs <- function(f) {
  d <- matrix(0, m, m)
  for (i in seq_len(m - 1)) {
    for (j in (i + 1):m) d[i, j] <- d[j, i] <- f(sub[[i]], sub[[j]])
  }
  d
}
report(
  sprintf("all %d pairs of %d equal-size samples, per pair", pairs, m),
  bench::mark(
    transport = loop_pairs(function(u, v) {
      transport::wasserstein1d(u, v, p = 2)^2
    }),
    plain_R = loop_pairs(function(u, v) mean((sort(u) - sort(v))^2)),
    native_1 = with_threads(
      1, .Call(distmat_c, list(sub), list(grid[[1]][seq_len(m)]), 1)
    ),
    check = close, min_iterations = 3
  ),
  per = pairs
)
