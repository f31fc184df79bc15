# How well histograms give distances: squared 2-Wasserstein distances
# between pairs of samples from their midpoint reading and from their
# uniform-within-bin reading (the default of wd_histogram()), against the
# distance between the raw samples, for 10 to 100 equal bins over the pair's
# common range. Pairs: nearby (a shift of 0.05 sd), a change of scale (sd
# 1.1), and far apart. Run from the repository root:
# Rscript bench/histograms.R
library(QUORVEL)

set.seed(2024)
n <- 1e5
base <- rnorm(n)
pairs <- list(
  nearby = list(base, rnorm(n, 0.05)),
  scale = list(base, rnorm(n, 0, 1.1)),
  far = list(base, rnorm(n, 3, 2))
)

rows <- list()
for (pair in names(pairs)) {
  a <- pairs[[pair]][[1]]
  b <- pairs[[pair]][[2]]
  raw <- wd_sq(wd_sample(a), wd_sample(b))
  for (bins in c(10, 20, 50, 100)) {
    breaks <- seq(min(a, b), max(a, b), length.out = bins + 1)
    count <- function(x) {
      tabulate(findInterval(x, breaks, all.inside = TRUE), bins)
    }
    reading <- function(how) {
      list(
        wd_histogram(breaks, count(a), reading = how),
        wd_histogram(breaks, count(b), reading = how)
      )
    }
    mid <- reading("midpoint")
    uni <- reading("uniform")
    rows[[length(rows) + 1]] <- data.frame(
      pair = pair, bins = bins, raw = raw,
      midpoint = wd_sq(mid[[1]], mid[[2]]),
      uniform = wd_sq(uni[[1]], uni[[2]]),
      steps = length(uni[[1]]$x),
      bound = uni[[1]]$bound + uni[[2]]$bound
    )
  }
}
out <- do.call(rbind, rows)
out$midpoint_ratio <- out$midpoint / out$raw
out$uniform_ratio <- out$uniform / out$raw
print(format(out, digits = 4), row.names = FALSE)

# The sub-steps themselves: the uniform reading with the default number of
# sub-steps against the same reading held to a tenth of its bound (ten times
# the sub-steps), to show the rule leaves the distances unchanged.
breaks <- seq(-4.5, 4.5, length.out = 11)
ha <- diff(pnorm(breaks))
hb <- diff(pnorm(breaks, 0.05))
default <- wd_sq(wd_histogram(breaks, ha), wd_histogram(breaks, hb))
m <- length(wd_histogram(breaks, ha)$x) / 10
fine <- wd_sq(
  wd_histogram(breaks, ha, steps = 10 * m),
  wd_histogram(breaks, hb, steps = 10 * m)
)
cat(sprintf(
  paste(
    "10 bins, nearby pair: %d sub-steps a bin give %.7g,",
    "%d give %.7g (ratio %.6f)\n"
  ),
  m, default, 10 * m, fine, default / fine
))
