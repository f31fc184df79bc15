# The exact fit on fine union grids against its approximation on K equal
# cells, the previous code and frechet: weighted samples (random weights,
# so that no two objects share cumulative probabilities and the union grid
# has n L - n + 1 cells), L = 50 values each, at n = 100 to 3,000 (a 30x
# range). Each contender runs in its own R process on the same objects,
# rounds alternating them in a shuffled order; printed are the medians with
# their ranges, the ratios against the current exact fit, the growth
# exponents (slope of log time on log n), whether the current exact fit is
# identical() to the previous one (fitted values, residuals, R-squared),
# and the approximation's stated bound beside the distance it really moved
# the fits. frechet's regression core (GloWassReg(), behind GloDenReg(),
# which adds density estimation: 48 s for 100 objects) runs where frechet is
# installed, on the quantile functions at 100 probabilities, fitting each
# object by a quadratic programme; else it is said to be missing.
# The previous code is the library in QUORVEL_OLD_LIB.
# Run from the repository root: Rscript bench/freg_fine_grid.R
old_lib <- Sys.getenv("QUORVEL_OLD_LIB", "/tmp/lib-freg-old")
new_lib <- Sys.getenv("QUORVEL_NEW_LIB", "")
has_old <- dir.exists(file.path(old_lib, "QUORVEL"))
if (nzchar(new_lib)) .libPaths(c(new_lib, .libPaths()))
cells <- 1000
ns <- c(100, 300, 1000, 3000)
rounds <- as.integer(Sys.getenv("QUORVEL_BENCH_ROUNDS", "3"))
has_frechet <- requireNamespace("frechet", quietly = TRUE)

child <- '
args <- commandArgs(TRUE)
lib <- args[1]; n <- as.integer(args[2]); task <- args[3]; out <- args[4]
cells <- as.integer(args[5])
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(QUORVEL))
set.seed(1)
x <- matrix(runif(2 * n), n, 2, dimnames = list(NULL, c("x1", "x2")))
s <- wd_set(lapply(seq_len(n), function(i) {
  v <- ifelse(runif(50) < 0.2 + 0.5 * x[i, 1], 0, rgamma(50, 1 + 2 * x[i, 2]))
  wd_sample(v, weights = runif(50))
}))
d <- data.frame(id = seq_len(n), x, y = s)
gc()
t <- system.time(fit <- switch(task,
  exact = wd_freg(y ~ x1 + x2, d),
  cells = wd_freg(y ~ x1 + x2, d, cells = cells),
  frechet = {
    q_sup <- (seq_len(100) - 0.5) / 100
    frechet:::GloWassReg(xin = x, qin = wd_quantile(d$y, q_sup), xout = x)
  }
))[["elapsed"]]
if (nzchar(out) && task != "frechet") {
  saveRDS(list(rss = fit$rss_parts, r2 = fit$r.squared,
    fitted = unclass(fitted(fit)), grid = length(fit$grid),
    bounds = fit$approximation$bounds), out)
}
cat(t, "\n")
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
run <- function(lib, n, task, out = "") {
  got <- system2(file.path(R.home("bin"), "Rscript"),
    c(script, shQuote(lib), n, task, shQuote(out), cells), stdout = TRUE,
    env = "OMP_NUM_THREADS=1")
  as.numeric(got[length(got)])
}

cat("Load average:", readLines("/proc/loadavg"), "\n")
if (!has_frechet) cat("frechet is not installed: not compared\n")
tasks <- list(exact = list(new_lib, "exact"), cells = list(new_lib, "cells"))
if (has_old) tasks$previous <- list(old_lib, "exact")
if (has_frechet) tasks$frechet <- list(new_lib, "frechet")
medians <- matrix(NA_real_, length(ns), length(tasks),
  dimnames = list(ns, names(tasks)))
set.seed(7)
for (n in ns) {
  times <- matrix(NA_real_, rounds, length(tasks),
    dimnames = list(NULL, names(tasks)))
  for (r in seq_len(rounds)) {
    for (k in sample(length(tasks))) {
      times[r, k] <- run(tasks[[k]][[1]], n, tasks[[k]][[2]])
    }
  }
  medians[as.character(n), ] <- apply(times, 2, stats::median)
  files <- c(exact = tempfile(), cells = tempfile(), previous = tempfile())
  run(new_lib, n, "exact", files[["exact"]])
  run(new_lib, n, "cells", files[["cells"]])
  exact <- readRDS(files[["exact"]])
  approx <- readRDS(files[["cells"]])
  moved <- vapply(seq_len(n), function(i) {
    QUORVEL::wd_distance(
      structure(exact$fitted[[i]], class = "wd_distribution"),
      structure(approx$fitted[[i]], class = "wd_distribution")
    )
  }, numeric(1))
  cat(sprintf("\nn = %d: union grid of %s cells; %d rounds\n", n,
    format(exact$grid, big.mark = ","), rounds))
  for (k in names(tasks)) {
    cat(sprintf("  %-32s %8.3f s [%.3f, %.3f]  / exact: %.3f\n",
      switch(k, exact = "exact fit", cells = sprintf("cells = %d", cells),
        previous = "previous exact fit",
        frechet = "frechet's core GloWassReg, 100 q"),
      medians[as.character(n), k], min(times[, k]), max(times[, k]),
      stats::median(times[, k] / times[, "exact"])))
  }
  cat(sprintf(
    "  cells = %d: stated bound max %.2e (median %.2e); fits moved by max %.2e; R-squared %.6f vs %.6f\n",
    cells, max(approx$bounds), stats::median(approx$bounds), max(moved),
    approx$r2, exact$r2
  ))
  if (has_old) {
    run(old_lib, n, "exact", files[["previous"]])
    previous <- readRDS(files[["previous"]])
    # The labels differ: the previous code took the covariates of a data
    # set recording no ids for ids.
    same <- identical(previous$rss, exact$rss) &&
      identical(previous$r2, exact$r2) &&
      identical(unname(previous$fitted), unname(exact$fitted))
    cat(sprintf(
      "  exact fit identical() to the previous code (fitted, residuals, R-squared): %s\n",
      same
    ))
  }
}
cat("\nGrowth exponents (log time on log n):\n")
for (k in colnames(medians)) {
  slope <- stats::coef(stats::lm(log(medians[, k]) ~ log(ns)))[2]
  cat(sprintf("  %-12s %.2f\n", k, slope))
}
