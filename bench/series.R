# Series of distributions, in one run:
# 1. Forecasts and AR coefficients of wd_ar() (plain and with the
#    split-sample lag 0) against a grid estimator in the manner of Zhang,
#    Kokoszka and Petersen (2022) (quantiles at 100 probabilities from the
#    samples, centred at their mean, one scalar Yule-Walker coefficient,
#    the forecast rearranged by isotonic regression) and against
#    persistence (tomorrow like today): bias of the coefficient, mean W2
#    distance of the one-step forecast to the true distribution, times.
# 2. Standard errors of an AR(2) with complex roots: coverage of 95% Wald
#    intervals from the errors of wd_ar() and from the scalar formula
#    sigma^2 Gamma^-1 / n, for nearly scalar and for two-component
#    innovations.
# 3. Rejection rates of wd_cpd()'s p-values under no change (independent
#    and dependent series), with binomial 95% intervals.
# 4. Change-point accuracy against gSeg's generalized edge-count scan on
#    the same distance matrix (a 5-MST of the W2 distances): mean absolute
#    error of the estimated change, share within 5 steps, detection rate,
#    for the energy statistic (the default), the Frechet and the rank
#    statistics, with paired differences against gSeg, and gSeg's
#    analytic and permutation p-values under no change.
# 5. Times: wd_cpd() on 2,000 distributions (4 threads, and 1), and
#    against gSeg.
# Replications: QUORVEL_BENCH_REPS (default 200). Run from the repository
# root: Rscript bench/series.R
library(QUORVEL)
stopifnot(requireNamespace("monotone"), requireNamespace("gSeg"))
reps <- as.integer(Sys.getenv("QUORVEL_BENCH_REPS", "200"))
wd_threads(2)
set.seed(20240101)

rate_row <- function(label, hits, n) {
  ci <- stats::binom.test(hits, n)$conf.int
  data.frame(
    case = label, rate = round(hits / n, 3),
    interval = sprintf("[%.3f, %.3f]", ci[1], ci[2]), n = n
  )
}

# The true distribution N(mu, sd^2) as 4000 equal-mass steps at the
# quantiles of the steps' middles (W2 to the normal below 1e-3).
truth_steps <- function(mu, sd) {
  p <- (seq_len(4000) - 0.5) / 4000
  wd_quantile_table(seq_len(4000) / 4000, mu + sd * stats::qnorm(p))
}

# ---- 1. Forecasts and coefficients ---------------------------------------
# V_t = x_t + y_t z(u): x and y AR(1) with phi = 0.6, so Q_t is the normal
# N(x_t, (1 + y_t)^2); each day is a sample of `size` from it.
war_series <- function(n, size, phi = 0.6) {
  x <- as.numeric(stats::arima.sim(list(ar = phi), n + 1))
  y <- as.numeric(stats::arima.sim(list(ar = phi), n + 1, sd = 0.1))
  scale <- pmax(1 + y, 0.05)
  list(
    set = wd_set(lapply(seq_len(n), function(t) {
      wd_sample(stats::rnorm(size, x[t], scale[t]))
    })),
    samples = NULL, truth = truth_steps(x[n + 1], scale[n + 1])
  )
}

grid_probs <- (seq_len(100) - 0.5) / 100

# The grid estimator, from the samples behind the set.
grid_fit <- function(s) {
  q <- vapply(s, function(d) {
    obs <- rep(d$x, round(diff(c(0, d$cdf)) * nobs(d)))
    stats::quantile(obs, grid_probs, type = 7, names = FALSE)
  }, numeric(100))
  center <- rowMeans(q)
  v <- q - center
  n <- ncol(v)
  phi <- sum(v[, -1] * v[, -n]) / sum(v * v)
  forecast <- monotone::monotone(center + phi * v[, n])
  list(phi = phi, forecast = wd_quantile_table(seq_len(100) / 100, forecast))
}

forecast_table <- NULL
for (size in c(10, 30, 200)) {
  rows <- replicate(reps, {
    sim <- war_series(100, size)
    t_plain <- system.time({
      plain <- wd_ar(sim$set, order = 1)
      f_plain <- predict(plain, level = NULL)$mean[[1]]
    })[["elapsed"]]
    t_split <- system.time({
      split <- wd_ar(sim$set, order = 1, correct = TRUE)
      f_split <- predict(split, level = NULL)$mean[[1]]
    })[["elapsed"]]
    t_grid <- system.time(grid <- grid_fit(sim$set))[["elapsed"]]
    c(
      phi_plain = coef(plain)[[1]], phi_split = coef(split)[[1]],
      phi_grid = grid$phi,
      err_plain = wd_distance(f_plain, sim$truth),
      err_split = wd_distance(f_split, sim$truth),
      err_grid = wd_distance(grid$forecast, sim$truth),
      err_last = wd_distance(sim$set[[100]], sim$truth),
      t_plain = t_plain, t_split = t_split, t_grid = t_grid
    )
  })
  m <- rowMeans(rows)
  se <- apply(rows, 1, stats::sd) / sqrt(reps)
  forecast_table <- rbind(forecast_table, data.frame(
    size = size,
    method = c("wd_ar exact", "wd_ar exact, split lag 0", "grid (WARp-style)",
      "persistence"),
    phi_bias = round(c(m[c("phi_plain", "phi_split", "phi_grid")] - 0.6, NA),
      3),
    phi_se = round(c(se[c("phi_plain", "phi_split", "phi_grid")], NA), 3),
    w2_error = round(m[c("err_plain", "err_split", "err_grid", "err_last")],
      4),
    w2_se = round(se[c("err_plain", "err_split", "err_grid", "err_last")], 4),
    vs_grid = round(m[c("err_plain", "err_split", "err_grid", "err_last")] /
      m[["err_grid"]], 4),
    ms = round(1000 * c(m[c("t_plain", "t_split", "t_grid")], NA), 1),
    row.names = NULL
  ))
}
cat("1. One-step forecasts of a WAR(1) (phi = 0.6, n = 100),", reps,
  "series per size\n")
print(forecast_table, row.names = FALSE)

# ---- 2. Standard errors with complex roots -------------------------------
phi2 <- c(1, -0.5)
u <- c(0.1, 0.3, 0.5, 0.7, 0.9, 1)
z <- stats::qnorm(c(0.05, 0.2, 0.4, 0.6, 0.8, 0.95))
# `shape` scales the second component b_t z(u) of V_t = a_t + b_t z(u):
# at 0.05 the innovations are nearly scalar, at 1 they have two components
# of equal size, and the scalar formula's errors are too wide by about the
# root of two. The base quantile function 5 z(u) keeps Q_t increasing.
coverage <- function(shape) replicate(reps, {
  a <- stats::arima.sim(list(ar = phi2), 200)
  b <- stats::arima.sim(list(ar = phi2), 200) * shape
  s <- wd_set(lapply(seq_along(a), function(t) {
    wd_distribution(a[t] + pmax(5 + b[t], 0.1) * z, u)
  }))
  fit <- wd_ar(s, order = 2)
  scalar <- sqrt(diag(fit$sigma2 * solve(stats::toeplitz(fit$gamma[1:2]))) /
    200)
  c(abs(coef(fit) - phi2) <= 1.96 * fit$se, abs(coef(fit) - phi2) <=
    1.96 * scalar)
})
cat("\n2. Coverage of 95% intervals, AR(2) phi = (1, -0.5), roots 1 +/- i,",
  "n = 200\n")
for (shape in c(0.05, 1)) {
  cover <- coverage(shape)
  print(cbind(innovations = if (shape < 1) "nearly scalar" else
    "two components", rbind(
    rate_row("wd_ar, phi1", sum(cover[1, ]), reps),
    rate_row("wd_ar, phi2", sum(cover[2, ]), reps),
    rate_row("scalar formula, phi1", sum(cover[3, ]), reps),
    rate_row("scalar formula, phi2", sum(cover[4, ]), reps)
  )), row.names = FALSE)
}

# ---- 3. Calibration under no change --------------------------------------
null_series <- function(m, dependent) {
  loc <- if (dependent) {
    0.5 * as.numeric(stats::arima.sim(list(ar = 0.5), m))
  } else {
    stats::rnorm(m, 0, 0.5)
  }
  spread <- exp(stats::rnorm(m, 0, 0.2))
  wd_set(lapply(seq_len(m), function(t) {
    wd_sample(stats::rnorm(20, loc[t], spread[t]))
  }))
}
first_p <- function(s, ...) wd_cpd(s, ...)$tests$p.value[1]
calibration <- NULL
for (m in c(30, 60, 200)) {
  for (dependent in c(FALSE, TRUE)) {
    cases <- if (!dependent) {
      list(
        "energy, permutation" = list(),
        "frechet, permutation" = list(statistic = "frechet"),
        "frechet, limit" = list(statistic = "frechet", p.value = "limit"),
        "mean, permutation" = list(statistic = "mean"),
        "rank, permutation" = list(statistic = "rank"),
        "rank, limit" = list(statistic = "rank", p.value = "limit")
      )
    } else {
      list(
        "energy, permutation" = list(),
        "energy, block" = list(p.value = "block"),
        "frechet, permutation" = list(statistic = "frechet"),
        "frechet, block" = list(statistic = "frechet", p.value = "block"),
        "mean, permutation" = list(statistic = "mean"),
        "mean, block" = list(statistic = "mean", p.value = "block"),
        "rank, block" = list(statistic = "rank", p.value = "block")
      )
    }
    ps <- replicate(reps, {
      s <- null_series(m, dependent)
      vapply(cases, function(args) do.call(first_p, c(list(s,
        min.size = ceiling(0.1 * m)), args)), numeric(1))
    })
    for (k in seq_along(cases)) {
      calibration <- rbind(calibration, cbind(
        series = sprintf("m = %d, %s", m, if (dependent) "AR(1) 0.5" else
          "independent"),
        rate_row(names(cases)[k], sum(ps[k, ] < 0.05), reps)
      ))
    }
  }
}
cat("\n3. Rejection rate at the 5% level under no change (min.size 10%),",
  "20 observations per distribution\n")
print(calibration, row.names = FALSE)

# ---- 4. Change-point accuracy against gSeg -------------------------------
kinds <- list(
  location = function(t, tau) stats::rnorm(25, if (t > tau) 0.5 else 0),
  scale = function(t, tau) stats::rnorm(25, 0, if (t > tau) 1.4 else 1),
  spread = function(t, tau) stats::rnorm(25, stats::rnorm(1, 0,
    if (t > tau) 0.8 else 0.2))
)
accuracy <- NULL
paired <- NULL
n <- 100
for (kind in names(kinds)) {
  res <- replicate(reps, {
    tau <- sample(20:80, 1)
    s <- wd_set(lapply(seq_len(n), function(t) wd_sample(kinds[[kind]](t,
      tau))))
    d <- as.matrix(wd_distmat(s))
    t_wd <- system.time(cp <- wd_cpd(s, min.size = 5))[["elapsed"]]
    t_old <- system.time(old <- wd_cpd(s, min.size = 5,
      statistic = "frechet"))[["elapsed"]]
    t_limit <- system.time(wd_cpd(s, min.size = 5, statistic = "frechet",
      p.value = "limit"))[["elapsed"]]
    ranked <- wd_cpd(s, min.size = 5, statistic = "rank")
    t_g <- system.time(utils::capture.output({
      e <- gSeg::gseg_kmst(dissimilarity = d, k = 5)
      g <- gSeg::gseg1(n, e, statistics = "g")
    }))[["elapsed"]]
    utils::capture.output(g_perm <- gSeg::gseg1(n, e, statistics = "g",
      pval.perm = TRUE, B = 199))
    c(
      wd = cp$tests$change[1] - tau, wd_p = cp$tests$p.value[1],
      old = old$tests$change[1] - tau, old_p = old$tests$p.value[1],
      rank = ranked$tests$change[1] - tau, rank_p = ranked$tests$p.value[1],
      g = g$scanZ$generalized$tauhat - tau, g_p = g$pval.appr$generalized,
      g_perm_p = g_perm$pval.perm$generalized$pval,
      t_wd = t_wd, t_old = t_old, t_limit = t_limit, t_g = t_g
    )
  })
  rows <- c("wd", "old", "rank", "g")
  err <- abs(res[rows, , drop = FALSE])
  accuracy <- rbind(accuracy, data.frame(
    change = kind,
    method = c("wd_cpd (energy, default)", "wd_cpd (frechet)",
      "wd_cpd (rank)", "gSeg generalized"),
    mae = round(rowMeans(err), 2),
    mae_se = round(apply(err, 1, stats::sd) / sqrt(reps), 2),
    within5 = round(rowMeans(err <= 5), 3),
    detected = round(c(mean(res["wd_p", ] < 0.05), mean(res["old_p", ] < 0.05),
      mean(res["rank_p", ] < 0.05), mean(res["g_p", ] < 0.05)), 3),
    detected_perm = round(c(NA, NA, NA, mean(res["g_perm_p", ] < 0.05)), 3),
    ms = round(1000 * c(mean(res["t_wd", ]), mean(res["t_old", ]), NA,
      mean(res["t_g", ])), 1),
    ms_limit = round(1000 * c(NA, mean(res["t_limit", ]), NA, NA), 1),
    row.names = NULL
  ))
  # The same series for every method, so the differences are paired.
  for (r in c("wd", "old")) {
    diff_abs <- err[r, ] - err["g", ]
    diff_in5 <- (err[r, ] <= 5) - (err["g", ] <= 5)
    paired <- rbind(paired, data.frame(
      change = kind, method = if (r == "wd") "energy - gSeg" else
        "frechet - gSeg",
      mae_diff = round(mean(diff_abs), 3),
      interval = sprintf("[%.3f, %.3f]",
        mean(diff_abs) - 1.96 * stats::sd(diff_abs) / sqrt(reps),
        mean(diff_abs) + 1.96 * stats::sd(diff_abs) / sqrt(reps)),
      within5_diff = round(mean(diff_in5), 3),
      interval5 = sprintf("[%.3f, %.3f]",
        mean(diff_in5) - 1.96 * stats::sd(diff_in5) / sqrt(reps),
        mean(diff_in5) + 1.96 * stats::sd(diff_in5) / sqrt(reps))
    ))
  }
}
cat("\n4. One change at a random time in 20..80 of 100 distributions",
  "(samples of 25),", reps, "series per kind; wd_cpd with 199",
  "permutations (ms) or the limit (ms_limit), gSeg with its analytic",
  "p-value\n")
print(accuracy, row.names = FALSE)
cat("\nPaired differences on the same series (negative: closer than gSeg),",
  "with 95% intervals\n")
print(paired, row.names = FALSE)

# gSeg's two p-values under no change, in the same setting (the objects
# of the spread kind before its change), beside the energy statistic's:
# a detection rate means little if the p-value behind it is liberal.
null_p <- replicate(reps, {
  s <- wd_set(lapply(seq_len(n), function(t) {
    wd_sample(stats::rnorm(25, stats::rnorm(1, 0, 0.2)))
  }))
  d <- as.matrix(wd_distmat(s))
  utils::capture.output({
    e <- gSeg::gseg_kmst(dissimilarity = d, k = 5)
    g <- gSeg::gseg1(n, e, statistics = "g", pval.perm = TRUE, B = 199)
  })
  c(energy = wd_cpd(s, min.size = 5)$tests$p.value[1],
    analytic = g$pval.appr$generalized,
    permutation = g$pval.perm$generalized$pval)
})
cat("\nRejection rates at the 5% level under no change, 100 distributions,",
  reps, "series\n")
print(rbind(
  rate_row("wd_cpd (energy), permutation", sum(null_p["energy", ] < 0.05),
    reps),
  rate_row("gSeg generalized, analytic", sum(null_p["analytic", ] < 0.05),
    reps),
  rate_row("gSeg generalized, permutation",
    sum(null_p["permutation", ] < 0.05), reps)
), row.names = FALSE)

# ---- 5. Times on 2,000 distributions -------------------------------------
mu <- rep(c(0, 0.5, 0, 0.3), each = 500)
big <- wd_set(lapply(mu, function(m) wd_sample(stats::rnorm(24, m))))
wd_threads(4)
times <- c(
  energy_permutation = system.time(a <- wd_cpd(big))[["elapsed"]],
  frechet_permutation = system.time(wd_cpd(big,
    statistic = "frechet"))[["elapsed"]],
  frechet_limit = system.time(wd_cpd(big, statistic = "frechet",
    p.value = "limit"))[["elapsed"]],
  optimal = system.time(o <- wd_cpd(big, method = "optimal"))[["elapsed"]]
)
d <- as.matrix(wd_distmat(big))
times[["gSeg one change"]] <- system.time(utils::capture.output({
  e <- gSeg::gseg_kmst(dissimilarity = d, k = 5)
  gSeg::gseg1(2000, e, statistics = "g")
}))[["elapsed"]]
cat("\n5. Seconds on 2,000 distributions (changes at 500, 1000, 1500;",
  wd_threads(), "threads)\n")
print(round(times, 2))
cat("changes found, binary:", a$changes, "; optimal:", o$changes, "\n")
wd_threads(1)
cat("energy_permutation on 1 thread:", round(system.time(wd_cpd(big))[[
  "elapsed"]], 2), "s\n")
