# Do groups of distributions have the same Fréchet mean, whatever their
# spreads? Welch's heteroscedastic one-way statistic, written with squared
# distances between barycenters, with a permutation p-value.

#' Test of equal Fréchet means under unequal spreads
#'
#' Welch's one-way test of equal means carried to distributions under the
#' 2-Wasserstein metric, as Hamidi et al. (2019) carry it to distance
#' matrices: with \eqn{n_j} objects in group \eqn{j}, Fréchet variance
#' \eqn{s_j^2} (the sum of squared distances to the group's barycenter over
#' \eqn{n_j - 1}), weights \eqn{w_j = n_j / s_j^2}, \eqn{W = \sum_j w_j} and
#' \eqn{D_{jl}} the squared distance between the barycenters of groups
#' \eqn{j} and \eqn{l}, the statistic is
#' \deqn{F_W = \frac{\frac{1}{(k - 1) W} \sum_{j < l} w_j w_l D_{jl}}{1 +
#'   \frac{2 (k - 2)}{k^2 - 1} \sum_j \frac{(1 - w_j / W)^2}{n_j - 1}}.}
#' For point masses (numbers) it is the statistic of
#' `oneway.test(var.equal = FALSE)`.
#'
#' It tests equal Fréchet means only: each group's mean is weighed by the
#' precision with which it is known, so a small group that is more spread out
#' does not pass for a shifted one, as it does for PERMANOVA
#' ([wd_anova()]). Its p-value comes from permutations of the groups
#' (within `strata`), \eqn{(b + 1) / (B + 1)}, exact when the objects are
#' exchangeable. What the permutations compare is, by default
#' (`compare = "p"`), each grouping's tail probability of \eqn{F_W} in the
#' F distribution on \eqn{k - 1} and Welch's
#' \eqn{\nu = (k^2 - 1) / (3 \sum_j (1 - w_j / W)^2 / (n_j - 1))}
#' degrees of freedom of that grouping: a grouping whose small group is
#' spread out has few degrees of freedom, its \eqn{F_W} is noisy and counts
#' for less. Permuting \eqn{F_W} alone (`compare = "F"`, the test of earlier
#' development versions) is valid only as the groups grow (Janssen, 1997;
#' Chung and Romano, 2013): a small group more spread than the others
#' spreads its objects over every permuted group, and the permuted
#' statistics come out too small. The F distribution serves only to rank
#' the groupings; it is not the statistic's distribution for distributions
#' (its tail probability for the data is returned as `reference.p.value`,
#' and is `oneway.test()`'s p-value for numbers).
#'
#' Under the null, with 2000 data sets a cell and 199 permutations
#' (`bench/calibration-anova.R 2000 199 unequal`), with equal means and
#' the first group's locations twice as spread out, the rejection rates at
#' level 0.05 were (+ above and - below the level beyond simulation error,
#' by 0.95 Clopper--Pearson intervals):
#'
#' | | 3+3 | 5+5 | 10+10 | 4+16 | 10+40 | 50+50 |
#' |---|---|---|---|---|---|---|
#' | `compare = "p"` | 0.003- | 0.060+ | 0.053 | 0.054 | 0.055 | 0.052 |
#' | `compare = "F"` | 0.008- | 0.064+ | 0.047 | 0.076+ | 0.064+ | 0.050 |
#' | PERMANOVA | 0.000- | 0.064+ | 0.052 | 0.168+ | 0.165+ | 0.052 |
#'
#' The default is within simulation error of 0.05 from 10 + 10 on, and at
#' 5 + 5 just above it (interval 0.050--0.072), where `"F"` was too; `"F"`
#' rejected 0.076 at 4 + 16 and 0.064 at 10 + 40. With exchangeable objects
#' (normal, heavy-tailed and tied, 500 data sets a cell) both are exact,
#' and rejected 0.034--0.066 from 5 + 5 to 50 + 50. With 3 + 3 objects there
#' are only 10 distinct groupings, and no permutation p-value falls below
#' about 0.1.
#'
#' Squared distances between barycenters come from the exact squared
#' distances between objects: the mean squared distance between the objects
#' of two groups less their two Fréchet variances (divided by \eqn{n_j}), on
#' distances divided by the largest one, so that the test does not depend
#' on the data's units. A group whose objects are all equal is known without
#' error: it takes an infinite weight, and the statistic its limit (infinite
#' when two such groups differ); `degenerate` counts the relabellings where
#' that happened.
#'
#' @inheritParams wd_dispersion_test
#' @param compare What the permutations compare: `"p"`, each grouping's tail
#'   probability of \eqn{F_W} with its own degrees of freedom, or `"F"`, the
#'   statistic \eqn{F_W} itself.
#' @return An object of class `htest`: `statistic` (\eqn{F_W}), `parameter`
#'   (\eqn{k - 1} and \eqn{\nu}), `p.value` (`NA` without permutations),
#'   `estimate` (the groups' Fréchet variances \eqn{s_j^2}), `between` (the
#'   squared distances between the barycenters), `sizes`,
#'   `reference.p.value`, `null` (the permuted statistics), `null.p` (their
#'   tail probabilities), `degenerate`, `nperm`, `compare`, `method`,
#'   `data.name` and `alternative`.
#' @references Welch, B. L. (1951). On the comparison of several mean values:
#'   an alternative approach. *Biometrika*, 38(3/4), 330--336.
#'
#'   Hamidi, B., Wallace, K., Vasu, C. and Alekseyenko, A. V. (2019).
#'   \eqn{W_d^*}-test: robust distance-based multivariate analysis of
#'   variance. *Microbiome*, 7, 51.
#'
#'   Janssen, A. (1997). Studentized permutation tests for non-i.i.d.
#'   hypotheses and the generalized Behrens-Fisher problem. *Statistics and
#'   Probability Letters*, 36(1), 9--21.
#'
#'   Chung, E. and Romano, J. P. (2013). Exact and asymptotically robust
#'   permutation tests. *The Annals of Statistics*, 41(2), 484--507.
#' @seealso [wd_dispersion_test()] for equal spreads, [wd_anova()].
#' @examples
#' set.seed(1)
#' # Equal means, the small group twice as spread out.
#' s <- wd_set(lapply(1:30, function(i) {
#'   wd_sample(rnorm(40, mean = rnorm(1, sd = if (i > 24) 2 else 1)))
#' }))
#' group <- rep(c("a", "b"), c(24, 6))
#' wd_welch_test(s, group, nperm = 199)
#' @export
wd_welch_test <- function(x, ...) UseMethod("wd_welch_test")

#' @rdname wd_welch_test
#' @export
wd_welch_test.formula <- function(x, data, nperm = 999, strata = NULL,
                                  compare = c("p", "F"), ...) {
  f <- group_formula(x, data, strata)
  out <- wd_welch_test.default(f$data, f$group, nperm = nperm,
    strata = f$strata, compare = compare)
  out$data.name <- f$name
  out
}

#' @rdname wd_welch_test
#' @export
wd_welch_test.default <- function(x, group, nperm = 999, weights = NULL,
                                  strata = NULL, compare = c("p", "F"), ...) {
  data_name <- paste(deparse(substitute(x)), "by",
    paste(deparse(substitute(group)), collapse = " "))
  nperm <- check_nperm(nperm)
  compare <- check_choice(compare, c("p", "F"), "compare")
  input <- group_test_input(x, group, strata, weights, nperm)
  squared <- input$squared
  strata <- input$strata
  levels <- input$levels
  g <- input$g
  k <- input$k
  observed <- welch_statistic(group_sums(squared, g, k), g, k)
  permuted <- welch_permutations(squared, g, k, strata, nperm)
  new_welch_test(observed, permuted, compare, squared$scale, levels,
    tabulate(g, k), data_name)
}

# Welch's statistic and its tail probability over `nperm` regroupings
# (within strata), with whether a group of no spread arose in each.
welch_permutations <- function(squared, g, k, strata, nperm) {
  n <- length(g)
  null <- numeric(nperm)
  null_p <- numeric(nperm)
  flat <- logical(nperm)
  if (nperm > 0) {
    blocks <- permutation_blocks(strata, n)
    progress <- progressr::progressor(steps = nperm)
    for (b in seq_len(nperm)) {
      permuted <- g[permutation_order(blocks, n)]
      stats <- welch_statistic(group_sums(squared, permuted, k), permuted, k)
      null[b] <- stats$statistic
      null_p[b] <- stats$log_p
      flat[b] <- any(stats$flat)
      progress()
    }
  }
  list(statistic = null, log_p = null_p, flat = flat)
}

# The result, in the data's units (`scale` the squared distances' unit).
new_welch_test <- function(observed, permuted, compare, scale, levels, sizes,
                           data_name) {
  nperm <- length(permuted$statistic)
  # Smaller tail probabilities are further from the null: compared as
  # -log p, so that tail probabilities below the smallest double still
  # order.
  p_value <- if (nperm == 0) {
    NA_real_
  } else if (compare == "p") {
    permutation_p(-permuted$log_p, -observed$log_p)
  } else {
    permutation_p(permuted$statistic, observed$statistic)
  }
  between <- scale * observed$between
  dimnames(between) <- list(levels, levels)
  structure(
    list(
      statistic = c(F = observed$statistic),
      parameter = c(df1 = length(levels) - 1, df2 = observed$df),
      p.value = p_value,
      estimate = stats::setNames(scale * observed$spreads, paste(
        "Fr\u00e9chet variance,", levels
      )),
      between = between, sizes = stats::setNames(sizes, levels),
      reference.p.value = exp(observed$log_p),
      null = permuted$statistic, null.p = exp(permuted$log_p),
      degenerate = sum(permuted$flat), nperm = nperm, compare = compare,
      method = sprintf(paste(
        "Welch test of equal Fr\u00e9chet means (2-Wasserstein),",
        "%d permutations of %s"
      ), nperm, if (compare == "p") "Welch's tail probability" else "F"),
      data.name = data_name,
      alternative = "the groups' Fr\u00e9chet means differ"
    ),
    class = c("wd_welch_test", "htest")
  )
}

# Welch's statistic of one grouping from the sums of every object's squared
# distances to each group (n x k), with its degrees of freedom, the log of
# its tail probability in F(k - 1, df), the groups of no spread and the
# squared distances between barycenters beside it.
welch_statistic <- function(sums, g, k) {
  sizes <- tabulate(g, k)
  # Sums of squared distances between groups (k x k), then their means.
  cross <- rowsum(sums, g, reorder = TRUE) / outer(sizes, sizes)
  variances <- diag(cross) / 2
  between <- cross - outer(variances, variances, "+")
  # Rounding leaves about 1e-16 of the cross distances in a difference of
  # means that is zero.
  between[between <= degenerate_tol^2 * cross] <- 0
  diag(between) <- 0
  spreads <- sizes * variances / (sizes - 1)
  flat <- !(variances > 0)
  w <- sizes / spreads
  numerator <- weighted_heterogeneity(w, between, flat) / (k - 1)
  # Groups known without error share the whole weight, by size.
  share <- if (any(flat)) ifelse(flat, sizes / sum(sizes[flat]), 0) else
    w / sum(w)
  lambda <- sum((1 - share)^2 / (sizes - 1))
  denominator <- 1 + 2 * (k - 2) / (k^2 - 1) * lambda
  statistic <- numerator / denominator
  df <- (k^2 - 1) / (3 * lambda)
  list(
    statistic = statistic, df = df,
    log_p = stats::pf(statistic, k - 1, df, lower.tail = FALSE, log.p = TRUE),
    flat = flat, spreads = spreads, between = between
  )
}
