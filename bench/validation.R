# What the R layer's checks cost, in the same run as the work they guard:
# wd_sq() on two built 100-point distributions against its native routine
# and against transport::wasserstein1d(p = 2)^2 on the same samples, and
# check_set() on a set of 4000 distributions. Prints medians and ratios.
# Run from the repository root: Rscript bench/validation.R
library(QUORVEL)
stopifnot(requireNamespace("bench"), requireNamespace("transport"))
set.seed(1)

x <- rnorm(100)
y <- rexp(100)
a <- wd_sample(x)
b <- wd_sample(y)
native_sq <- QUORVEL:::native_sq
check_set <- QUORVEL:::check_set

# The machine may be shared: five rounds, each timing the three in turn, and
# the median of the per-round ratios.
median_of <- function(m, name) {
  as.numeric(m$median[as.character(m$expression) == name])
}
rounds <- lapply(1:5, function(round) {
  bench::mark(
    wd_sq = wd_sq(a, b),
    native = native_sq(a, b),
    transport = transport::wasserstein1d(x, y, p = 2)^2,
    check = function(u, v) isTRUE(all.equal(u, v, tolerance = 1e-9)),
    min_iterations = 2000
  )
})
print(rounds[[5]][, c("expression", "median", "mem_alloc")])
ratio <- vapply(rounds, function(m) {
  median_of(m, "transport") / median_of(m, "wd_sq")
}, numeric(1))
overhead <- vapply(rounds, function(m) {
  median_of(m, "wd_sq") - median_of(m, "native")
}, numeric(1))
cat(sprintf(
  "wd_sq is %.1fx faster than transport (rounds: %s); checks cost %.1f us\n",
  stats::median(ratio), paste(sprintf("%.1f", ratio), collapse = ", "),
  1e6 * stats::median(overhead)
))

s <- do.call(wd_set, lapply(1:4000, function(i) wd_sample(rnorm(50))))
sets <- bench::mark(
  check_set = check_set(s, "s"),
  distmat = wd_distmat(s, squared = TRUE),
  check = FALSE, min_iterations = 5
)
print(sets[, c("expression", "median", "mem_alloc")])
cat(sprintf(
  "check_set on 4000 distributions: %.1f ms, %.2f%% of wd_distmat on them\n",
  1e3 * median_of(sets, "check_set"),
  100 * median_of(sets, "check_set") / median_of(sets, "distmat")
))
