# Do groups of distributions differ in spread? The distances of objects to
# their group's barycenter, compared across groups by an ANOVA F with a
# permutation p-value, as vegan::betadisper() and permutest() do for points.

#' Test of equal spreads between groups of distributions
#'
#' A test of homogeneous dispersion (Anderson, 2006) under the
#' 2-Wasserstein metric: each object's distance \eqn{z_i} to the Fréchet
#' mean (barycenter) of its group, then the one-way ANOVA F of those
#' distances across groups. Its p-value comes from permutations of the
#' residuals \eqn{z_i - \bar z_{g(i)}}, whose F is computed on the same
#' groups, as [vegan::permutest()] does for [vegan::betadisper()];
#' \eqn{(b + 1) / (B + 1)} as elsewhere, with R's random number generator
#' (reproduced by [set.seed()]).
#'
#' It detects differences in how far objects lie from their group's mean,
#' whatever the means: groups with different means and equal spreads keep
#' it calibrated, unlike [wd_anova()], whose PERMANOVA reacts to both. It
#' sees spread only as the mean distance to the barycenter: groups equally
#' spread in other shapes pass. Distances to the barycenter need no
#' barycenter: quantile functions are a flat space, so the squared distance
#' of an object to its group's barycenter is the mean of its squared
#' distances to the group less half the group's mean squared distance. They
#' are computed on distances divided by the largest one, so that the test
#' does not depend on the data's units.
#'
#' The distances of the two objects of a group of two to their barycenter
#' are equal, so such a group adds nothing within groups; when every group
#' is of two (or every group's distances are equal), the F is infinite or 0
#' for every permutation and the p-value is 1.
#'
#' @inheritParams wd_anova
#' @param group For a set, data set or `dist`, the group of each object
#'   (anything [factor()] takes), with at least two objects in every group.
#' @param nperm The number of permutations; 0 for the statistic alone.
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
                                       ...) {
  f <- group_formula(x, data, strata)
  out <- wd_dispersion_test.default(f$data, f$group, nperm = nperm,
    strata = f$strata)
  out$data.name <- f$name
  out
}

#' @rdname wd_dispersion_test
#' @export
wd_dispersion_test.default <- function(x, group, nperm = 999, weights = NULL,
                                       strata = NULL, ...) {
  data_name <- paste(deparse(substitute(x)), "by",
    paste(deparse(substitute(group)), collapse = " "))
  nperm <- check_nperm(nperm)
  squared <- group_distances(x, weights, nperm, group_test_per_permutation)
  n <- squared$n
  group <- check_groups(group, n, "group")
  strata <- if (is.null(strata)) NULL else check_groups(strata, n, "strata",
    min_size = 1L)
  levels <- levels(group)
  g <- as.integer(group)
  k <- length(levels)
  parts <- group_parts(group_sums(squared, g, k), g, k)
  unit <- sqrt(squared$scale)
  rm(squared)
  z <- sqrt(parts$to_center)
  centres <- as.vector(rowsum(z, g, reorder = TRUE)) / parts$sizes
  statistic <- oneway_f(z, g, k)
  null <- numeric(nperm)
  residuals <- z - centres[g]
  if (nperm > 0 && all(residuals == 0)) {
    # Nothing varies within groups (groups of two): every permutation of
    # the residuals is alike, and alike the observed grouping.
    null[] <- statistic
  } else if (nperm > 0) {
    blocks <- permutation_blocks(strata, n)
    progress <- progressr::progressor(steps = nperm)
    for (b in seq_len(nperm)) {
      null[b] <- oneway_f(residuals[permutation_order(blocks, n)], g, k)
      progress()
    }
  }
  structure(
    list(
      statistic = c(F = statistic), parameter = c(df1 = k - 1, df2 = n - k),
      p.value = if (nperm > 0) permutation_p(null, statistic) else NA_real_,
      estimate = stats::setNames(unit * centres, paste(
        "mean distance to barycenter,", levels
      )),
      distances = unit * z, null = null, nperm = nperm,
      method = sprintf(paste(
        "Dispersion test: distances to group barycenters (2-Wasserstein),",
        "ANOVA F, %d permutations of residuals"
      ), nperm),
      data.name = data_name, alternative = "the groups' spreads differ"
    ),
    class = "htest"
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
