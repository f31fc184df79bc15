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

set.seed(1)
x <- rnorm(1e4)
y <- rnorm(1e4, sd = 1.02)
data_mb <- as.numeric(object.size(x) + object.size(y)) / 2^20
set.seed(2)
t_wd <- system.time(w <- wd_test(x, y, nperm = 999))[["elapsed"]]
m_wd <- peak_mb(wd_test(x, y, nperm = 999))
m_wd_few <- peak_mb(wd_test(x, y, nperm = 99))
set.seed(2)
t_tr <- system.time(tr <- transport_test(x, y, 999))[["elapsed"]]
m_tr <- peak_mb(transport_test(x, y, 999))
cat(sprintf("data: %.2f MB\n", data_mb))
cat(sprintf("wd_test, 999 permutations:   %.2f s, peak %.2f MB\n", t_wd, m_wd))
cat(sprintf("transport loop:              %.2f s, peak %.2f MB\n", t_tr, m_tr))
cat(sprintf("transport / wd_test time: %.1f\n", t_tr / t_wd))
# The peak counts garbage that R has not yet collected; what matters is that
# it does not grow with the number of permutations.
cat(sprintf(
  "wd_test peak with 99 permutations: %.2f MB (999: %.2f MB)\n", m_wd_few,
  m_wd
))
cat(sprintf(
  "statistic %.10f (transport %.10f); p-values %.3f and %.3f\n",
  w$statistic, tr[["statistic"]], w$p.value, tr[["p"]]
))
