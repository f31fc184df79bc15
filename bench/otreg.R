# The transport-map regression's objective, exact against fits on a grid of
# levels: wd_otreg() pools the merged cells of all pairs and runs one
# weighted isotonic regression, which attains the least-squares objective
# sum_i W2^2(Y_i, T # X_i) exactly; a grid version evaluates both quantile
# functions at K levels, fits the isotonic regression there, and (its map
# interpolated linearly between its knots, as wd_otreg() does) is scored by
# the same exact objective. The table shows the grid fits' excess objective
# in percent and the times. Pairs: X_i a sample of 30 to 60 from
# N(mu_i, 1), Y_i its image by T(x) = exp(x / 2) plus noise.
# Then the smoothed map out of sample and its time (see below).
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

# Out of sample: the smoothed map (bandwidth by cross-validation) against
# the exact map and a grid fit on 100 levels. Pairs: X_i a sample of 30 to
# 60 from N(mu_i, 1), mu_i evenly spread over [-1, 1]; Y_i the image of X_i
# by a map T, less 5 points, plus N(0, 0.25^2) noise. The error is the mean
# exact W2^2 from the true push forward T # X of 200 new predictors (drawn
# as the training ones) to the fitted one, so the response noise is not in
# it; the table gives it per map, number of pairs and seed, with the
# smoothed and the grid fit's error as ratios to the exact map's, and the
# times (the smoothed fit's includes its cross-validation).
maps <- list(
  exp = function(x) exp(x / 2),
  wave = function(x) x + 0.4 * sin(2 * x),
  kink = function(x) pmax(x, 0) * 2
)
simulate_pairs <- function(n, map, seed, noise = 0.25) {
  set.seed(seed)
  data <- data.frame(id = seq_len(n))
  mu <- seq(-1, 1, length.out = n)
  x <- lapply(mu, function(m) rnorm(sample(30:60, 1), m))
  data$x <- wd_set(lapply(x, wd_sample))
  data$y <- wd_set(lapply(x, function(v) {
    kept <- sample(v, length(v) - 5)
    wd_sample(map(kept) + rnorm(length(kept), sd = noise))
  }))
  data
}
new_predictors <- function(seed, m = 200) {
  set.seed(seed + 1000)
  wd_set(lapply(runif(m, -1, 1), function(mu) {
    wd_sample(rnorm(sample(30:60, 1), mu))
  }))
}
true_error <- function(fitted_set, new, map) {
  mean(vapply(seq_along(new), function(i) {
    truth <- wd_distribution(map(new[[i]]$x), new[[i]]$cdf)
    wd_sq(truth, fitted_set[[i]])
  }, numeric(1)))
}
out <- list()
for (name in names(maps)) {
  for (n in c(20, 100)) {
    for (seed in 1:5) {
      data <- simulate_pairs(n, maps[[name]], seed)
      new <- new_predictors(seed)
      t_exact <- system.time(exact <- wd_otreg(y ~ x, data))[["elapsed"]]
      t_smooth <- system.time(
        smoothed <- wd_otreg(y ~ x, data, smooth = TRUE)
      )[["elapsed"]]
      t_grid <- system.time(g <- grid_fit(data, 100))[["elapsed"]]
      e_exact <- true_error(predict(exact, new), new, maps[[name]])
      e_smooth <- true_error(predict(smoothed, new), new, maps[[name]])
      grid_set <- wd_set(lapply(new, push, knots = g$knots, values = g$values))
      e_grid <- true_error(grid_set, new, maps[[name]])
      out[[length(out) + 1]] <- data.frame(
        map = name, pairs = n, seed = seed,
        exact = signif(e_exact, 4), smooth_ratio = round(e_smooth / e_exact, 3),
        grid_ratio = round(e_grid / e_exact, 3),
        bandwidth = signif(smoothed$bandwidth, 3),
        cv_ratio = round(min(smoothed$bandwidth_cv$cv) / smoothed$cv_exact, 3),
        exact_sec = t_exact, smooth_sec = t_smooth, grid_sec = t_grid
      )
    }
  }
}
out <- do.call(rbind, out)
print(out, row.names = FALSE)
cat("\nGeometric mean ratios to the exact map's out-of-sample error:\n")
print(aggregate(
  cbind(smooth_ratio, grid_ratio) ~ map + pairs, out,
  function(r) round(exp(mean(log(r))), 3)
), row.names = FALSE)

# Time at larger sizes: the cross-validation evaluates the smoothed map at
# every left-out support point for each of 17 candidates, at a cost of the
# points times the rises of the map within 9 bandwidths of each.
cat("\nTime (seconds) of the exact and the smoothed fit, map exp:\n")
sizes <- lapply(c(300, 1000), function(n) {
  data <- simulate_pairs(n, maps$exp, 1)
  t_exact <- system.time(exact <- wd_otreg(y ~ x, data))[["elapsed"]]
  t_smooth <- system.time(wd_otreg(y ~ x, data, smooth = TRUE))[["elapsed"]]
  data.frame(
    pairs = n, knots = length(exact$knots), exact_sec = t_exact,
    smooth_sec = t_smooth, ratio = round(t_smooth / t_exact, 1)
  )
})
print(do.call(rbind, sizes), row.names = FALSE)
