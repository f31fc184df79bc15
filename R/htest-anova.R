# Do groups of distributions differ? Fréchet analysis of variance and
# PERMANOVA from one matrix of exact squared distances.

#' Fréchet analysis of variance of distributions
#'
#' Tests whether groups of objects are drawn from one distribution, with two
#' statistics from the same permutations: Dubey and Müller's (2019) \eqn{T_n},
#' and PERMANOVA's pseudo-F (Anderson, 2001).
#'
#' With \eqn{n_j} objects in group \eqn{j}, \eqn{\lambda_j = n_j / n}, group
#' Fréchet variances \eqn{\hat V_j} (the mean squared distance to the group's
#' barycenter), pooled variance \eqn{\hat V_p} and \eqn{\hat\sigma_j^2} the
#' variance within group \eqn{j} of the squared distances to its
#' barycenter, the statistic is
#' \deqn{T_n = \frac{n U_n}{\sum_j \lambda_j / \hat\sigma_j^2} +
#'   \frac{n F_n^2}{\sum_j \lambda_j^2 \hat\sigma_j^2},}
#' with \eqn{F_n = \hat V_p - \sum_j \lambda_j \hat V_j} and \eqn{U_n =
#' \sum_{j < l} \frac{\lambda_j \lambda_l}{\hat\sigma_j^2 \hat\sigma_l^2}
#' (\hat V_j - \hat V_l)^2}. PERMANOVA's pseudo-F is the ratio of the mean
#' squares between and within groups.
#'
#' @section What each statistic detects:
#' Both p-values are permutation p-values, \eqn{(b + 1) / (B + 1)}, valid
#' for the null hypothesis that the groups are exchangeable: one
#' distribution of objects for all groups (with 3 + 3 objects there are
#' only 10 distinct groupings, and no p-value falls below about 0.1). They
#' differ in what they see.
#'
#' * \eqn{T_n} is above all a test of equal Fréchet variances: its first term
#'   compares the groups' variances, each weighed by the precision of its
#'   estimate. Its second term sees a difference of means only through
#'   \eqn{F_n}, which grows as the square of the distance \eqn{\delta}
#'   between the means, so \eqn{T_n} notices a shift only when \eqn{\delta}
#'   is large against \eqn{n^{-1/4}}: it has almost no power against the
#'   small shifts (of order \eqn{n^{-1/2}}) that PERMANOVA finds.
#' * The pseudo-F reacts to differences between the Fréchet means, but also
#'   to unequal spreads when the groups' sizes differ (a small group that is
#'   more spread out makes it reject a true hypothesis of equal means
#'   often). A small p-value says the groups differ, not that their means
#'   do.
#'
#' For a test of equal Fréchet means that allows unequal spreads, use
#' [wd_welch_test()]; for a test of equal spreads, [wd_dispersion_test()].
#'
#' Dubey and Müller's chi-squared approximation (\eqn{\chi^2_{k - 1}}) is
#' not offered: at the sizes of most data sets it rejects a true null far
#' too often. At 5\%, over 500 null data sets a cell
#' (`bench/calibration-anova.R`), it rejected 58--67\% with 3 + 3 objects,
#' 23--31\% with 5 + 5, 21--32\% with 4 + 16, 9--13\% with 10 + 10,
#' 11--16\% with 10 + 40, and kept its level only at 50 + 50. With
#' `nperm = 0` the statistics come without p-values.
#'
#' @section Groups of two, and groups of no spread:
#' The squared distances of two objects to their barycenter are equal (a
#' quarter of their squared distance), so a group of two always has
#' \eqn{\hat\sigma_j^2 = 0}: \eqn{T_n} is defined only when every group has
#' at least three objects. With a group of two, `statistic` and `p.value`
#' are `NA`, with a warning, and PERMANOVA, defined for any groups of two or
#' more, is computed as usual.
#'
#' A group of three or more can have no spread either, in the data or in a
#' relabelling, when all its objects are equally far from its barycenter
#' (identical objects, or \{A, A, B, B\} with answers on a scale). Such a
#' group's variance is then known without error, and \eqn{T_n} takes its
#' limit as \eqn{\hat\sigma_j^2 \to 0}: the first term is infinite when two
#' such groups differ in variance, and otherwise compares the other groups'
#' variances with theirs; the second is infinite when every group has no
#' spread and the means differ, and 0 when nothing differs. Infinite values
#' tie with each other, so a p-value always exists; `degenerate` counts the
#' relabellings that took the limit. A spread counts as zero when it is
#' below \eqn{10^{-8}} of the group's squared distances, where rounding
#' leaves it.
#'
#' @section Computation:
#' Everything comes from one matrix of exact squared 2-Wasserstein distances
#' (weighted over the variables as by [wd_distmat()]): quantile functions
#' are a flat space, so the squared distance of object \eqn{i} to the
#' barycenter of its group \eqn{g} is the mean of its squared distances to
#' the group less half the group's mean squared distance, and no barycenter
#' is needed. The statistics are formed from the distances divided by the
#' largest of them, so that they do not depend on the data's units however
#' large or small; a permutation costs one pass over the matrix and memory
#' of the order of \eqn{n}. Before anything is allocated, the matrix (about
#' 2.4 \eqn{n^2} doubles at the peak from distributions, 3.4 from a `dist`)
#' and the permuted statistics are checked against the available memory.
#'
#' @param x A formula `variable ~ group` (`variable` a distribution-valued
#'   column of `data`; the right side's terms are evaluated in `data`, as
#'   [stats::model.frame()] does, and several terms are crossed: `~ a + b`
#'   groups by the levels of `a` and `b` together, `~ I(depth > 100)` by the
#'   value of the condition); or a [wd_set], a data set of
#'   distribution-valued columns (see [wd_data()]), or a [stats::dist] of
#'   distances from [wd_distmat()] (its squared distances, with `squared =
#'   TRUE`, are recognised too).
#' @param data For a formula, the data set.
#' @param group For a set, data set or `dist`, the group of each object
#'   (anything [factor()] takes), with at least two objects in every group.
#' @param nperm The number of permutations; 0 for the statistics alone,
#'   without p-values.
#' @param weights For a data set, the weights of its variables, as in
#'   [wd_distmat()].
#' @param strata `NULL`, or one block per object (for a formula, also the
#'   name of a column of `data`): permutations then exchange objects only
#'   within blocks.
#' @param ... Unused.
#' @return An object of class `c("wd_anova", "htest")`: `statistic`
#'   (\eqn{T_n}, `NA` with a group of two), `parameter` (\eqn{k - 1}),
#'   `p.value` (from the permutations, \eqn{(b + 1) / (B + 1)}; `NA` when
#'   `nperm = 0` or \eqn{T_n} is not defined), `null` (the permuted
#'   \eqn{T_n}), `degenerate` (how many relabellings had a group of no
#'   spread, where \eqn{T_n} took its limit), `flat` (the observed groups of
#'   no spread), `T.parts` (the two terms T is the sum of: the one that
#'   compares the groups' Fréchet variances and the one that compares their
#'   means, each printed with its share of T), `Fn`, `Un` (`NA` when a group
#'   has no spread), `sizes`,
#'   `variances` (group Fréchet variances), `means` (the group barycenters:
#'   a [wd_set], or a data set for several variables; `NULL` for a `dist`),
#'   and `permanova`: a list of `statistic` (pseudo-F), `r.squared`,
#'   `p.value`, `null` and `table` (degrees of freedom and sums of squares).
#' @references Dubey, P. and Müller, H.-G. (2019). Fréchet analysis of
#'   variance for random objects. *Biometrika*, 106(4), 803--821.
#'
#'   Anderson, M. J. (2001). A new method for non-parametric multivariate
#'   analysis of variance. *Austral Ecology*, 26(1), 32--46.
#' @seealso [wd_welch_test()] for equal means under unequal spreads,
#'   [wd_dispersion_test()] for equal spreads.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$north <- grepl("^(08|12)", regions$region)
#' set.seed(1)
#' wd_anova(mag ~ north, regions, nperm = 199)
#' wd_anova(regions, regions$north, nperm = 199, weights = "standardize")
#' @export
wd_anova <- function(x, ...) UseMethod("wd_anova")

#' @rdname wd_anova
#' @export
wd_anova.formula <- function(x, data, nperm = 999, strata = NULL, ...) {
  f <- group_formula(x, data, strata)
  out <- wd_anova.default(f$data, f$group, nperm = nperm, strata = f$strata)
  out$data.name <- f$name
  out
}

#' @rdname wd_anova
#' @export
wd_anova.default <- function(x, group, nperm = 999, weights = NULL,
                             strata = NULL, ...) {
  data_name <- paste(deparse(substitute(x)), "by",
    paste(deparse(substitute(group)), collapse = " "))
  nperm <- check_nperm(nperm)
  input <- group_test_input(x, group, strata, weights, nperm)
  squared <- input$squared
  g <- input$g
  k <- input$k
  sizes <- tabulate(g, k)
  defined <- all(sizes >= 3)
  if (!defined) warn_t_undefined(input$levels[sizes < 3])
  observed <- anova_statistics(group_sums(squared, g, k), g, k, defined)
  null <- NULL
  if (nperm > 0) {
    null <- permuted_statistics(squared, g, k, input$strata, nperm, defined)
  }
  scale <- squared$scale
  levels <- input$levels
  structure(
    list(
      statistic = c(T = observed$T), parameter = c(df = k - 1),
      p.value = if (nperm > 0 && defined) {
        permutation_p(null$t, observed$T)
      } else {
        NA_real_
      },
      null = if (nperm > 0 && defined) null$t,
      degenerate = if (nperm > 0 && defined) sum(null$flat) else 0L,
      flat = if (defined) levels[observed$flat] else character(),
      nperm = nperm, method = paste(
        "Fr\u00e9chet analysis of variance (Dubey-M\u00fcller) and",
        "PERMANOVA, 2-Wasserstein"
      ),
      T.parts = observed$T_parts,
      data.name = data_name, Fn = scale * observed$Fn,
      Un = observed$Un / scale^2, sizes = stats::setNames(sizes, levels),
      variances = stats::setNames(scale * observed$variances, levels),
      means = group_barycenters(squared$columns, input$group),
      permanova = permanova_result(observed, null, nperm, input$n, k, scale)
    ),
    class = c("wd_anova", "htest")
  )
}

# `groups` have two objects each, too few for T.
warn_t_undefined <- function(groups) {
  warn_quorvel(
    "quorvel_warning_undefined",
    "The Dubey-M\u00fcller T is not defined: ", quote_few(groups),
    if (length(groups) == 1) " has" else " have", " two objects, whose ",
    "squared distances to their barycenter are always equal, so the ",
    "spread that scales T is zero. T needs at least three objects in ",
    "every group; PERMANOVA is given."
  )
}

# The PERMANOVA part of the result, its sums of squares multiplied back by
# the `scale` the squared distances were divided by.
permanova_result <- function(observed, null, nperm, n, k, scale) {
  list(
    statistic = c(F = observed$pseudo_f), r.squared = observed$r.squared,
    p.value = if (nperm > 0) {
      permutation_p(null$pseudo_f, observed$pseudo_f)
    } else {
      NA_real_
    },
    null = if (nperm > 0) null$pseudo_f, table = data.frame(
      Df = c(k - 1, n - k, n - 1),
      SumOfSqs = scale * c(
        observed$ss_between, observed$ss_within, observed$ss_total
      ),
      row.names = c("group", "residual", "total")
    )
  )
}

# Both statistics of one grouping, in the units of the rescaled distances,
# from the sums of every object's squared distances to each group. `T` is
# computed only when `defined` (every group of three or more), and at its
# limit where a group's squared distances to its barycenter do not vary.
anova_statistics <- function(sums, g, k, defined = TRUE) {
  parts <- group_parts(sums, g, k)
  n <- length(g)
  sizes <- parts$sizes
  lambda <- sizes / n
  v <- parts$variances
  grand <- sum(sums)
  pooled <- grand / (2 * n^2)
  fn <- pooled - sum(lambda * v)
  ss_total <- grand / (2 * n)
  ss_within <- sum(parts$totals / (2 * sizes))
  ss_between <- ss_total - ss_within
  pseudo_f <- if (ss_within > 0) {
    (ss_between / (k - 1)) / (ss_within / (n - k))
  } else if (ss_between > degenerate_tol * ss_total) {
    Inf
  } else {
    0
  }
  out <- list(
    T = NA_real_, Fn = fn, Un = NA_real_, flat = rep(FALSE, k),
    variances = v, ss_total = ss_total, ss_within = ss_within,
    ss_between = ss_between,
    r.squared = if (ss_total > 0) ss_between / ss_total else 0,
    pseudo_f = pseudo_f
  )
  if (!defined) {
    return(out)
  }
  t <- dubey_muller_t(parts, g, k, n, fn, pooled)
  out$T <- t$T
  out$T_parts <- t$T_parts
  out$flat <- t$flat
  if (!is.null(t$Un)) out$Un <- t$Un
  out
}

# The Dubey-Mueller T from a partition's parts: its part from the
# groups' variances and its part from their means (`fn`, the gap between
# the pooled variance and the groups'), which groups have no spread, and
# Un when none is flat.
dubey_muller_t <- function(parts, g, k, n, fn, pooled) {
  sizes <- parts$sizes
  lambda <- sizes / n
  v <- parts$variances
  s2 <- as.vector(rowsum((parts$to_center - v[g])^2, g, reorder = TRUE)) /
    sizes
  # A spread is zero when it is rounding's: below a small part of the
  # group's squared distances.
  reach <- as.vector(tapply(parts$own / sizes[g], g, max))
  flat <- sqrt(s2) <= degenerate_tol * reach
  w <- lambda / s2
  gaps <- outer(v, v, "-")^2
  gaps[sqrt(gaps) <= degenerate_tol * outer(v, v, pmax)] <- 0
  first <- n * weighted_heterogeneity(w, gaps, flat)
  spread_f <- sum((lambda^2 * s2)[!flat])
  second <- if (spread_f > 0) {
    n * fn^2 / spread_f
  } else if (fn > degenerate_tol * pooled) {
    Inf
  } else {
    0
  }
  out <- list(
    T = first + second, T_parts = c(variances = first, means = second),
    flat = flat
  )
  if (!any(flat)) {
    pairs <- utils::combn(k, 2)
    out$Un <- sum(
      lambda[pairs[1, ]] * lambda[pairs[2, ]] /
        (s2[pairs[1, ]] * s2[pairs[2, ]]) * gaps[t(pairs)]
    )
  }
  out
}

# Both statistics for `nperm` permutations of the groups (within strata):
# the permuted T_n and pseudo-F, and whether a group had no spread, each a
# vector of its own, so that nothing is copied out of a matrix.
permuted_statistics <- function(squared, g, k, strata, nperm, defined) {
  n <- length(g)
  blocks <- permutation_blocks(strata, n)
  t <- numeric(nperm)
  pseudo_f <- numeric(nperm)
  flat <- logical(nperm)
  progress <- progressr::progressor(steps = nperm)
  for (b in seq_len(nperm)) {
    permuted <- g[permutation_order(blocks, n)]
    stats <- anova_statistics(group_sums(squared, permuted, k), permuted, k,
      defined)
    t[b] <- stats$T
    pseudo_f[b] <- stats$pseudo_f
    flat[b] <- any(stats$flat)
    progress()
  }
  list(t = t, pseudo_f = pseudo_f, flat = flat)
}

# The barycenter of every group: a set named by group, or for several
# variables a data set with a `group` column.
group_barycenters <- function(columns, group) {
  if (is.null(columns)) {
    return(NULL)
  }
  levels <- levels(group)
  sets <- lapply(columns$variables, function(s) {
    centers <- lapply(levels, function(l) {
      members <- s[which(group == l)]
      out <- native_barycenter(members, normalise_weights(rep(1,
        length(members))))
      new_wd_distribution(out$x, out$cdf)
    })
    new_wd_set(stats::setNames(centers, levels))
  })
  if (length(sets) == 1) {
    return(sets[[1]])
  }
  out <- c(list(group = levels), lapply(sets, unname))
  new_wd_data(out, levels)
}

#' @export
print.wd_anova <- function(x, digits = getOption("digits"), ...) {
  cat("\n\t", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  perm <- x$nperm > 0
  pval <- function(p) format.pval(p, digits = max(1, digits - 3))
  if (is.na(x$statistic)) {
    cat(
      "Variances and means (Dubey-M\u00fcller): T is not defined, a group",
      "has two objects\n"
    )
  } else {
    cat(
      "Variances and means (Dubey-M\u00fcller): T = ",
      format(signif(x$statistic, max(1, digits - 2))), ", ",
      if (perm) paste0("p-value ", pval(x$p.value), " from ", x$nperm,
        " permutations") else "no permutations, no p-value",
      "\n", sep = ""
    )
    if (!is.null(x$T.parts) && is.finite(x$statistic) && x$statistic > 0) {
      share <- 100 * x$T.parts / x$statistic
      cat(
        "  T = ", format(signif(x$T.parts[["variances"]], 4)),
        " from the variances (", sprintf("%.0f%%", share[["variances"]]),
        ") + ", format(signif(x$T.parts[["means"]], 4)), " from the means (",
        sprintf("%.0f%%", share[["means"]]), ")\n", sep = ""
      )
    }
    cat(
      "  parts: Fn = ", format(signif(x$Fn, 4)), " (means), Un = ",
      format(signif(x$Un, 4)), " (variances)\n", sep = ""
    )
    if (length(x$flat) > 0 || x$degenerate > 0) {
      cat(
        "  groups of no spread, where T takes its limit: ",
        if (length(x$flat) > 0) paste0(quote_few(x$flat), " observed; "),
        x$degenerate, " of ", x$nperm, " relabellings\n", sep = ""
      )
    }
  }
  cat(
    "Any difference, mostly of means (PERMANOVA): pseudo-F = ",
    format(signif(x$permanova$statistic, max(1, digits - 2))),
    ", R-squared = ", format(signif(x$permanova$r.squared, 4)),
    if (perm) paste0(", p-value ", pval(x$permanova$p.value)) else "", "\n",
    sep = ""
  )
  cat("Group Fr\u00e9chet variances:\n")
  print(signif(x$variances, 4))
  invisible(x)
}
