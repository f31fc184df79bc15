# Null rejection rates at 5% of every p-value that the tests between groups
# report, with Clopper-Pearson 95% intervals: wd_anova()'s permutation T and
# PERMANOVA, the chi-squared approximation of T (no longer reported; shown
# for the record of why), wd_dispersion_test() with both kinds of residuals
# (dispersion: objects, the default; dispersion.vegan: distances, as
# vegan::permutest() does) and wd_welch_test().
#
# Each object is the empirical distribution of 20 observations; objects
# differ in location and scale, as data sets of distributions do. Each
# scenario is a null for the tests it lists:
# * normal, heavy (Student t locations and observations), ties (answers on a
#   1-5 scale, four per object): one distribution for every group; all
#   tests.
# * unequal: equal Fréchet means, the first group's locations twice as
#   spread out: the null of wd_welch_test() only (PERMANOVA shown beside it
#   to show why it is not a test of means).
# * shifted: the second group's locations moved by one, equal spreads: the
#   null of wd_dispersion_test() only.
#
# Run from the repository root, with QUORVEL installed:
#   Rscript bench/calibration-anova.R [data sets per cell] [permutations]
library(QUORVEL)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 500
nperm <- if (length(args) >= 2) args[2] else 199
cores <- 2

sizes <- list(
  "3+3" = c(3, 3), "5+5" = c(5, 5), "10+10" = c(10, 10),
  "4+16" = c(4, 16), "10+40" = c(10, 40), "50+50" = c(50, 50)
)

make_set <- function(kind, size) {
  g <- rep(seq_along(size), size)
  n <- length(g)
  objects <- switch(kind,
    normal = lapply(seq_len(n), function(i) {
      rnorm(20, rnorm(1), exp(rnorm(1, 0, 0.3)))
    }),
    heavy = lapply(seq_len(n), function(i) rt(1, 2) + rt(20, 3)),
    ties = lapply(seq_len(n), function(i) {
      sample(1:5, 4, replace = TRUE, prob = c(1, 2, 3, 2, 1))
    }),
    unequal = lapply(seq_len(n), function(i) {
      rnorm(20, rnorm(1, 0, if (g[i] == 1) 2 else 1))
    }),
    shifted = lapply(seq_len(n), function(i) {
      rnorm(20, rnorm(1) + (g[i] == 2))
    })
  )
  list(s = wd_set(lapply(objects, wd_sample)), g = g)
}

# The p-values of one data set.
one <- function(kind, size) {
  d <- make_set(kind, size)
  dist <- wd_distmat(d$s, squared = TRUE)
  a <- suppressWarnings(wd_anova(dist, d$g, nperm = nperm))
  c(
    T = a$p.value,
    chisq = stats::pchisq(unname(a$statistic), length(size) - 1,
      lower.tail = FALSE),
    PERMANOVA = a$permanova$p.value,
    dispersion = wd_dispersion_test(dist, d$g, nperm = nperm)$p.value,
    dispersion.vegan = wd_dispersion_test(dist, d$g, nperm = nperm,
      residuals = "distances")$p.value,
    Welch = wd_welch_test(dist, d$g, nperm = nperm)$p.value,
    degenerate = a$degenerate / nperm
  )
}

nulls <- list(
  normal = c(
    "T", "chisq", "PERMANOVA", "dispersion", "dispersion.vegan", "Welch"
  ),
  heavy = c(
    "T", "chisq", "PERMANOVA", "dispersion", "dispersion.vegan", "Welch"
  ),
  ties = c(
    "T", "chisq", "PERMANOVA", "dispersion", "dispersion.vegan", "Welch"
  ),
  unequal = c("Welch", "PERMANOVA"),
  shifted = c("dispersion", "dispersion.vegan")
)

clopper_pearson <- function(x, n) {
  c(
    if (x == 0) 0 else stats::qbeta(0.025, x, n - x + 1),
    if (x == n) 1 else stats::qbeta(0.975, x + 1, n - x)
  )
}

started <- proc.time()[["elapsed"]]
rows <- list()
for (kind in names(nulls)) {
  for (label in names(sizes)) {
    size <- sizes[[label]]
    RNGkind("L'Ecuyer-CMRG")
    set.seed(20270101)
    p <- do.call(rbind, parallel::mclapply(
      seq_len(reps), function(r) one(kind, size), mc.cores = cores,
      mc.set.seed = TRUE
    ))
    for (test in nulls[[kind]]) {
      values <- p[, test]
      defined <- !is.na(values)
      x <- sum(values[defined] <= 0.05)
      m <- sum(defined)
      ci <- if (m > 0) clopper_pearson(x, m) else c(NA, NA)
      rows[[length(rows) + 1]] <- data.frame(
        scenario = kind, sizes = label, p.value = test, sets = m,
        rate = if (m > 0) x / m else NA, lower = ci[1], upper = ci[2],
        degenerate = mean(p[, "degenerate"], na.rm = TRUE)
      )
    }
  }
}
table <- do.call(rbind, rows)
table$within <- ifelse(is.na(table$rate), "",
  ifelse(table$lower <= 0.05 & table$upper >= 0.05, "yes",
    ifelse(table$upper < 0.05, "below", "ABOVE")))
table[c("rate", "lower", "upper", "degenerate")] <- lapply(
  table[c("rate", "lower", "upper", "degenerate")], round, 3
)
cat(sprintf(
  paste(
    "Null rejection rates at 5%%: %d data sets per cell, %d permutations,",
    "Clopper-Pearson 95%% intervals; `degenerate` is the mean share of",
    "relabellings where T took its limit (%.0f s)\n\n"
  ),
  reps, nperm, proc.time()[["elapsed"]] - started
))
print(table, row.names = FALSE)
