# The cost of the regression's tests, against the previous code and
# vegan::adonis2() on the same objects: summary() (the F test, whose
# Satterthwaite ratio needs the residual Gram matrix) and anova() with 199
# permutations, by the distance matrix's pseudo-F (the default), by refits
# (`permute = "refit"`, what every permutation cost before; where these take
# minutes they are timed on fewer permutations and scaled, as said in the
# table), and adonis2 on
# the distances wd_distmat() gives (its time with and without computing
# them). Each contender runs in its own R process, loading QUORVEL from its
# library, on the same simulated objects; rounds alternate the contenders
# in a shuffled order and the medians are printed with their ranges.
# The previous code is the library in QUORVEL_OLD_LIB (an installation of
# the commit before these tests changed); the current one is found as usual
# (or in QUORVEL_NEW_LIB).
# Run from the repository root: Rscript bench/freg_tests.R
old_lib <- Sys.getenv("QUORVEL_OLD_LIB", "/tmp/lib-freg-old")
new_lib <- Sys.getenv("QUORVEL_NEW_LIB", "")
has_old <- dir.exists(file.path(old_lib, "QUORVEL"))

child <- '
args <- commandArgs(TRUE)
lib <- args[1]; n <- as.integer(args[2]); sizes <- args[3]; task <- args[4]
nperm <- as.integer(args[5])
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(QUORVEL))
set.seed(1)
x <- matrix(runif(2 * n), n, 2, dimnames = list(NULL, c("x1", "x2")))
m <- if (sizes == "varied") sample(10:500, n, TRUE) else rep(500L, n)
s <- wd_set(lapply(seq_len(n), function(i) {
  wd_sample(rgamma(m[i], 1 + 2 * x[i, 1], 1 + x[i, 2]))
}))
d <- data.frame(id = seq_len(n), x, y = s)
fit <- wd_freg(y ~ x1 + x2, d)
set.seed(2)
t <- system.time(switch(task,
  summary = summary(fit),
  distances = anova(fit, nperm = nperm),
  refit = anova(fit, nperm = nperm, permute = "refit"),
  old = anova(fit, nperm = nperm),
  adonis2 = {
    dd <- sqrt(as.dist(wd_distmat(d["y"], squared = TRUE)))
    vegan::adonis2(dd ~ x1 + x2, d, by = NULL, permutations = nperm,
      parallel = 1)
  },
  adonis2_given = NULL
))[["elapsed"]]
if (task == "adonis2_given") {
  dd <- sqrt(as.dist(wd_distmat(d["y"], squared = TRUE)))
  t <- system.time(vegan::adonis2(dd ~ x1 + x2, d, by = NULL,
    permutations = nperm, parallel = 1))[["elapsed"]]
}
cat(t, length(fit$grid), "\n")
'
script <- tempfile(fileext = ".R")
writeLines(child, script)

run <- function(lib, n, sizes, task, nperm) {
  out <- system2(
    file.path(R.home("bin"), "Rscript"),
    c(script, shQuote(lib), n, sizes, task, nperm),
    stdout = TRUE, env = "OMP_NUM_THREADS=1"
  )
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

bench_case <- function(n, sizes, rounds, nperm = 199, old_nperm = nperm) {
  tasks <- list(
    summary = list(new_lib, "summary", 0),
    distances = list(new_lib, "distances", nperm),
    refit = list(new_lib, "refit", old_nperm),
    adonis2 = list(new_lib, "adonis2", nperm),
    adonis2_given = list(new_lib, "adonis2_given", nperm)
  )
  if (has_old) {
    tasks$old_summary <- list(old_lib, "summary", 0)
    tasks$old_anova <- list(old_lib, "old", old_nperm)
  }
  times <- matrix(NA_real_, rounds, length(tasks),
    dimnames = list(NULL, names(tasks)))
  cells <- NA
  for (r in seq_len(rounds)) {
    for (k in sample(length(tasks))) {
      a <- tasks[[k]]
      got <- run(a[[1]], n, sizes, a[[2]], a[[3]])
      times[r, k] <- got[1]
      cells <- got[2]
    }
  }
  med <- apply(times, 2, stats::median)
  lo <- apply(times, 2, min)
  hi <- apply(times, 2, max)
  cat(sprintf(
    "\nn = %d objects, samples of %s values, union grid of %d cells; %d rounds\n",
    n, if (sizes == "varied") "10-500" else "500", cells, rounds
  ))
  line <- function(label, key, per = 1) {
    cat(sprintf("  %-52s %8.3f s [%.3f, %.3f]\n", label, med[[key]] * per,
      lo[[key]] * per, hi[[key]] * per))
  }
  line("summary() (F test)", "summary")
  line(sprintf("anova(nperm = %d), distances' pseudo-F", nperm), "distances")
  scale <- nperm / old_nperm
  scaled <- if (scale != 1) sprintf(" (timed at %d, scaled)", old_nperm) else ""
  line(sprintf("anova(nperm = %d, permute = \"refit\")%s", nperm, scaled),
    "refit", scale)
  line(sprintf("adonis2, %d permutations, with wd_distmat()", nperm),
    "adonis2")
  line(sprintf("adonis2, %d permutations, distances given", nperm),
    "adonis2_given")
  if (has_old) {
    line("previous summary()", "old_summary")
    line(sprintf("previous anova(nperm = %d)%s", nperm, scaled),
      "old_anova", scale)
    cat(sprintf(
      "  previous / current: summary %.1f x, anova %.1f x\n",
      stats::median(times[, "old_summary"] / times[, "summary"]),
      stats::median(scale * times[, "old_anova"] / times[, "distances"])
    ))
  }
  cat(sprintf(
    "  adonis2 (with distances) / current anova: %.2f x\n",
    stats::median(times[, "adonis2"] / times[, "distances"])
  ))
}

cat("Load average:", readLines("/proc/loadavg"), "\n")
set.seed(3)
bench_case(50, "varied", 3)
bench_case(200, "equal", 3)
bench_case(200, "varied", 3, old_nperm = 19)
bench_case(800, "varied", 1, old_nperm = 3)
