# Peak memory of the tests between groups (wd_anova(), wd_dispersion_test(),
# wd_welch_test()), in doubles per entry of their n x n matrix of squared
# distances, and per permutation: the factors of their up-front memory
# check (R/group_distances.R). Each call runs in a fresh R process; its peak
# is the resident high-water mark during the call (reset just before it,
# Linux's /proc/self/clear_refs) above the resident size before it.
#
# Run from the repository root, with QUORVEL installed (Linux only):
#   Rscript bench/peak-memory-anova.R [n] [permutations]
source("bench/peak_memory.R")
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 2000
nperm <- if (length(args) >= 2) args[2] else 2e5
stopifnot(file.exists("/proc/self/clear_refs"))


# Peak doubles of `call` on `size` objects in three groups.
peak <- function(call, size, perms) {
  setup <- sprintf(paste(
    "set.seed(1)",
    "s <- wd_set(lapply(seq_len(%d), function(i) wd_sample(rnorm(20, runif(1)))))",
    "d <- wd_distmat(s)",
    "g <- rep(1:3, length.out = length(s))",
    "nperm <- %d",
    sep = "\n"
  ), size, perms)
  child_peak_bytes(setup, call) / 8
}

calls <- c(
  anova_set = "wd_anova(s, g, nperm = nperm)",
  anova_dist = "wd_anova(d, g, nperm = nperm)",
  dispersion_set = "wd_dispersion_test(s, g, nperm = nperm)",
  dispersion_dist = "wd_dispersion_test(d, g, nperm = nperm)",
  welch_set = "wd_welch_test(s, g, nperm = nperm)",
  welch_dist = "wd_welch_test(d, g, nperm = nperm)"
)
matrix_factor <- vapply(calls, peak, numeric(1), size = n, perms = 9) / n^2
# 30 objects: the matrix is nothing, the permutations are all. The peak of a
# long loop holds garbage that the collector has not yet reclaimed, a
# constant of the heap rather than of the permutations: the difference
# between 3 * nperm and nperm permutations, per permutation, is the growth.
per_permutation <- vapply(calls, function(call) {
  (peak(call, 30, 3 * nperm) - peak(call, 30, nperm)) / (2 * nperm)
}, numeric(1))
cat(sprintf(
  paste(
    "Peak doubles per n^2 entry (n = %d, 9 permutations) and per",
    "permutation (n = 30, %d against %d permutations)\n"
  ),
  n, 3 * nperm, nperm
))
print(data.frame(
  call = calls, per_entry = round(matrix_factor, 2),
  per_permutation = round(per_permutation, 2)
))
