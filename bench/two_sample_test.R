# Time and memory of wd_test() with 999 permutations on 10^4 + 10^4
# observations against a permutation loop over transport::wasserstein1d()
# (squared W2), in the same run.
# Run from the repository root: Rscript bench/two_sample_test.R
library(QUORVEL)
stopifnot(requireNamespace("transport"))

source("bench/peak_memory.R")

transport_test <- function(x, y, nperm) {
  pooled <- c(x, y)
  n <- length(x)
  statistic <- transport::wasserstein1d(x, y, p = 2)^2
  null <- vapply(seq_len(nperm), function(k) {
    i <- sample.int(length(pooled), n)
    transport::wasserstein1d(pooled[i], pooled[-i], p = 2)^2
  }, numeric(1))
  c(statistic = statistic, p = (sum(null >= statistic) + 1) / (nperm + 1))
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
data_mb <- as.numeric(object.size(x) + object.size(y)) / 2^20
set.seed(2)
t_wd <- system.time(w <- wd_test(x, y, nperm = 999))[["elapsed"]]
set.seed(2)
t_tr <- system.time(tr <- transport_test(x, y, 999))[["elapsed"]]
# Both draw their relabellings the same way; that alone takes this long.
t_draws <- system.time(for (k in 1:999) sample.int(2e4, 1e4))[["elapsed"]]
m_wd <- peak_mb(wd_test(x, y, nperm = 999))
m_tr <- peak_mb(transport_test(x, y, 999))
live_wd <- live_peak_mb(wd_test(x, y, nperm = 9))
live_tr <- live_peak_mb(transport_test(x, y, 9))
cat(sprintf("data: %.2f MB\n", data_mb))
cat(sprintf("wd_test, 999 permutations:   %.2f s\n", t_wd))
cat(sprintf("transport loop:              %.2f s\n", t_tr))
cat(sprintf(
  "transport / wd_test time: %.1f (target >= 5: %s)\n", t_tr / t_wd,
  if (t_tr / t_wd >= 5) "met" else "missed"
))
cat(sprintf(
  paste0(
    "the 999 draws of sample.int() alone: %.2f s, so no loop drawing them ",
    "can be more than %.1f times faster than transport's\n"
  ),
  t_draws, t_tr / t_draws
))
cat(sprintf(
  "live peak (garbage excluded): wd_test %.2f MB (%.1f x data), transport %.2f MB (%.1f x data)\n",
  live_wd, live_wd / data_mb, live_tr, live_tr / data_mb
))
cat(sprintf(
  "peak with uncollected garbage: wd_test %.1f MB, transport %.1f MB\n",
  m_wd, m_tr
))
cat(sprintf(
  "statistic %.10f (transport %.10f); p-values %.3f and %.3f\n",
  w$statistic, tr[["statistic"]], w$p.value, tr[["p"]]
))
