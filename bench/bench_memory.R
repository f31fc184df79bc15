# Peak memory of the computations that hold n x n (or n x K) doubles, in
# units of those doubles: the factors that the up-front size check
# (R/memory.R) multiplies by. Each computation runs in a fresh R process on
# n objects of 20 points; its peak is the process's resident high-water mark
# during the call (reset just before it, Linux's /proc/self/clear_refs) above
# the resident size before it, so that memory R allocates outside its own
# heap (BLAS, LAPACK, the native routines) counts too.
#
# Run from the repository root, with QUORVEL installed (Linux only):
#   Rscript bench/bench_memory.R [n] [K]
source("bench/peak_memory.R")
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 3000
k <- if (length(args) >= 2) args[2] else 300
stopifnot(file.exists("/proc/self/clear_refs"))

calls <- c(
  wd_distmat = "wd_distmat(s)",
  wd_distmat_squared = "wd_distmat(s, squared = TRUE)",
  wd_dist_to_protos = "wd_dist_to_protos(s, protos)",
  wd_gram = "wd_gram(s)",
  wd_gram_protos = "wd_gram(s, protos)",
  wd_choose_k = "wd_choose_k(s, k = 2:3, nstart = 1, iter.max = 5)",
  wd_decompose = "wd_decompose(s)",
  wd_pca = "wd_pca(s, rank = 2)"
)
# Units of doubles per call: n x K for the prototypes, n x n for the rest.
units <- ifelse(grepl("protos", names(calls)), n * k, n * n)


setup <- sprintf(paste(
  "set.seed(1)",
  "s <- wd_set(lapply(seq_len(%d), function(i) wd_sample(rnorm(20, runif(1)))))",
  "protos <- s[seq_len(%d)]",
  sep = "\n"
), n, k)
peaks <- vapply(calls, child_peak_bytes, numeric(1), setup = setup)

cat(sprintf("n = %d objects of 20 points, K = %d prototypes\n", n, k))
print(data.frame(
  call = calls,
  peak_mib = round(peaks / 2^20, 1),
  unit = ifelse(grepl("protos", names(calls)), "n x K", "n x n"),
  peak_in_units = round(peaks / (8 * units), 2),
  row.names = names(calls)
))
