# Time and memory of wd_test() with 999 permutations on 10^4 + 10^4
# observations against two permutation loops over
# transport::wasserstein1d() (squared W2), in the same run:
#
#   - the fair loop draws each relabelling as wd_test() does, the positions
#     of one sample with sample.int(N, n), so both pay the same draws and
#     the ratio compares what is done with them;
#   - the textbook loop permutes the pooled sample with sample() and splits
#     it, as one would write it: N draws per relabelling instead of n.
#
# The contenders alternate in shuffled rounds (bench/bench_timing.R); medians
# and ranges are per call of 999 permutations.
# Run from the repository root: Rscript bench/two_sample_test.R [rounds]
library(QUORVEL)
stopifnot(requireNamespace("transport"))

source("bench/peak_memory.R")
source("bench/bench_timing.R")
args <- as.numeric(commandArgs(trailingOnly = TRUE))
rounds <- if (length(args) >= 1) args[1] else 3

permutation_p <- function(null, statistic) {
  (sum(null >= statistic) + 1) / (length(null) + 1)
}

fair_loop <- function(x, y, nperm) {
  pooled <- c(x, y)
  n <- length(x)
  statistic <- transport::wasserstein1d(x, y, p = 2)^2
  null <- vapply(seq_len(nperm), function(k) {
    i <- sample.int(length(pooled), n)
    transport::wasserstein1d(pooled[i], pooled[-i], p = 2)^2
  }, numeric(1))
  c(statistic = statistic, p = permutation_p(null, statistic))
}

textbook_loop <- function(x, y, nperm) {
  pooled <- c(x, y)
  first <- seq_along(x)
  statistic <- transport::wasserstein1d(x, y, p = 2)^2
  null <- vapply(seq_len(nperm), function(k) {
    shuffled <- sample(pooled)
    transport::wasserstein1d(shuffled[first], shuffled[-first], p = 2)^2
  }, numeric(1))
  c(statistic = statistic, p = permutation_p(null, statistic))
}

# Memory in use at its highest, garbage excluded: with gctorture on, R
# collects at every allocation, so the maximum it records is what was live.
# Slow, hence few permutations; the memory does not depend on their number.
live_peak_mb <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()[2, 1]
  gctorture(TRUE)
  force(expr)
  gctorture(FALSE)
  (gc()[2, 5] - before) * 8 / 2^20
}

set.seed(1)
x <- rnorm(1e4)
y <- rnorm(1e4, sd = 1.02)
N <- length(x) + length(y)
data_mb <- as.numeric(object.size(x) + object.size(y)) / 2^20

times <- time_rounds(list(
  wd_test = function() wd_test(x, y, nperm = 999),
  fair_transport_loop = function() fair_loop(x, y, 999),
  textbook_transport_loop = function() textbook_loop(x, y, 999),
  draws_of_wd_test_and_fair_loop = function() {
    for (k in 1:999) sample.int(N, length(x))
  },
  draws_of_textbook_loop = function() for (k in 1:999) sample.int(N)
), rounds = rounds, target = 0)
report_rounds("999 permutations, 10^4 + 10^4 observations", times,
  against = "fair_transport_loop"
)
med <- stats::setNames(times$median, times$contender)
cat(sprintf(
  paste0(
    "\nfair loop / wd_test: %.2f; textbook loop / wd_test: %.2f ",
    "(target >= 5: %s)\n"
  ),
  med[["fair_transport_loop"]] / med[["wd_test"]],
  med[["textbook_transport_loop"]] / med[["wd_test"]],
  if (med[["fair_transport_loop"]] / med[["wd_test"]] >= 5) "met" else
    "missed against the fair loop"
))
cat(sprintf(
  paste0(
    "the draws alone take %s, so no loop making them can be more than %.1f ",
    "times faster than the fair loop; wd_test spends %s per permutation ",
    "beyond its draw\n"
  ),
  format_time(med[["draws_of_wd_test_and_fair_loop"]]),
  med[["fair_transport_loop"]] / med[["draws_of_wd_test_and_fair_loop"]],
  format_time(
    (med[["wd_test"]] - med[["draws_of_wd_test_and_fair_loop"]]) / 999
  )
))

invisible(wd_test(x, y, nperm = 1)) # progressr loaded before measuring
m_wd <- peak_mb(wd_test(x, y, nperm = 999))
m_tr <- peak_mb(fair_loop(x, y, 999))
live_setup <- live_peak_mb(wd_test(x, y, nperm = 0))
live_wd <- live_peak_mb(wd_test(x, y, nperm = 9))
live_tr <- live_peak_mb(fair_loop(x, y, 9))
live_tb <- live_peak_mb(textbook_loop(x, y, 9))
cat(sprintf("\ndata: %.2f MB\n", data_mb))
cat(sprintf(
  paste0(
    "live peak (garbage excluded): wd_test %.2f MB (%.1f x data; %.1f x ",
    "without permutations), fair loop %.2f MB (%.1f x), textbook loop ",
    "%.2f MB (%.1f x)\n"
  ),
  live_wd, live_wd / data_mb, live_setup / data_mb, live_tr,
  live_tr / data_mb, live_tb, live_tb / data_mb
))
cat(sprintf(
  "peak with uncollected garbage: wd_test %.1f MB, fair loop %.1f MB\n",
  m_wd, m_tr
))
set.seed(2)
w <- wd_test(x, y, nperm = 999)
set.seed(2)
tr <- fair_loop(x, y, 999)
cat(sprintf(
  "statistic %.10f (transport %.10f); p-values %.3f and %.3f\n",
  w$statistic, tr[["statistic"]], w$p.value, tr[["p"]]
))
