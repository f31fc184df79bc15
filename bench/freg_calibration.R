# Null rejection rates of every p-value the regression reports, at the 5%
# level, with Clopper-Pearson 95% intervals: the Satterthwaite F test of
# anova() and summary() (global and partial), the permutation tests of the
# distance matrix's pseudo-F and of the refitted models, and both within
# strata. Responses are samples of unequal sizes (5 to 30 values), so that
# their union grid is fine and their residual functions far from Gaussian:
# gamma samples of random shape, and zero-inflated ones (a point mass at 0
# of random weight), both independent of the covariates. With strata, the
# responses share a random location per block of five objects.
# Run from the repository root: Rscript bench/freg_calibration.R
# (QUORVEL_CAL_REPS sets the number of null data sets, default 1000, and
# QUORVEL_CAL_SEED the seed;
# two processes.)
library(QUORVEL)
options(width = 200)
reps <- as.integer(Sys.getenv("QUORVEL_CAL_REPS", "1000"))
nperm <- 99
level <- 0.05

responses <- function(n, kind, block_shift = rep(0, n)) {
  wd_set(lapply(seq_len(n), function(i) {
    m <- sample(5:30, 1)
    v <- switch(kind,
      gamma = rgamma(m, shape = runif(1, 1, 4)),
      zero = ifelse(runif(m) < runif(1, 0.1, 0.6), 0, rexp(m))
    )
    wd_sample(v + block_shift[i])
  }))
}

# One null data set: its p-values, by name.
one_set <- function(n, kind) {
  d <- data.frame(x1 = runif(n), x2 = rnorm(n))
  d$y <- responses(n, kind)
  # The smaller model's covariate moves the responses; the added one not.
  d$w <- wd_set(Map(function(q, a) {
    wd_quantile_table(q$cdf, q$x + 2 * a)
  }, unclass(d$y), d$x1))
  fit <- wd_freg(y ~ x1 + x2, d)
  small <- wd_freg(w ~ x1, d)
  big <- wd_freg(w ~ x1 + x2, d)
  strata <- rep(seq_len(n / 5), each = 5)
  blocked <- d
  blocked$y <- responses(n, kind, rep(rnorm(n / 5, 0, 2), each = 5)[
    seq_len(n)
  ])
  fit_b <- wd_freg(y ~ x1 + x2, blocked)
  c(
    `Satterthwaite, global` = anova(fit)[2, "Pr(>F)"],
    `Satterthwaite, partial` = anova(small, big)[2, "Pr(>F)"],
    `permutation (distances), global` =
      anova(fit, nperm = nperm)[2, "Pr(perm)"],
    `permutation (distances), partial` =
      anova(small, big, nperm = nperm)[2, "Pr(perm)"],
    `permutation (refit), global` =
      anova(fit, nperm = nperm, permute = "refit")[2, "Pr(perm)"],
    `permutation (refit), partial` =
      anova(small, big, nperm = nperm, permute = "refit")[2, "Pr(perm)"],
    `Satterthwaite, block effects` = anova(fit_b)[2, "Pr(>F)"],
    `permutation (distances), strata` =
      anova(fit_b, nperm = nperm, strata = strata)[2, "Pr(perm)"],
    `permutation (refit), strata` = anova(fit_b, nperm = nperm,
      strata = strata, permute = "refit")[2, "Pr(perm)"]
  )
}

rows <- list()
RNGkind("L'Ecuyer-CMRG")
set.seed(as.integer(Sys.getenv("QUORVEL_CAL_SEED", "2027")))
started <- Sys.time()
for (kind in c("gamma", "zero")) {
  for (n in c(10, 20, 50)) {
    p <- do.call(rbind, parallel::mclapply(seq_len(reps), function(r) {
      one_set(n, kind)
    }, mc.cores = 2, mc.set.seed = TRUE))
    for (test in colnames(p)) {
      hits <- sum(p[, test] <= level)
      ci <- stats::binom.test(hits, nrow(p))$conf.int
      rows[[length(rows) + 1]] <- data.frame(
        responses = kind, n = n, test = test, rate = hits / nrow(p),
        lower = ci[1], upper = ci[2], sets = nrow(p)
      )
    }
  }
}
table <- do.call(rbind, rows)
cat(sprintf(
  "Null rejection rates at %g (Clopper-Pearson 95%%), %d null data sets per cell, %d permutations\n\n",
  level, reps, nperm
))
table$rate <- sprintf("%.3f [%.3f, %.3f]", table$rate, table$lower, table$upper)
wide <- reshape(table[c("responses", "n", "test", "rate")],
  idvar = c("responses", "test"), timevar = "n", direction = "wide")
names(wide) <- sub("rate.", "n = ", names(wide), fixed = TRUE)
print(wide, row.names = FALSE, right = FALSE)
cat(sprintf("\n%.0f s\n", as.numeric(Sys.time() - started, units = "secs")))
