# Coverage and width of the confidence bands of predict(fit, newdata,
# interval = "band"): the share of simulated data sets whose band holds the
# true conditional quantile function at every level, with its 95% binomial
# interval, and the mean width of the band (the integral of upper minus
# lower end). The target is the nominal 95%, within 2 points at n >= 50.
#
# Model: every object is a quantile function on ten equal steps,
# Q_i = mu_i + sigma_i z (z the normal scores), with mu_i = 1 + 2 x_i + N(0,
# 0.3^2) and sigma_i = 1 + x_i + U(-0.2, 0.2), x_i ~ U(0, 1): the
# conditional Frechet mean (1 + 2x) + (1 + x) z is linear in x, so the global
# model holds and a local-linear fit has no smoothing bias.
# Run from the repository root: Rscript bench/bands.R [reps] [local reps]
# (by default 1000 data sets per global row and 300 per local row, whose
# every fit chooses its bandwidth by cross-validation).
library(QUORVEL)
options(width = 120)
args <- commandArgs(trailingOnly = TRUE)
reps_global <- if (length(args) > 0) as.integer(args[1]) else 1000
reps_local <- if (length(args) > 1) as.integer(args[2]) else 300
z <- qnorm((1:10 - 0.5) / 10)
mid <- (1:10 - 0.5) / 10
targets <- data.frame(x = c(0.5, 0.9))

simulate <- function(n) {
  x <- runif(n)
  mu <- 1 + 2 * x + rnorm(n, sd = 0.3)
  sigma <- 1 + x + runif(n, -0.2, 0.2)
  data <- data.frame(id = seq_len(n), x = x)
  data$y <- wd_set(lapply(seq_len(n), function(i) {
    wd_distribution(mu[i] + sigma[i] * z, (1:10) / 10)
  }))
  data
}

truth <- lapply(targets$x, function(x0) (1 + 2 * x0) + (1 + x0) * z)

# For one band, per target: covered (all ten levels), width.
judge <- function(band) {
  vapply(seq_along(truth), function(k) {
    lo <- wd_quantile(band$lower[[k]], mid)
    up <- wd_quantile(band$upper[[k]], mid)
    c(all(lo <= truth[[k]] & truth[[k]] <= up), mean(up - lo))
  }, numeric(2))
}

run <- function(n, method, local, nboot = 300) {
  reps <- if (local) reps_local else reps_global
  set.seed(1000 + n)
  started <- proc.time()[["elapsed"]]
  out <- replicate(reps, {
    data <- simulate(n)
    fit <- if (local) wd_locreg(y ~ x, data) else wd_freg(y ~ x, data)
    judge(wd_band(fit, targets, method = method, nboot = nboot))
  }, simplify = "array")
  seconds <- proc.time()[["elapsed"]] - started
  do.call(rbind, lapply(seq_along(truth), function(k) {
    hits <- sum(out[1, k, ])
    ci <- binom.test(hits, reps)$conf.int
    data.frame(
      fit = if (local) "local" else "global", method = method, n = n,
      reps = reps,
      x0 = targets$x[k], coverage = round(100 * hits / reps, 1),
      ci = sprintf("[%.1f, %.1f]", 100 * ci[1], 100 * ci[2]),
      width = signif(mean(out[2, k, ]), 3),
      sec_per_fit = signif(seconds / reps, 3)
    )
  }))
}

cat(sprintf(
  "Simultaneous 95%% bands, %d data sets per global row, %d per local row\n\n",
  reps_global, reps_local
))
rows <- list()
for (n in c(20, 50, 100)) {
  rows[[length(rows) + 1]] <- run(n, "pld", FALSE)
  rows[[length(rows) + 1]] <- run(n, "bootstrap", FALSE)
}
for (n in c(50, 100)) rows[[length(rows) + 1]] <- run(n, "bootstrap", TRUE)
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
