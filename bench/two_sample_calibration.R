# Rejection rates of wd_test() at the 5% level under the null, with their
# Clopper-Pearson 95% intervals: unweighted, with relative weights (drawn
# alike in both samples, and at scales 10 times apart, which must not
# matter), and with frequency weights (units drawn alike in both samples and
# tabulated: answers on a 1-5 scale, and normal values rounded to 0.1). Sizes count observations, or units for frequencies. A calibrated
# p-value rejects at most 5% of the time, and about 5% where the statistic
# has few ties; discrete data, whose ties count as reaching the observed
# statistic, may reject less.
#
# Run from the repository root, with QUORVEL installed:
#   Rscript bench/two_sample_calibration.R [data sets a cell] [permutations]
library(QUORVEL)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
nsim <- if (length(args) >= 1) args[1] else 2000
nperm <- if (length(args) >= 2) args[2] else 199
cores <- 2

sizes <- list(c(5, 5), c(4, 8), c(30, 30), c(50, 100))
answers <- c(0.1, 0.2, 0.4, 0.2, 0.1)

# One null data set of each design, and its p-value.
designs <- list(
  unweighted = function(n) {
    wd_test(rnorm(n[1]), rnorm(n[2]), nperm = nperm)$p.value
  },
  `relative weights` = function(n) {
    wd_test(rnorm(n[1]), rnorm(n[2]), nperm = nperm,
      weights_x = rexp(n[1]), weights_y = rexp(n[2]))$p.value
  },
  `relative weights, x 10 times y` = function(n) {
    wd_test(rnorm(n[1]), rnorm(n[2]), nperm = nperm,
      weights_x = 10 * rexp(n[1]), weights_y = rexp(n[2]))$p.value
  },
  `frequency, 1-5 scale` = function(n) {
    count <- function(m) tabulate(sample.int(5, m, TRUE, answers), 5)
    wd_test(1:5, 1:5, nperm = nperm, weights_x = count(n[1]),
      weights_y = count(n[2]), frequency = TRUE)$p.value
  },
  `frequency, values rounded to 0.1` = function(n) {
    # Units drawn alike, rounded, and each sample's distinct values counted.
    counted <- function(m) {
      t <- table(round(rnorm(m), 1))
      list(x = as.numeric(names(t)), w = as.vector(t))
    }
    a <- counted(n[1])
    b <- counted(n[2])
    wd_test(a$x, b$x, nperm = nperm, weights_x = a$w, weights_y = b$w,
      frequency = TRUE)$p.value
  }
)

cells <- expand.grid(
  design = names(designs), size = seq_along(sizes), stringsAsFactors = FALSE
)
started <- Sys.time()
rows <- parallel::mclapply(seq_len(nrow(cells)), function(i) {
  design <- cells$design[i]
  n <- sizes[[cells$size[i]]]
  set.seed(1000 + i)
  p <- vapply(seq_len(nsim), function(s) designs[[design]](n), numeric(1))
  rejected <- sum(p <= 0.05)
  ci <- stats::binom.test(rejected, nsim)$conf.int
  data.frame(
    design = design, sizes = paste(n, collapse = " + "),
    rate = rejected / nsim, lower = ci[1], upper = ci[2]
  )
}, mc.cores = cores)
table <- do.call(rbind, rows)
table <- table[order(match(table$design, names(designs))), ]
cat(sprintf(
  "wd_test() under the null: %d data sets a cell, %d permutations, level 5%%\n",
  nsim, nperm
))
table[c("rate", "lower", "upper")] <- round(table[c("rate", "lower", "upper")], 3)
print(table, row.names = FALSE)
cat(sprintf("(%.0f s)\n", as.numeric(Sys.time() - started, units = "secs")))
