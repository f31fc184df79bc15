# Do groups of distributions differ in spread? The distances of objects to
# their group's barycenter, compared across groups by an ANOVA F with a
# permutation p-value, as vegan::betadisper() and permutest() do for points.

#' Test of equal spreads between groups of distributions
#'
#' A test of homogeneous dispersion (Anderson, 2006) under the
#' 2-Wasserstein metric: each object's distance \eqn{z_i} to the Fréchet
#' mean (barycenter) of its group, then the one-way ANOVA F of those
#' distances across groups, as [vegan::betadisper()] computes them for
#' points. Its p-value is \eqn{(b + 1) / (B + 1)} from permutations drawn
#' with R's random number generator (reproduced by [set.seed()]), of one of
#' two kinds of residuals:
#'
#' * `"objects"` (the default): the objects moved by their group's
#'   barycenter, \eqn{x_i - \mu_{g(i)}}, are regrouped, and each permuted
#'   group's barycenter and distances to it are formed anew. The means are
#'   gone from these residuals, and the dependence between a group's
#'   distances through its estimated barycenter is kept, so that the test
#'   keeps close to its level from small groups on, heavy tails included.
#' * `"distances"`: the residuals \eqn{z_i - \bar z_{g(i)}} are permuted
#'   and their F computed on the same groups, as [vegan::permutest()] does
#'   for [vegan::betadisper()]; the same draws give vegan's p-value. This
#'   rejects a true null too often in small groups and with heavy tails.
#'
#' Under the null, over 500 data sets a cell (`bench/calibration-anova.R`),
#' `"objects"` rejected at 5\% between 2\% and 7\% from 3 + 3 to 50 + 50
#' objects, with ties and with groups of different means, except 8\% at
#' 5 + 5 with different means and 11--14\% with heavy tails (locations of
#' infinite variance) at 5 + 5, 10 + 10 and 4 + 16; `"distances"` rejected
#' 9--25\% at 3 + 3, 14--16\% with heavy tails at 5 + 5 and 10 + 10, and
#' 11\% still at 50 + 50. Read a small p-value from a few heavy-tailed
#' objects with care.
#'
#' It detects differences in how far objects lie from their group's mean,
#' whatever the means: groups with different means and equal spreads keep
#' it calibrated, unlike [wd_anova()], whose PERMANOVA reacts to both. It
#' sees spread only as the mean distance to the barycenter: groups equally
#' spread in other shapes pass. Distances to the barycenter need no
#' barycenter: quantile functions are a flat space, so the squared distance
#' of an object to its group's barycenter is the mean of its squared
#' distances to the group less half the group's mean squared distance, and
#' the distances between moved objects follow from the same sums. They are
#' computed on distances divided by the largest one, so that the test does
#' not depend on the data's units. Permutations of objects hold a second
#' n x n matrix (about 6.8 \eqn{n^2} doubles at the peak, against 2.4 for
#' `"distances"`).
#'
#' The distances of the two objects of a group of two to their barycenter
#' are equal, so such a group adds nothing within groups; when every group
#' is of two, the F is infinite for nearly every grouping and the p-value
#' near 1.
#'
#' @inheritParams wd_anova
#' @param group For a set, data set or `dist`, the group of each object
#'   (anything [factor()] takes), with at least two objects in every group.
#' @param nperm The number of permutations; 0 for the statistic alone.
#' @param residuals What the permutations regroup: `"objects"`, the objects
#'   moved by their group's barycenter, or `"distances"`, the deviations of
#'   the distances from their group's mean, as vegan does.
#' @return An object of class `htest`: `statistic` (the F),
#'   `parameter` (its degrees of freedom), `p.value` (`NA` without
#'   permutations), `estimate` (each group's mean distance to its
#'   barycenter), `distances` (every object's distance to its group's
#'   barycenter, in the data's units), `null` (the permuted F), `nperm`,
#'   `method`, `data.name` and `alternative`.
#' @references Anderson, M. J. (2006). Distance-based tests for homogeneity
#'   of multivariate dispersions. *Biometrics*, 62(1), 245--253.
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
    extra = if (residuals == "objects" && nperm > 0) dispersion_extra else 0)
  n <- input$n
  squared <- input$squared
  group <- input$group
  strata <- input$strata
  levels <- input$levels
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
    blocks <- permutation_blocks(strata, n)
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
  label <- if (centre == "median") "median" else "barycenter"
  structure(
    list(
      statistic = c(F = statistic), parameter = c(df1 = k - 1, df2 = n - k),
      p.value = if (nperm > 0) permutation_p(null, statistic) else NA_real_,
      estimate = stats::setNames(unit * means, paste(
        "mean distance to", paste0(label, ","), levels
      )),
      distances = unit * z, centre = centre, null = null, nperm = nperm,
      method = sprintf(paste(
        "Dispersion test: distances to group %ss (2-Wasserstein),",
        "ANOVA F, %d permutations of residual %s"
      ), label, nperm, residuals),
      data.name = data_name, alternative = "the groups' spreads differ"
    ),
    class = c("wd_dispersion_test", "htest")
  )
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
# centred objects hold: their own matrix and its temporaries.
dispersion_extra <- 4.4
