# What wd_distmat() costs beyond its native routine, at n = 3000 objects:
# the time of the whole call against the native call alone (and the time of
# validation), and the peak of R's vector heap during the call against the
# size of one n x n double matrix. One native thread unless QUORVEL.threads
# says otherwise.
# Run from the repository root: Rscript bench/distmat-r-layer.R [n] [points]
library(QUORVEL)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 3000
points <- if (length(args) >= 2) args[2] else 100
set.seed(1)
s <- wd_set(lapply(seq_len(n), function(i) {
  wd_sample(rnorm(points, runif(1)))
}))
variables <- list(QUORVEL:::check_set(s, "s"))

# Rounds alternate the three calls, so that a change in the machine's load
# falls on all of them alike.
rounds <- 5
elapsed <- function(expr) system.time(expr)[["elapsed"]]
times <- t(replicate(rounds, c(
  native = elapsed(QUORVEL:::native_distmat(variables, 1)),
  wd_distmat = elapsed(wd_distmat(s)),
  validation = elapsed(QUORVEL:::distribution_columns(s, "data"))
)))
med <- apply(times, 2, stats::median)
cat(sprintf("n = %d objects of %d points, %d rounds\n", n, points, rounds))
print(round(rbind(median_s = med, min_s = apply(times, 2, min)), 3))
cat(sprintf("wd_distmat / native median time: %.3f\n", med[2] / med[1]))
cat(sprintf("validation / native median time: %.3f\n", med[3] / med[1]))

# The peak of the vector heap (gc()'s "max used", in MiB) above what was in
# use before the call, in units of one n x n double matrix.
peak <- function(expr) {
  invisible(gc())
  before <- gc(reset = TRUE)[2, 2]
  value <- force(expr)
  after <- gc()[2, 6]
  rm(value)
  2^20 * (after - before) / (8 * n^2)
}
cat(sprintf(
  "peak above baseline, in n x n double matrices: %s %.2f, %s %.2f, %s %.2f\n",
  "wd_distmat", peak(wd_distmat(s)),
  "native alone", peak(QUORVEL:::native_distmat(variables, 1)),
  "native + as.dist",
  peak(stats::as.dist(QUORVEL:::native_distmat(variables, 1)))
))
