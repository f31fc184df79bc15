# Time, memory and exactness of wd_freg() against grid-based fits on the
# same data: the quantile functions sampled at 100 probabilities, fitted by
# least squares and projected row by row, either by linear-time PAVA (as the
# fastest grid-based fits do) or by a general quadratic programme (as the
# QP-based ones do). Exactness: the W2 distance between a grid fit and the
# exact one, as a share of the exact fit's residual distance.
# The frechet package's global Frechet regression (GloDenReg(), a QP fit on
# a grid of quantiles) runs too when it is installed in the library
# `QUORVEL_BENCH_LIB` (default /tmp/benchlib; it needs a newer Matrix than
# R 4.2's own, which goes there too, never into the site library).
# Run from the repository root: Rscript bench/freg.R
library(QUORVEL)
stopifnot(requireNamespace("monotone"), requireNamespace("quadprog"))
bench_lib <- Sys.getenv("QUORVEL_BENCH_LIB", "/tmp/benchlib")
# Loaded only when its turn comes: its packages (Matrix and more) would
# otherwise weigh on every garbage collection of the timings before it.
has_frechet <- function() {
  dir.exists(file.path(bench_lib, "frechet")) &&
    requireNamespace("frechet", lib.loc = c(bench_lib, .libPaths()),
      quietly = TRUE)
}

# The median elapsed time of `times` runs.
seconds <- function(expr, times = 1) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(times), function(k) {
    unname(system.time(eval(expr, env))[["elapsed"]])
  }, numeric(1)))
}

# The median elapsed times of several expressions, in rounds: each round
# runs every expression `reps` times in a row, the expressions in a
# shuffled order, so that a slow spell of a shared machine falls on all of
# them alike. Also the median over the rounds of each time against the
# first expression's.
rounds_seconds <- function(exprs, rounds, reps = 1, env = parent.frame()) {
  times <- matrix(
    NA_real_, rounds, length(exprs), dimnames = list(NULL, names(exprs))
  )
  for (r in seq_len(rounds)) {
    for (k in sample(length(exprs))) {
      times[r, k] <- unname(system.time(
        for (i in seq_len(reps)) eval(exprs[[k]], env)
      )[["elapsed"]]) / reps
    }
  }
  list(
    seconds = apply(times, 2, stats::median),
    ratio = apply(times / times[, 1], 2, stats::median)
  )
}

# Peaks count garbage R has not yet collected; run with R_GC_MEM_GROW=0
# for peaks close to the memory in use.
source("bench/peak_memory.R")

# Objects whose samples have different sizes, so that their cumulative
# probabilities differ and the union grid is much finer than any one of
# them; zero-inflated, so that least-squares fits leave the quantile
# functions.
simulate <- function(n, p, sizes) {
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", 1:p)))
  s <- wd_set(lapply(seq_len(n), function(i) {
    m <- sizes[i]
    zero <- runif(m) < 0.2 + 0.5 * x[i, 1]
    wd_sample(ifelse(zero, 0, rgamma(m, 1 + 2 * x[i, 2], 1 + x[i, 3])))
  }))
  data.frame(id = seq_len(n), x, y = s)
}

probs <- (seq_len(100) - 0.5) / 100

grid_fit <- function(d, project) {
  y <- wd_quantile(d$y, probs)
  x <- cbind(1, as.matrix(d[grep("^x", names(d))]))
  fitted <- x %*% qr.coef(qr(x), y)
  for (i in seq_len(nrow(fitted))) fitted[i, ] <- project(fitted[i, ])
  fitted
}

pava <- function(v) monotone::monotone(v)

qp <- function(v) {
  m <- length(v)
  constraints <- diag(m)[, -1] - diag(m)[, -m]
  quadprog::solve.QP(diag(m), v, constraints, rep(0, m - 1))$solution
}

exactness <- function(fit, grid_values) {
  exact <- fitted(fit)
  moved <- vapply(seq_along(exact), function(i) {
    step <- wd_quantile_table(seq_len(100) / 100, cummax(grid_values[i, ]))
    wd_distance(step, exact[[i]])
  }, numeric(1))
  share <- moved / sqrt(fit$rss_parts)
  c(median = stats::median(share), max = max(share))
}

# The p + 1 barycenters by which the coefficient functions were once formed,
# one call of the barycenter routine per weight vector.
barycenter_coefficients <- function(fit, d) {
  lists <- QUORVEL:::set_lists(d$y)
  x <- fit$design
  n <- nrow(x)
  QUORVEL:::native_barycenter(NULL, rep(1 / n, n), lists)
  a <- solve(crossprod(x), t(x))
  for (j in seq_len(ncol(x))) QUORVEL:::native_barycenter(NULL, a[j, ], lists)
}

# The same functions as the fit now forms them: the barycenter, which gives
# the union grid, then the slopes from the objects' values on the grid when
# they fit in one block (barycenter calls otherwise).
grid_coefficients <- function(fit, d) {
  lists <- QUORVEL:::set_lists(d$y)
  n <- nrow(fit$design)
  grid <- QUORVEL:::native_barycenter(NULL, rep(1 / n, n), lists)$cdf
  QUORVEL:::coefficient_functions(NULL, fit$design, grid, lists)
}

report <- function(label, n, p, sizes, qp_too, rounds, reps) {
  set.seed(1)
  d <- simulate(n, p, sizes)
  formula <- stats::as.formula(paste("y ~", paste0("x", 1:p, collapse = "+")))
  points <- sum(vapply(unclass(d$y), function(q) length(q$x), 1L))
  fit <- wd_freg(formula, d)
  timed <- rounds_seconds(list(
    exact = quote(wd_freg(formula, d)), pava = quote(grid_fit(d, pava)),
    barycenters = quote(barycenter_coefficients(fit, d)),
    coefficients = quote(grid_coefficients(fit, d))
  ), rounds, reps)
  t_exact <- timed$seconds[["exact"]]
  t_pava <- timed$seconds[["pava"]]
  mem <- peak_mb(wd_freg(formula, d))
  # The package's one validation of a set, which sweeps it in pieces.
  mem_check <- peak_mb(QUORVEL:::check_set(d$y, "y"))
  by_pava <- grid_fit(d, pava)
  share <- exactness(fit, by_pava)
  cat(sprintf(
    "\n%s: n = %d, p = %d, %s support points, union grid of %s cells\n",
    label, n, p, format(points, big.mark = ","),
    format(length(fit$grid), big.mark = ",")
  ))
  cat(sprintf(
    paste0(
      "  wd_freg (exact): %.3f s, peak %.0f MB beyond the data (data %.0f ",
      "MB; validating the set alone peaks at %.0f MB)\n"
    ),
    t_exact, mem, as.numeric(utils::object.size(d$y)) / 2^20, mem_check
  ))
  cat(sprintf(
    paste0(
      "  grid fit, 100 quantiles + PAVA: %.3f s; exact / grid time = %.2f ",
      "(median of %d shuffled rounds)\n"
    ),
    t_pava, 1 / timed$ratio[["pava"]], rounds
  ))
  cat(sprintf(
    paste0(
      "  grid fit moves the fits by a median %.1f%% (max %.1f%%) of the ",
      "residual distance; projected: %d of %d\n"
    ),
    100 * share[["median"]], 100 * share[["max"]], fit$n.projected, n
  ))
  ratio <- 1 / timed$ratio[["pava"]]
  cat(sprintf(
    "  target: exact / grid time <= 2 -> %s\n",
    if (ratio <= 2) "met" else "missed"
  ))
  # The coefficient functions, against the p + 1 barycenter calls they
  # replace (the previous code; the same values).
  cat(sprintf(
    paste0(
      "  coefficient functions as the fit forms them: %.4f s; the %d ",
      "barycenter calls of before: %.4f s (%.1f x)\n"
    ),
    timed$seconds[["coefficients"]], p + 1, timed$seconds[["barycenters"]],
    timed$ratio[["barycenters"]] / timed$ratio[["coefficients"]]
  ))
  if (qp_too) {
    t_qp <- seconds(grid_fit(d, qp), rounds)
    cat(sprintf(
      "  grid fit, 100 quantiles + QP: %.3f s; QP / exact time = %.1f\n",
      t_qp, t_qp / t_exact
    ))
    frechet_peer(d, p, t_exact)
  }
  invisible(fit)
}

# frechet::GloDenReg() on the quantile functions at 100 probabilities from
# 0 to 1, as its documentation takes them: the grid QP peer.
frechet_peer <- function(d, p, t_exact) {
  if (!has_frechet()) {
    cat("  grid QP (frechet::GloDenReg): frechet is not installed in", bench_lib,
      "\n")
  } else {
    q_sup <- seq(0, 1, length.out = 100)
    qin <- wd_quantile(d$y, q_sup)
    xin <- as.matrix(d[paste0("x", seq_len(p))])
    t_fr <- seconds(frechet::GloDenReg(
      xin = xin, qin = qin, optns = list(qSup = q_sup)
    ))
    ratio <- t_fr / t_exact
    cat(sprintf(
      paste0(
        "  grid QP (frechet %s, GloDenReg): %.2f s; frechet / exact time = ",
        "%.0f (target >= 100: %s)\n"
      ),
      utils::packageVersion("frechet"), t_fr, ratio,
      if (ratio >= 100) "met" else "missed"
    ))
  }
  cat("  fastfrechet: no release installs on R 4.2; not compared\n")
}

report("small", 100, 10, sample(80:120, 100, replace = TRUE), TRUE, 15, 10)
big <- report("large", 4000, 3, sample(c(1000, 2000, 4000), 4000,
  replace = TRUE), FALSE, 3, 1)
cat(sprintf("  global F test (residual Gram matrix): %.1f s\n",
  seconds(anova(big))))
