# Coverage and width of the confidence bands of predict(fit, newdata,
# interval = "band"): the share of simulated data sets whose band holds the
# true conditional quantile function at every level, with its 95% binomial
# interval, and the mean width of the band (the integral of upper minus
# lower end). The target is the nominal 95%, within 2 points at n >= 50.
#
# Model: every object is a quantile function on ten equal steps,
# Q_i = mu_i + sigma_i z (z the normal scores), with mu_i = m(x_i) + N(0,
# 0.3^2) and sigma_i = 1 + x_i + U(-0.2, 0.2), x_i ~ U(0, 1): the
# conditional Frechet mean is m(x) + (1 + x) z. Global fits: m(x) = 1 + 2x,
# where the global model holds, at x = 0.5 and 0.9, on the same data sets:
# the band of Petersen, Liu and Divani as published ("no df correction"),
# the default with each draw divided by sqrt(chi^2_nu / nu), the wild band
# and the resampling band (BENCH_NBOOT draws or resamples a band, default
# 300; wd_band() takes 1,000 resamples by default). Local fits, each
# choosing its kernel and bandwidth by cross-validation, at x = 0.5 and at
# the edge, x = 0.9:
#   linear     m(x) = 1 + 2x (no smoothing bias),
#   quadratic  m(x) = 1 + 4 (x - 0.5)^2,
#   sine       m(x) = 1 + sin(2 pi x);
# for each, on the same data sets and fits, the band of resampled objects
# ("bootstrap"), the wild band around the fit (bias = "none") and the
# default, the wild band with the bias corrected; and that default band
# again on the same data sets with the kernel and bandwidth fixed (the
# "fixed" row, see run_local()). `coverage` is the
# coverage of the conditional mean itself; `target` that of the local-linear
# target at the fit's kernel and bandwidth, the projection of sum_i l_i(x)
# E(Q_i | x_i) (here sum_i l_i(x) m(x_i) + (1 + x) z), which is what the
# first two claim to cover and which differs from the mean by the smoothing
# bias. `ms` is the mean time of one band (both targets) in milliseconds.
#
# Every data set has its own seed (from the cell and its number), and the
# data sets are dealt among forked processes: the table is the same for any
# number of processes. With 300 data sets a row the binomial standard error
# is 1.3 points at 95%, too coarse for a 2-point target: use 1,000 or more.
# Run from the repository root:
#   Rscript bench/bands.R [global reps] [local reps] [sizes] [functions]
#     [seed shift] [processes]
# (by default 1000 data sets per global row and 1000 per local row, sizes
# "50,100,200", functions "linear,quadratic,sine", seed shift 0 and 2
# processes; 0 global reps skips the global rows).
library(QUORVEL)
options(width = 150, QUORVEL.threads = 1L)
args <- commandArgs(trailingOnly = TRUE)
reps_global <- if (length(args) > 0) as.integer(args[1]) else 1000
reps_local <- if (length(args) > 1) as.integer(args[2]) else 1000
sizes <- if (length(args) > 2) {
  as.integer(strsplit(args[3], ",")[[1]])
} else {
  c(50, 100, 200)
}
functions <- if (length(args) > 3) {
  strsplit(args[4], ",")[[1]]
} else {
  c("linear", "quadratic", "sine")
}
# A fifth argument moves the seeds, for a second independent run.
seed_shift <- if (length(args) > 4) as.integer(args[5]) else 0L
processes <- if (length(args) > 5) as.integer(args[6]) else 2L
nboot <- as.integer(Sys.getenv("BENCH_NBOOT", "300"))
means <- list(
  linear = function(x) 1 + 2 * x,
  quadratic = function(x) 1 + 4 * (x - 0.5)^2,
  sine = function(x) 1 + sin(2 * pi * x)
)
z <- qnorm((1:10 - 0.5) / 10)
mid <- (1:10 - 0.5) / 10
targets <- data.frame(x = c(0.5, 0.9))
local_weights <- get("local_weights", asNamespace("QUORVEL"))
local_targets <- get("local_targets", asNamespace("QUORVEL"))

simulate <- function(n, m) {
  x <- runif(n)
  mu <- m(x) + rnorm(n, sd = 0.3)
  sigma <- 1 + x + runif(n, -0.2, 0.2)
  data <- data.frame(id = seq_len(n), x = x)
  data$y <- wd_set(lapply(seq_len(n), function(i) {
    wd_distribution(mu[i] + sigma[i] * z, (1:10) / 10)
  }))
  data
}

# The seed of data set `r` of a cell: distinct for every cell and set.
cell_seed <- function(kind, n, r) {
  1e6 * kind + 1000 * n + r + 1e5 * seed_shift
}

# Data sets 1..reps of a cell on `processes` forked processes, each from its
# own seed; `one(r)` returns a numeric array per data set.
over_sets <- function(reps, kind, n, one, simplify = TRUE) {
  out <- parallel::mclapply(seq_len(reps), function(r) {
    set.seed(cell_seed(kind, n, r))
    one()
  }, mc.cores = processes, mc.preschedule = TRUE)
  failed <- vapply(out, inherits, logical(1), "try-error")
  if (any(failed)) stop(out[[which(failed)[1]]])
  if (simplify) simplify2array(out) else out
}

# For one band, per target: covers the truth, covers `aim`, width.
judge <- function(band, truth, aim = truth) {
  vapply(seq_along(truth), function(k) {
    lo <- wd_quantile(band$lower[[k]], mid)
    up <- wd_quantile(band$upper[[k]], mid)
    c(
      all(lo <= truth[[k]] & truth[[k]] <= up),
      all(lo <= aim[[k]] & aim[[k]] <= up), mean(up - lo)
    )
  }, numeric(3))
}

# One band, judged and timed: a 4 x targets matrix, NA where the band is
# not defined (a bias-corrected band where the kernel's reach holds too few
# objects for a local-quadratic fit), which the table counts apart.
timed <- function(make, truth, aim = truth) {
  started <- proc.time()[["elapsed"]]
  band <- tryCatch(make(), quorvel_error = function(e) NULL)
  seconds <- proc.time()[["elapsed"]] - started
  if (is.null(band)) {
    return(matrix(NA_real_, 4, length(truth)))
  }
  rbind(judge(band, truth, aim), seconds)
}

# Coverage among the data sets whose band is defined; `undefined` counts
# the others.
summarise <- function(out, k, row) {
  defined <- !is.na(out[1, k, ])
  reps <- sum(defined)
  hits <- sum(out[1, k, defined])
  ci <- binom.test(hits, reps)$conf.int
  cbind(row, data.frame(
    x0 = targets$x[k], reps = reps, undefined = sum(!defined),
    coverage = round(100 * hits / reps, 1),
    ci = sprintf("[%.1f, %.1f]", 100 * ci[1], 100 * ci[2]),
    target = round(100 * mean(out[2, k, defined]), 1),
    width = signif(mean(out[3, k, defined]), 3),
    ms = round(1000 * mean(out[4, 1, !is.na(out[4, 1, ])]), 1)
  ))
}

run_global <- function(n, method, correct_df = TRUE) {
  truth <- lapply(targets$x, function(x0) means$linear(x0) + (1 + x0) * z)
  out <- over_sets(reps_global, 1 + (method == "bootstrap"), n, function() {
    fit <- wd_freg(y ~ x, simulate(n, means$linear))
    timed(function() {
      wd_band(fit, targets, method = method, nboot = nboot,
        correct_df = correct_df)
    }, truth)
  })
  do.call(rbind, lapply(seq_along(truth), function(k) {
    summarise(out, k, data.frame(fit = "global", mean = "linear",
      method = paste0(method, if (!correct_df && method != "bootstrap") {
        ", no df correction"
      }), n = n))
  }))
}

# The local bands compared, on the same data sets and fits.
# The default comes first, so that its draws are the first after the data
# set's, as in the pass with the bandwidth fixed.
local_bands <- list(
  "wild, corrected" = list(method = "wild"),
  "wild, bias none" = list(method = "wild", bias = "none"),
  "bootstrap" = list(method = "bootstrap")
)

# The local-linear target at the fit's kernel and bandwidth (see above).
local_aim <- function(fit, data, m) {
  l <- local_weights(fit$engine, local_targets(fit, targets)$scaled,
    fit$kernel, fit$bandwidth)
  lapply(seq_len(nrow(targets)), function(k) {
    sum(l[k, ] * m(data$x)) + (1 + targets$x[k]) * z
  })
}

# The bands of `local_bands` on the fits with the bandwidth chosen by
# cross-validation, then, on the same data sets (the same seeds) and with the
# same draws, the default band of fits whose kernel and bandwidth are fixed
# at the cell's most chosen kernel and the median bandwidth chosen with it:
# a band that holds the chosen bandwidth fixed would miss more often with
# it chosen than with it fixed if the choice's variability mattered.
run_local <- function(n, name) {
  m <- means[[name]]
  kind <- 2 + match(name, names(means))
  truth <- lapply(targets$x, function(x0) m(x0) + (1 + x0) * z)
  chosen <- list()
  out <- over_sets(reps_local, kind, n, function() {
    data <- simulate(n, m)
    fit <- wd_locreg(y ~ x, data)
    aim <- local_aim(fit, data, m)
    list(kernel = fit$kernel, bandwidth = fit$bandwidth,
      bands = vapply(local_bands, function(options) {
        timed(function() {
          do.call(wd_band, c(list(fit, targets, nboot = nboot), options))
        }, truth, aim)
      }, matrix(0, 4, 2)))
  }, simplify = FALSE)
  kernels <- vapply(out, `[[`, "", "kernel")
  bandwidths <- vapply(out, `[[`, 0, "bandwidth")
  kernel <- names(which.max(table(kernels)))
  bandwidth <- stats::median(bandwidths[kernels == kernel])
  fixed <- over_sets(reps_local, kind, n, function() {
    data <- simulate(n, m)
    # A fixed compact kernel can leave some object without neighbours: no
    # fit, and no band, counted as undefined.
    fit <- tryCatch(
      wd_locreg(y ~ x, data, kernel = kernel, bandwidth = bandwidth),
      quorvel_error = function(e) NULL
    )
    if (is.null(fit)) {
      return(matrix(NA_real_, 4, length(truth)))
    }
    timed(function() wd_band(fit, targets, nboot = nboot), truth,
      local_aim(fit, data, m))
  })
  bands <- simplify2array(lapply(out, `[[`, "bands"))
  rows <- lapply(seq_along(local_bands), function(b) {
    do.call(rbind, lapply(seq_along(truth), function(k) {
      summarise(bands[, , b, ], k, data.frame(
        fit = "local", mean = name, method = names(local_bands)[b], n = n
      ))
    }))
  })
  rows[[length(rows) + 1]] <- do.call(rbind, lapply(seq_along(truth),
    function(k) {
      summarise(fixed, k, data.frame(fit = "local", mean = name,
        method = sprintf("wild, corrected, fixed %s %.3g",
          substr(kernel, 1, 3), bandwidth), n = n))
    }))
  do.call(rbind, rows)
}

cat(sprintf(paste0(
  "Simultaneous 95%% bands, %d data sets per global row, %d per local row, ",
  "%d draws a band, seed shift %d\n\n"
), reps_global, reps_local, nboot, seed_shift))
rows <- list()
if (reps_global > 0) {
  for (n in c(20, 50, 100)) {
    # The published band (without the correction for the variance's
    # error) on the same data sets, then the default and the others.
    rows[[length(rows) + 1]] <- run_global(n, "pld", correct_df = FALSE)
    rows[[length(rows) + 1]] <- run_global(n, "pld")
    rows[[length(rows) + 1]] <- run_global(n, "wild")
    rows[[length(rows) + 1]] <- run_global(n, "bootstrap")
    print(do.call(rbind, rows[length(rows) - 3:0]), row.names = FALSE)
  }
}
for (name in if (reps_local > 0) functions) {
  for (n in sizes) {
    rows[[length(rows) + 1]] <- run_local(n, name)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
table <- do.call(rbind, rows)
cat("\nAll rows\n")
print(table, row.names = FALSE)
