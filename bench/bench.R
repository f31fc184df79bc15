# Speed against a peer, in the same run: QUORVEL's squared 2-Wasserstein
# distances against transport::wasserstein1d(p = 2)^2 on the same weighted
# samples. Prints bench::mark's table and the ratio of medians.
# Run from the repository root: Rscript bench/bench.R
library(QUORVEL)
stopifnot(requireNamespace("bench"), requireNamespace("transport"))
set.seed(1)

sample_pair <- function(n) {
  list(x = rnorm(n), y = rexp(n), wx = runif(n), wy = runif(n))
}

one_pair <- function(n) {
  p <- sample_pair(n)
  a <- wd_sample(p$x, p$wx)
  b <- wd_sample(p$y, p$wy)
  bench::mark(
    quorvel = wd_sq(a, b),
    transport =
      transport::wasserstein1d(p$x, p$y, p = 2, wa = p$wx, wb = p$wy)^2,
    check = function(a, b) isTRUE(all.equal(a, b, tolerance = 1e-9)),
    min_iterations = 20
  )
}

all_pairs <- function(n_objects, n_points) {
  obs <- replicate(
    n_objects, rnorm(n_points, mean = runif(1)),
    simplify = FALSE
  )
  s <- do.call(wd_set, lapply(obs, wd_sample))
  transport_all <- function() {
    d <- matrix(0, n_objects, n_objects)
    for (i in seq_len(n_objects - 1)) {
      for (j in (i + 1):n_objects) {
        w2 <- transport::wasserstein1d(obs[[i]], obs[[j]], p = 2)
        d[i, j] <- d[j, i] <- w2^2
      }
    }
    stats::as.dist(d)
  }
  bench::mark(
    quorvel = as.vector(wd_distmat(s)),
    transport = as.vector(transport_all()),
    check = function(a, b) isTRUE(all.equal(a, b, tolerance = 1e-9)),
    min_iterations = 3
  )
}

report <- function(label, result) {
  cat("\n==", label, "\n")
  print(result[, c("expression", "min", "median", "itr/sec", "mem_alloc")])
  ratio <- as.numeric(result$median[2]) / as.numeric(result$median[1])
  cat(sprintf("transport / quorvel median time: %.1f\n", ratio))
}

for (n in c(100, 10000)) {
  report(sprintf("one pair, %d points each", n), one_pair(n))
}
report("distance matrix, 100 objects of 200 points", all_pairs(100, 200))
