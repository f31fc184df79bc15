# Time of wd_anova() with 999 permutations on 1,000 objects against
# vegan::adonis2() (PERMANOVA alone) on the same `dist`, in the same run, and
# agreement of the pseudo-F and R-squared.
# Run from the repository root: Rscript bench/anova.R
library(QUORVEL)
stopifnot(requireNamespace("vegan"))

set.seed(1)
n <- 1000
group <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
spread <- c(a = 1, b = 1, c = 1.15)[as.character(group)]
s <- wd_set(lapply(seq_len(n), function(i) wd_sample(rnorm(50, 0, spread[i]))))
d <- wd_distmat(s)

set.seed(2)
t_wd <- system.time(a <- wd_anova(d, group, nperm = 999))[["elapsed"]]
set.seed(2)
t_vegan <- system.time(
  v <- vegan::adonis2(d ~ group, permutations = 999)
)[["elapsed"]]
cat(sprintf("wd_anova, 999 permutations, n = %d: %.2f s\n", n, t_wd))
cat(sprintf("vegan::adonis2, 999 permutations:     %.2f s\n", t_vegan))
cat(sprintf("adonis2 / wd_anova time: %.2f\n", t_vegan / t_wd))
cat(sprintf(
  "pseudo-F %.6f (vegan %.6f), R-squared %.6f (vegan %.6f)\n",
  a$permanova$statistic, v$F[1], a$permanova$r.squared, v$R2[1]
))
cat(sprintf(
  "p-values: Dubey-Mueller %.3f, PERMANOVA %.3f (vegan %.3f)\n",
  a$p.value, a$permanova$p.value, v[["Pr(>F)"]][1]
))
