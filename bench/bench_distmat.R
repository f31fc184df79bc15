# What wd_distmat() costs beyond its native routine, at n = 3000 objects of
# 20 and of 100 points (equal-size samples): for every thread count up to the
# machine's cores, the whole call against wd_distmat_c() alone on the same
# data (median and range over shuffled rounds), and the peak of R's vector
# heap during the call (gc()'s "max used") above what was in use before, in
# units of one n x n double matrix.
# Run from the repository root: Rscript bench/bench_distmat.R [n] [rounds]
library(QUORVEL)
source("bench/bench_timing.R")
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 3000
rounds <- if (length(args) >= 2) args[2] else 7
distmat_c <- get("_QUORVEL_wd_distmat_c", asNamespace("QUORVEL"))

peak <- function(f) {
  invisible(gc())
  before <- gc(reset = TRUE)[2, 2]
  value <- f()
  after <- gc()[2, 6]
  rm(value)
  2^20 * (after - before) / (8 * n^2)
}

for (L in c(20, 100)) {
  set.seed(1)
  s <- wd_set(lapply(seq_len(n), function(i) wd_sample(rnorm(L, runif(1)))))
  X <- list(lapply(unclass(s), `[[`, "x"))
  CDF <- list(lapply(unclass(s), `[[`, "cdf"))
  stopifnot(identical(
    as.vector(wd_distmat(s, squared = TRUE)),
    as.vector(stats::as.dist(.Call(distmat_c, X, CDF, 1)))
  ))
  rows <- lapply(thread_counts(), function(t) {
    old <- options(QUORVEL.threads = t)
    on.exit(options(old))
    r <- time_rounds(list(
      native = function() .Call(distmat_c, X, CDF, 1),
      wd_distmat = function() wd_distmat(s)
    ), rounds = rounds, target = 0)
    ratios <- r$median[2] / r$median[1]
    data.frame(
      threads = t,
      native = format_time(r$median[1]),
      native_range = paste(format_time(r$min[1]), "-", format_time(r$max[1])),
      wd_distmat = format_time(r$median[2]),
      wd_distmat_range = paste(
        format_time(r$min[2]), "-", format_time(r$max[2])
      ),
      ratio = sprintf("%.2f", ratios)
    )
  })
  cat(sprintf("\n== n = %d objects of %d points\n", n, L))
  print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
  cat(sprintf(
    "peak above baseline, in n x n doubles: wd_distmat %.2f, native %.2f\n",
    peak(function() wd_distmat(s)),
    peak(function() .Call(distmat_c, X, CDF, 1))
  ))
}
