# Do groups of distributions differ in spread? The distances of objects to
# their group's centre (geometric median or barycenter), compared across
# groups by an ANOVA F with a permutation p-value, as vegan::betadisper()
# and permutest() do for points.

#' Test of equal spreads between groups of distributions
#'
#' A test of homogeneous dispersion (Anderson, 2006) under the
#' 2-Wasserstein metric: each object's distance \eqn{z_i} to the centre of
#' its group, then the one-way ANOVA F of those distances across groups, as
#' [vegan::betadisper()] computes them for points. The centre is
#'
#' * `"median"` (the default): the group's geometric (Fréchet) median, the
#'   distribution that minimises the sum of distances to the group's objects
#'   ([wd_median()]), as `betadisper()`'s default `type = "median"` and, for
#'   numbers, the Brown--Forsythe (Levene median) test;
#' * `"barycenter"`: the group's Fréchet mean, Anderson's original and
#'   `betadisper(type = "centroid")`.
#'
#' Its p-value is \eqn{(b + 1) / (B + 1)} from permutations drawn with R's
#' random number generator (reproduced by [set.seed()]), of one of two kinds
#' of residuals:
#'
#' * `"objects"` (the default): the objects moved by their group's centre,
#'   \eqn{x_i - m_{g(i)}}, are regrouped, and each permuted group's centre
#'   and distances to it are formed anew. The centres are gone from these
#'   residuals, and the dependence between a group's distances through its
#'   estimated centre is kept.
#' * `"distances"`: the residuals \eqn{z_i - \bar z_{g(i)}} are permuted
#'   and their F computed on the same groups, as [vegan::permutest()] does
#'   for [vegan::betadisper()]; the same draws give vegan's p-value.
#'
#' Why the median: a far object (heavy tails) pulls the barycenter of its
#' group towards itself, so that every distance in its group grows with it
#' and the group looks more spread than the others, in the data and in the
#' moved objects alike. The median moves a bounded distance, so that only
#' the far object's own distance is large. Under the null, with 500 data
#' sets a cell and 199 permutations (`bench/calibration-anova.R`; normal,
#' heavy-tailed and tied objects, and groups of different means with equal
#' spreads), the rejection rates at level 0.05 were (+ above and - below the
#' level beyond simulation error, by 0.95 Clopper--Pearson intervals):
#'
#' | cell | 3+3 | 5+5 | 10+10 | 4+16 | 10+40 | 50+50 |
#' |---|---|---|---|---|---|---|
#' | normal: median, objects | 0.010- | 0.042 | 0.056 | 0.062 | 0.046 | 0.046 |
#' | normal: barycenter, objects | 0.022- | 0.078+ | 0.064 | 0.062 | 0.046 | 0.050 |
#' | normal: median, distances | 0.002- | 0.012- | 0.042 | 0.044 | 0.042 | 0.050 |
#' | heavy: median, objects | 0.008- | 0.048 | 0.050 | 0.056 | 0.046 | 0.050 |
#' | heavy: barycenter, objects | 0.066 | 0.144+ | 0.092+ | 0.126+ | 0.052 | 0.050 |
#' | heavy: median, distances | 0.004- | 0.014- | 0.030- | 0.044 | 0.046 | 0.044 |
#' | ties: median, objects | 0.012- | 0.050 | 0.030- | 0.056 | 0.052 | 0.050 |
#' | ties: barycenter, objects | 0.018- | 0.068 | 0.032 | 0.056 | 0.054 | 0.056 |
#' | ties: median, distances | 0.014- | 0.026- | 0.018- | 0.044 | 0.054 | 0.044 |
#' | shifted: median, objects | 0.000- | 0.040 | 0.048 | 0.050 | 0.052 | 0.056 |
#' | shifted: barycenter, objects | 0.010- | 0.084+ | 0.042 | 0.048 | 0.050 | 0.056 |
#' | shifted: median, distances | 0.000- | 0.012- | 0.036 | 0.028- | 0.044 | 0.052 |
#'
#' The default (median, objects) kept within simulation error of 0.05 in
#' every cell from 5 + 5 on but one, conservative (ties at 10 + 10: 0.030,
#' interval 0.017--0.049; with 2000 data sets, 0.040, interval
#' 0.032--0.050; the exact permutation tests of [wd_anova()] miss as many
#' cells by chance in the same run). At 3 + 3 it is conservative
#' (0--0.012): a group of three often has its median on one of its objects,
#' and the moved objects then hold one object at the origin from each
#' group, which permutations can put in one group. The barycenter rejected
#' 0.09--0.14 with heavy tails from 5 + 5 to 4 + 16 and about 0.08 at 5 + 5 with
#' normal objects or different means; vegan's permutations of the
#' distances to the medians are conservative in small groups (0.01--0.03 at
#' 5 + 5), and of the distances to the barycenters
#' (`betadisper(type = "centroid")`) rejected 0.12--0.24 at 3 + 3 and 0.08
#' with heavy tails still at 50 + 50.
#'
#' It detects differences in how far objects lie from their group's centre,
#' whatever the centres: groups with different means and equal spreads keep
#' it calibrated, unlike [wd_anova()], whose PERMANOVA reacts to both. It
#' sees spread only as the mean distance to the centre: groups equally
#' spread in other shapes pass, and with the median a few far objects count
#' for what they are, few.
#'
#' Centres need not be formed: quantile functions are a flat space, so the
#' squared distance of an object to a combination \eqn{\sum_j a_j x_j} of
#' its group's objects is \eqn{\sum_j a_j d_{ij}^2 - \frac12 \sum_{jl}
#' a_j a_l d_{jl}^2}, and the distances between moved objects follow from
#' the same sums. The barycenter has \eqn{a_j = 1 / n_g}; the median's
#' coefficients come from Weiszfeld's iterations on those distances, with
#' the step of Vardi and Zhang (2000) where the median sits on objects
#' (their distances to it are then read exactly). Everything is computed on
#' distances divided by the largest one, so that the test does not depend on
#' the data's units. Permutations of objects hold a second n x n matrix
#' (at the peak, 6.8 \eqn{n^2} doubles in all with barycenters and 6.4
#' with medians, against 2.4 for `"distances"`). The
#' median's iterations make a permutation of objects 10--30 times as long
#' as with the barycenter: 199 permutations of 10 to 100 objects took
#' 0.2--0.5 s, against 0.02--0.04 s.
#'
#' The distances of the two objects of a group of two to their centre are
#' equal (either centre is their midpoint), so such a group adds nothing
#' within groups; when every group is of two, the F is infinite for nearly
#' every grouping and the p-value near 1.
#'
#' @inheritParams wd_anova
#' @param group For a set, data set or `dist`, the group of each object
#'   (anything [factor()] takes), with at least two objects in every group.
#' @param nperm The number of permutations; 0 for the statistic alone.
#' @param centre The centre of each group the distances are measured to:
#'   `"median"`, the geometric median, or `"barycenter"` (the centre of
#'   earlier development versions).
#' @param residuals What the permutations regroup: `"objects"`, the objects
#'   moved by their group's centre, or `"distances"`, the deviations of
#'   the distances from their group's mean, as vegan does.
#' @return An object of class `htest`: `statistic` (the F),
#'   `parameter` (its degrees of freedom), `p.value` (`NA` without
#'   permutations), `estimate` (each group's mean distance to its
#'   centre), `distances` (every object's distance to its group's
#'   centre, in the data's units), `centre`, `null` (the permuted F),
#'   `nperm`, `method`, `data.name` and `alternative`.
#' @references Anderson, M. J. (2006). Distance-based tests for homogeneity
#'   of multivariate dispersions. *Biometrics*, 62(1), 245--253.
#'
#'   Brown, M. B. and Forsythe, A. B. (1974). Robust tests for the equality
#'   of variances. *Journal of the American Statistical Association*,
#'   69(346), 364--367.
#'
#'   Vardi, Y. and Zhang, C.-H. (2000). The multivariate L1-median and
#'   associated data depth. *Proceedings of the National Academy of
#'   Sciences*, 97(4), 1423--1426.
#' @seealso [wd_welch_test()] for equal means, [wd_anova()].
#' @examples
#' set.seed(1)
#' s <- wd_set(lapply(1:30, function(i) {
#'   wd_sample(rnorm(40, mean = rnorm(1, sd = if (i > 20) 2 else 1)))
#' }))
#' group <- rep(c("a", "b"), c(20, 10))
#' wd_dispersion_test(s, group, nperm = 199)
#' @export
wd_dispersion_test <- function(x, ...) UseMethod("wd_dispersion_test")

#' @rdname wd_dispersion_test
#' @export
wd_dispersion_test.formula <- function(x, data, nperm = 999, strata = NULL,
                                       centre = c("median", "barycenter"),
                                       residuals = c("objects", "distances"),
                                       ...) {
  f <- group_formula(x, data, strata)
  out <- wd_dispersion_test.default(f$data, f$group, nperm = nperm,
    strata = f$strata, centre = centre, residuals = residuals)
  out$data.name <- f$name
  out
}

#' @rdname wd_dispersion_test
#' @export
wd_dispersion_test.default <- function(x, group, nperm = 999, weights = NULL,
                                       strata = NULL,
                                       centre = c("median", "barycenter"),
                                       residuals = c("objects", "distances"),
                                       ...) {
  data_name <- paste(deparse(substitute(x)), "by",
    paste(deparse(substitute(group)), collapse = " "))
  nperm <- check_nperm(nperm)
  centre <- check_choice(centre, c("median", "barycenter"), "centre")
  residuals <- match.arg(residuals)
  input <- group_test_input(x, group, strata, weights, nperm,
    extra = dispersion_memory(residuals, nperm))
  n <- input$n
  squared <- input$squared
  g <- input$g
  k <- input$k
  centres <- group_centres(squared, g, k, centre)
  unit <- sqrt(squared$scale)
  z <- sqrt(centres$to_center)
  sizes <- tabulate(g, k)
  means <- as.vector(rowsum(z, g, reorder = TRUE)) / sizes
  statistic <- oneway_f(z, g, k)
  null <- numeric(nperm)
  if (nperm > 0) {
    blocks <- permutation_blocks(input$strata, n)
    progress <- progressr::progressor(steps = nperm)
    if (residuals == "distances") {
      rm(squared)
      deviations <- z - means[g]
      for (b in seq_len(nperm)) {
        null[b] <- oneway_f(deviations[permutation_order(blocks, n)], g, k)
        progress()
      }
    } else {
      moved <- list(
        matrix = moved_distances(squared, g, k, centres$coef), unit = 1
      )
      rm(squared)
      for (b in seq_len(nperm)) {
        permuted <- g[permutation_order(blocks, n)]
        again <- group_centres(moved, permuted, k, centre)
        null[b] <- oneway_f(sqrt(again$to_center), permuted, k)
        progress()
      }
    }
  }
  new_dispersion_test(statistic, null, c(df1 = k - 1, df2 = n - k),
    unit * means, unit * z, input$levels, centre, residuals, data_name)
}

# The result: the F, its permutation p-value and the distances in the data's
# units.
new_dispersion_test <- function(statistic, null, parameter, means, distances,
                                levels, centre, residuals, data_name) {
  nperm <- length(null)
  structure(
    list(
      statistic = c(F = statistic), parameter = parameter,
      p.value = if (nperm > 0) permutation_p(null, statistic) else NA_real_,
      estimate = stats::setNames(means, paste(
        "mean distance to", paste0(centre, ","), levels
      )),
      distances = distances, centre = centre, null = null, nperm = nperm,
      method = sprintf(paste(
        "Dispersion test: distances to group %ss (2-Wasserstein),",
        "ANOVA F, %d permutations of residual %s"
      ), centre, nperm, residuals),
      data.name = data_name, alternative = "the groups' spreads differ"
    ),
    class = c("wd_dispersion_test", "htest")
  )
}

# Extra doubles per entry of the n x n matrix that the permutations hold:
# only permutations of moved objects hold a matrix of their own.
dispersion_memory <- function(residuals, nperm) {
  if (residuals != "objects" || nperm == 0) {
    return(0)
  }
  dispersion_extra
}

# The one-way ANOVA F of `z` across groups `g`; infinite when the groups
# differ and nothing varies within them, 0 when nothing varies at all.
oneway_f <- function(z, g, k) {
  n <- length(z)
  sizes <- tabulate(g, k)
  means <- as.vector(rowsum(z, g, reorder = TRUE)) / sizes
  within <- sum((z - means[g])^2)
  between <- sum(sizes * (means - sum(z) / n)^2)
  total <- sum((z - sum(z) / n)^2)
  if (within > degenerate_tol^2 * total) {
    return((between / (k - 1)) / (within / (n - k)))
  }
  if (between > degenerate_tol^2 * total && total > 0) Inf else 0
}

# Extra doubles per entry of the n x n matrix that the permutations of
# moved objects hold: their own matrix and its temporaries. The peak
# measured by bench/peak-memory-anova.R is 6.8 n^2 doubles in all with
# barycenters and 6.4 with medians, whose iterations read one group's block
# at a time.
dispersion_extra <- 4.4
