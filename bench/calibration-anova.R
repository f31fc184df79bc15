# Null rejection rates at 5% of every p-value that the tests between groups
# report, with Clopper-Pearson 95% intervals: wd_anova()'s permutation T and
# PERMANOVA, the chi-squared approximation of T (no longer reported; shown
# for the record of why), wd_dispersion_test() with both centres and both
# kinds of residuals, and wd_welch_test() with both comparisons:
# * dispersion: distances to the group medians, permutations of the objects
#   moved by their medians (the default);
# * dispersion.vegan: distances to the medians, permutations of their
#   deviations from their group's mean, as vegan::betadisper() and
#   permutest() do by default;
# * dispersion.barycenter and dispersion.barycenter.vegan: the same with
#   distances to the barycenters (the first was the default before);
# * Welch: permutations of Welch's tail probability (the default);
#   Welch.F: permutations of the statistic F (the default before).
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
#   Rscript bench/calibration-anova.R [data sets per cell] [permutations] \
#     [scenarios, separated by commas] [sizes, such as 4+16,10+40]
library(QUORVEL)
args <- suppressWarnings(as.numeric(commandArgs(trailingOnly = TRUE)))
reps <- if (length(args) >= 1) args[1] else 500
nperm <- if (length(args) >= 2) args[2] else 199
chosen <- commandArgs(trailingOnly = TRUE)[3]
chosen_sizes <- commandArgs(trailingOnly = TRUE)[4]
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

dispersions <- c(
  "dispersion", "dispersion.vegan", "dispersion.barycenter",
  "dispersion.barycenter.vegan"
)
nulls <- list(
  normal = c("T", "chisq", "PERMANOVA", dispersions, "Welch", "Welch.F"),
  heavy = c("T", "chisq", "PERMANOVA", dispersions, "Welch", "Welch.F"),
  ties = c("T", "chisq", "PERMANOVA", dispersions, "Welch", "Welch.F"),
  unequal = c("Welch", "Welch.F", "PERMANOVA"),
  shifted = dispersions
)

# The p-values of one data set, for the tests that `kind` is a null of.
one <- function(kind, size) {
  d <- make_set(kind, size)
  dist <- wd_distmat(d$s, squared = TRUE)
  tests <- nulls[[kind]]
  p <- stats::setNames(rep(NA_real_, length(tests) + 1),
    c(tests, "degenerate"))
  if (any(c("T", "chisq", "PERMANOVA") %in% tests)) {
    a <- suppressWarnings(wd_anova(dist, d$g, nperm = nperm))
    p[["PERMANOVA"]] <- a$permanova$p.value
    if ("T" %in% tests) {
      p[["T"]] <- a$p.value
      p[["chisq"]] <- stats::pchisq(unname(a$statistic), length(size) - 1,
        lower.tail = FALSE)
    }
    p[["degenerate"]] <- a$degenerate / nperm
  }
  options <- list(
    dispersion = list(), dispersion.vegan = list(residuals = "distances"),
    dispersion.barycenter = list(centre = "barycenter"),
    dispersion.barycenter.vegan = list(centre = "barycenter",
      residuals = "distances")
  )
  for (test in intersect(names(options), tests)) {
    p[[test]] <- do.call(wd_dispersion_test,
      c(list(dist, d$g, nperm = nperm), options[[test]]))$p.value
  }
  if ("Welch" %in% tests) {
    p[["Welch"]] <- wd_welch_test(dist, d$g, nperm = nperm)$p.value
    p[["Welch.F"]] <- wd_welch_test(dist, d$g, nperm = nperm,
      compare = "F")$p.value
  }
  p
}

clopper_pearson <- function(x, n) {
  c(
    if (x == 0) 0 else stats::qbeta(0.025, x, n - x + 1),
    if (x == n) 1 else stats::qbeta(0.975, x + 1, n - x)
  )
}

started <- proc.time()[["elapsed"]]
rows <- list()
if (!is.na(chosen)) nulls <- nulls[strsplit(chosen, ",")[[1]]]
if (!is.na(chosen_sizes)) sizes <- sizes[strsplit(chosen_sizes, ",")[[1]]]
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
        degenerate = if (all(is.na(p[, "degenerate"]))) NA else
          mean(p[, "degenerate"], na.rm = TRUE)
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
options(width = 200)
print(table, row.names = FALSE)
