# Breakdown of the robust centres against the barycenter: the share of gross
# outliers each resists. A centre resists a contamination when moving the
# outliers a thousand times farther (from 1e3 to 1e6) leaves it where it was
# (its distance to the clean centre grows by a factor near 1, not near
# 1000). Forty clean objects (samples of 20 from N(0, 1)); a share eps of
# them replaced by samples of 20 from N(shift, 1), all at one far location
# ("cluster") or each at its own ("scattered", shift times U(0.5, 1.5) with a
# random sign). Five data sets per cell; the table shows the largest growth
# factor among them, and whether each centre resisted (factor below 2).
# Also times the medians against the barycenter.
# Run from the repository root: Rscript bench/median.R
library(QUORVEL)
options(width = 120)
n <- 40
clean_set <- function(seed) {
  set.seed(seed)
  wd_set(lapply(seq_len(n), function(i) wd_sample(rnorm(20))))
}
contaminate <- function(s, eps, shift, pattern, seed) {
  set.seed(seed + 1)
  k <- round(eps * n)
  if (k == 0) return(s)
  at <- if (pattern == "cluster") rep(shift, k) else
    shift * runif(k, 0.5, 1.5) * sample(c(-1, 1), k, replace = TRUE)
  s[seq_len(k)] <- wd_set(lapply(at, function(a) wd_sample(rnorm(20, a))))
  s
}
centres <- list(
  barycenter = function(s) mean(s),
  geometric = function(s) wd_median(s),
  quantile = function(s) wd_median(s, method = "quantile"),
  trimmed_25 = function(s) wd_trimmed_barycenter(s, trim = 0.25)
)
grid <- expand.grid(
  eps = c(0.1, 0.25, 0.4, 0.45, 0.5, 0.55),
  pattern = c("cluster", "scattered"), stringsAsFactors = FALSE
)
rows <- lapply(seq_len(nrow(grid)), function(r) {
  growth <- sapply(1:5, function(rep) {
    s <- clean_set(rep)
    vapply(centres, function(centre) {
      base <- centre(s)
      d <- vapply(c(1e3, 1e6), function(shift) {
        wd_distance(centre(contaminate(s, grid$eps[r], shift,
          grid$pattern[r], rep)), base)
      }, numeric(1))
      d[2] / max(d[1], 1e-300)
    }, numeric(1))
  })
  worst <- apply(growth, 1, max)
  data.frame(
    pattern = grid$pattern[r], eps = grid$eps[r],
    t(sprintf("%s%s", format(signif(worst, 3)), ifelse(worst < 2, " ok", "")))
  )
})
table <- do.call(rbind, rows)
names(table)[-(1:2)] <- names(centres)
cat("Growth of the distance to the clean centre when the outliers move",
  "from 1e3 to 1e6 (ok: resisted)\n")
print(table, row.names = FALSE)

# Breakdown share: the largest eps resisted in every data set and pattern.
resisted <- sapply(names(centres), function(name) {
  ok <- grepl("ok", table[[name]])
  eps <- sort(unique(table$eps))
  held <- vapply(eps, function(e) all(ok[table$eps == e]), logical(1))
  if (!any(held)) 0 else max(eps[cumsum(!held) == 0])
})
cat("\nLargest share of gross outliers resisted (of the shares tried):\n")
print(resisted)

# Cost: medians against the barycenter, 200 objects of 50 points.
set.seed(9)
big <- wd_set(lapply(1:200, function(i) wd_sample(rnorm(50, i %% 5))))
time <- function(f) median(vapply(1:5, function(k) {
  system.time(f(big))[["elapsed"]]
}, 1))
cat("\nTime for 200 objects of 50 points",
  "(seconds, and ratio to the barycenter)\n")
timings <- vapply(centres, time, numeric(1))
print(data.frame(seconds = signif(timings, 3),
  ratio = signif(timings / max(timings[["barycenter"]], 1e-6), 3)))
m <- wd_median(big)
cat(sprintf("Weiszfeld iterations: %d, converged: %s\n",
  attr(m, "convergence")$iterations, attr(m, "convergence")$converged))
