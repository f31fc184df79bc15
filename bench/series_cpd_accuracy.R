# Where wd_cpd() puts one change, by statistic, against gSeg's generalized
# edge-count scan on the same distances (a 5-MST of the W2 distances), over
# many series: the location estimate's error is noisy, so each kind has
# QUORVEL_BENCH_LOCATE_REPS series (default 1400) and every method sees the
# same series, which makes the differences paired. Only the best split of
# the whole series is read (one permutation each, so no p-value is
# computed to any purpose); bench/series.R measures detection and
# calibration. One change at a random time in 20..80 of 100 distributions,
# samples of 25, segments of at least 5; the three kinds of bench/series.R
# and two more.
# Run from the repository root: Rscript bench/series_cpd_accuracy.R
library(QUORVEL)
stopifnot(requireNamespace("gSeg"))
reps <- as.integer(Sys.getenv("QUORVEL_BENCH_LOCATE_REPS", "1400"))
wd_threads(1)
set.seed(20270101)

kinds <- list(
  location = function(t, tau) stats::rnorm(25, if (t > tau) 0.5 else 0),
  scale = function(t, tau) stats::rnorm(25, 0, if (t > tau) 1.4 else 1),
  spread = function(t, tau) stats::rnorm(25, stats::rnorm(1, 0,
    if (t > tau) 0.8 else 0.2)),
  # Two more, beyond bench/series.R: every distribution turns skewed with
  # the same mean and variance (objects jittered by N(0, 0.2^2)), and a
  # location change of 0.4 among objects placed by a t(2) law.
  shape = function(t, tau) stats::rnorm(1, 0, 0.2) + if (t > tau) {
    (stats::rgamma(25, 2) - 2) / sqrt(2)
  } else {
    stats::rnorm(25)
  },
  heavy = function(t, tau) stats::rnorm(25, 0.3 * stats::rt(1, 2) +
    if (t > tau) 0.4 else 0)
)
methods <- list(
  "energy, exponent 0.5 (default)" = list(),
  "energy, exponent 0.25" = list(exponent = 0.25),
  "energy, exponent 1" = list(exponent = 1),
  "frechet (old default)" = list(statistic = "frechet"),
  "mean" = list(statistic = "mean"),
  "rank" = list(statistic = "rank")
)
n <- 100
table <- NULL
paired <- NULL
for (kind in names(kinds)) {
  err <- replicate(reps, {
    tau <- sample(20:80, 1)
    s <- wd_set(lapply(seq_len(n), function(t) {
      wd_sample(kinds[[kind]](t, tau))
    }))
    located <- vapply(methods, function(args) {
      do.call(wd_cpd, c(list(s, min.size = 5, nperm = 1), args))$tests$change[1]
    }, numeric(1))
    d <- as.matrix(wd_distmat(s))
    utils::capture.output({
      e <- gSeg::gseg_kmst(dissimilarity = d, k = 5)
      g <- gSeg::gseg1(n, e, statistics = "g")
    })
    abs(c(located, gSeg = g$scanZ$generalized$tauhat) - tau)
  })
  table <- rbind(table, data.frame(
    change = kind, method = rownames(err),
    mae = round(rowMeans(err), 3),
    se = round(apply(err, 1, stats::sd) / sqrt(reps), 3),
    within5 = round(rowMeans(err <= 5), 3), row.names = NULL
  ))
  for (r in rownames(err)[rownames(err) != "gSeg"]) {
    gap <- err[r, ] - err["gSeg", ]
    hit <- (err[r, ] <= 5) - (err["gSeg", ] <= 5)
    half <- 1.96 / sqrt(reps)
    paired <- rbind(paired, data.frame(
      change = kind, method = r,
      mae_minus_gseg = sprintf("%.3f [%.3f, %.3f]", mean(gap),
        mean(gap) - half * stats::sd(gap), mean(gap) + half * stats::sd(gap)),
      within5_minus_gseg = sprintf("%.3f [%.3f, %.3f]", mean(hit),
        mean(hit) - half * stats::sd(hit), mean(hit) + half * stats::sd(hit))
    ))
  }
}
cat("Mean absolute error of the located change and share within 5 steps,",
  reps, "series per kind\n")
print(table, row.names = FALSE)
cat("\nPaired differences against gSeg on the same series (negative error,",
  "positive share: better than gSeg), with 95% intervals\n")
print(paired, row.names = FALSE)
