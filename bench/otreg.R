# The transport-map regression's objective, exact against fits on a grid of
# levels: wd_otreg() pools the merged cells of all pairs and runs one
# weighted isotonic regression, which attains the least-squares objective
# sum_i W2^2(Y_i, T # X_i) exactly; a grid version evaluates both quantile
# functions at K levels, fits the isotonic regression there, and (its map
# interpolated linearly between its knots, as wd_otreg() does) is scored by
# the same exact objective. The table shows the grid fits' excess objective
# in percent and the times. Pairs: X_i a sample of 30 to 60 from
# N(mu_i, 1), Y_i its image by T(x) = exp(x / 2) plus noise.
# Run from the repository root: Rscript bench/otreg.R
library(QUORVEL)
options(width = 120)
stopifnot(requireNamespace("monotone"))
make_pairs <- function(n, seed) {
  set.seed(seed)
  data <- data.frame(id = seq_len(n))
  x <- lapply(seq_len(n), function(i) rnorm(sample(30:60, 1), i / n))
  data$x <- wd_set(lapply(x, wd_sample))
  data$y <- wd_set(lapply(x, function(v) {
    kept <- sample(v, length(v) - 5)
    wd_sample(exp(kept / 2) + rnorm(length(kept), sd = 0.1))
  }))
  data
}
push <- function(knots, values, d) {
  v <- approx(knots, values, xout = d$x, rule = 2, ties = "ordered")$y
  wd_distribution(cummax(v), d$cdf)
}
grid_fit <- function(data, k) {
  t <- (seq_len(k) - 0.5) / k
  a <- unlist(lapply(data$x, wd_quantile, probs = t))
  b <- unlist(lapply(data$y, wd_quantile, probs = t))
  o <- order(a)
  fit <- monotone::monotone(b[o])
  keep <- !duplicated(a[o], fromLast = TRUE)
  list(knots = a[o][keep], values = fit[keep])
}
objective <- function(data, knots, values) {
  mean(vapply(seq_len(nrow(data)), function(i) {
    wd_sq(data$y[[i]], push(knots, values, data$x[[i]]))
  }, numeric(1)))
}
rows <- list()
for (n in c(20, 100)) {
  for (seed in 1:3) {
    data <- make_pairs(n, seed)
    t_exact <- system.time(fit <- wd_otreg(y ~ x, data))[["elapsed"]]
    check <- objective(data, fit$knots, fit$map)
    stopifnot(abs(check - fit$rss) <= 1e-12 * fit$rss)
    for (k in c(50, 100, 1000)) {
      t_grid <- system.time(g <- grid_fit(data, k))[["elapsed"]]
      rows[[length(rows) + 1]] <- data.frame(
        pairs = n, seed = seed, grid = k,
        exact = signif(fit$rss, 5),
        grid_objective = signif(objective(data, g$knots, g$values), 5),
        excess_pct = round(100 * (objective(data, g$knots, g$values) /
          fit$rss - 1), 2),
        exact_sec = t_exact, grid_sec = t_grid,
        r2_identity = round(fit$r.squared, 4)
      )
    }
  }
}
print(do.call(rbind, rows), row.names = FALSE)
