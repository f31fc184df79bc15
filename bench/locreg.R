# Local Frechet regression: error and time of wd_locreg() against the
# frechet package's LocDenReg(), with its default bandwidth (chosen by its
# own cross-validation) and with its best fixed bandwidth (the oracle among
# 9, chosen by the error against the truth, which no data-driven rule can
# see). Error: the mean, over 40 covariate values in [0.05, 0.95], of the
# W2 distance from the fit to the true conditional Frechet mean, integrated
# on 20,000 levels. Data: n objects, x_i ~ U(0, 1), each a sample of 100
# from N(mu_i, sigma_i^2) with mu_i = sin(2 pi x_i) + N(0, 0.2^2) and
# sigma_i = (1 + x_i) U(0.8, 1.2); the truth at x is N(sin(2 pi x),
# (1 + x)^2). LocDenReg() gets the same objects as quantile functions on
# its default grid of 201 levels (qin), and returns its fits there, read
# linearly between levels. At one bandwidth the two fits agree at those
# levels to about 1e-5; the linear reading of a smooth truth alone lowers
# the error by a few percent against the exact step functions, so
# wd_locreg()'s errors are shown both ways: exact (`_exact`) and read like
# frechet's (the fit at the 201 levels, linearly between them), which is the
# column to compare with frechet's. frechet runs when it is installed
# in the library `QUORVEL_BENCH_LIB` (default /tmp/benchlib; it needs a
# newer Matrix than R 4.2's, which goes there too, never into the site
# library).
# The last table times the leave-one-out loop of the bandwidth choice (the
# whole wd_locreg() call, 60 candidates) on one thread, the sequential path,
# and on more (forked processes, as wd_threads() says), in the same run,
# with the fits checked identical; QUORVEL_BENCH_THREADS lists the counts
# (default "1,2").
# Run from the repository root: Rscript bench/locreg.R [reps per size]
library(QUORVEL)
options(width = 120)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0) as.integer(args[1]) else 3
bench_lib <- Sys.getenv("QUORVEL_BENCH_LIB", "/tmp/benchlib")
has_frechet <- dir.exists(file.path(bench_lib, "frechet")) &&
  requireNamespace("frechet", lib.loc = c(bench_lib, .libPaths()),
    quietly = TRUE)
xout <- seq(0.05, 0.95, length.out = 40)
levels <- (seq_len(20000) - 0.5) / 20000
truth <- function(x) sin(2 * pi * x) + (1 + x) * qnorm(levels)

simulate <- function(n, seed) {
  set.seed(seed)
  x <- runif(n)
  mu <- sin(2 * pi * x) + rnorm(n, sd = 0.2)
  sigma <- (1 + x) * runif(n, 0.8, 1.2)
  samples <- lapply(seq_len(n), function(i) rnorm(100, mu[i], sigma[i]))
  data <- data.frame(id = seq_len(n), x = x)
  data$y <- wd_set(lapply(samples, wd_sample))
  data
}

qsup <- seq(0, 1, length.out = 201)
error_of_set <- function(s, exact = FALSE) {
  if (!exact) {
    inner <- qsup[-c(1, 201)]
    rows <- t(vapply(s, wd_quantile, numeric(199), probs = inner))
    return(error_of_rows(rows, inner))
  }
  mean(vapply(seq_along(xout), function(k) {
    sqrt(mean((wd_quantile(s[[k]], levels) - truth(xout[k]))^2))
  }, numeric(1)))
}
error_of_rows <- function(qout, qsup) {
  mean(vapply(seq_along(xout), function(k) {
    q <- approx(qsup, qout[k, ], xout = levels, rule = 2)$y
    sqrt(mean((q - truth(xout[k]))^2))
  }, numeric(1)))
}

rows <- list()
for (n in c(50, 100)) {
  for (rep in seq_len(reps)) {
    data <- simulate(n, 100 * n + rep)
    sd_x <- sqrt(mean((data$x - mean(data$x))^2))
    t_q <- system.time(fit <- wd_locreg(y ~ x, data))[["elapsed"]]
    fits <- predict(fit, data.frame(x = xout))
    e_q <- error_of_set(fits)
    e_exact <- error_of_set(fits, exact = TRUE)
    gauss <- wd_locreg(y ~ x, data, kernel = "gaussian")
    e_g <- error_of_set(predict(gauss, data.frame(x = xout)))
    fixed <- exp(seq(log(0.03), log(0.3), length.out = 9))
    oracle_q <- vapply(fixed, function(h) {
      f <- wd_locreg(y ~ x, data, kernel = "gaussian", bandwidth = h / sd_x)
      error_of_set(predict(f, data.frame(x = xout)))
    }, numeric(1))
    row <- data.frame(
      n = n, rep = rep, quorvel_cv_exact = signif(e_exact, 4),
      quorvel_cv = signif(e_q, 4),
      quorvel_kernel = fit$kernel,
      quorvel_h = signif(fit$bandwidths[[1]], 3), quorvel_sec = t_q,
      quorvel_gauss_cv = signif(e_g, 4),
      quorvel_gauss_h = signif(gauss$bandwidths[[1]], 3),
      quorvel_best_fixed = signif(min(oracle_q), 4),
      quorvel_best_h = signif(fixed[which.min(oracle_q)], 3)
    )
    if (has_frechet) {
      qin <- t(vapply(data$y, wd_quantile, numeric(201),
        probs = pmin(pmax(qsup, 1e-9), 1 - 1e-9)))
      set.seed(rep)
      t_f <- system.time(
        lf <- frechet::LocDenReg(
          xin = data$x, qin = qin, xout = xout, optns = list(qSup = qsup)
        )
      )[["elapsed"]]
      e_f <- error_of_rows(lf$qout, qsup)
      oracle_f <- vapply(fixed, function(h) {
        out <- frechet::LocDenReg(
          xin = data$x, qin = qin, xout = xout,
          optns = list(qSup = qsup, bwReg = h)
        )
        error_of_rows(out$qout, qsup)
      }, numeric(1))
      row$frechet_cv <- signif(e_f, 4)
      row$frechet_h <- signif(lf$optns$bwReg, 3)
      row$frechet_sec <- t_f
      row$frechet_best_fixed <- signif(min(oracle_f), 4)
      row$frechet_best_h <- signif(fixed[which.min(oracle_f)], 3)
      row$time_ratio <- signif(t_f / t_q, 3)
    }
    rows[[length(rows) + 1]] <- row
    print(row, row.names = FALSE)
  }
}
table <- do.call(rbind, rows)
cat("\nMean W2 error to the truth (lower is better) and seconds per fit\n")
print(table, row.names = FALSE)
if (!has_frechet) cat("frechet is not installed in", bench_lib, "\n")

cat("\nLeave-one-out loop: seconds per wd_locreg() call (median of 3) by",
  "thread count, and speed-up over one thread\n")
counts <- as.integer(strsplit(Sys.getenv("QUORVEL_BENCH_THREADS", "1,2"),
  ",")[[1]])
speed <- list()
for (n in c(100, 200, 400)) {
  data <- simulate(n, 7 * n)
  seconds <- numeric(length(counts))
  fits <- list()
  for (k in seq_along(counts)) {
    wd_threads(counts[k])
    seconds[k] <- median(replicate(3, system.time(
      fits[[k]] <- wd_locreg(y ~ x, data)
    )[["elapsed"]]))
  }
  same <- all(vapply(fits, function(f) identical(f$cv, fits[[1]]$cv),
    logical(1)))
  speed[[length(speed) + 1]] <- data.frame(
    n = n, threads = counts, seconds = signif(seconds, 3),
    speed_up = signif(seconds[1] / seconds, 3), identical_cv = same
  )
}
print(do.call(rbind, speed), row.names = FALSE)
