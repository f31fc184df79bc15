# Do groups of distributions differ? Fréchet analysis of variance and
# PERMANOVA from one matrix of exact squared distances.

#' Fréchet analysis of variance of distributions
#'
#' Tests whether groups of objects differ in their distributions: in their
#' Fréchet means or their Fréchet variances (Dubey and Müller, 2019), and,
#' from the same permutations, in their means only (PERMANOVA, Anderson,
#' 2001).
#'
#' With \eqn{n_j} objects in group \eqn{j}, \eqn{\lambda_j = n_j / n}, group
#' Fréchet variances \eqn{\hat V_j} (the mean squared distance to the group's
#' barycenter), pooled variance \eqn{\hat V_p} and \eqn{\hat\sigma_j^2} the
#' variance within group \eqn{j} of the squared distances to its
#' barycenter, the statistic is
#' \deqn{T_n = \frac{n U_n}{\sum_j \lambda_j / \hat\sigma_j^2} +
#'   \frac{n F_n^2}{\sum_j \lambda_j^2 \hat\sigma_j^2},}
#' with \eqn{F_n = \hat V_p - \sum_j \lambda_j \hat V_j} (the difference of
#' means) and \eqn{U_n = \sum_{j < l} \frac{\lambda_j \lambda_l}{\hat\sigma_j^2
#' \hat\sigma_l^2} (\hat V_j - \hat V_l)^2} (the difference of variances);
#' asymptotically \eqn{\chi^2_{k - 1}} under equal distributions. PERMANOVA's
#' pseudo-F is the ratio of the mean squares between and within groups.
#'
#' Everything comes from one matrix of exact squared 2-Wasserstein distances
#' (weighted over the variables as by [wd_distmat()]): quantile functions
#' are a flat space, so the squared distance of object \eqn{i} to the
#' barycenter of its group \eqn{g} is the mean of its squared distances to
#' the group less half the group's mean squared distance, and no barycenter
#' is needed. A permutation costs one pass over the matrix and memory of
#' the order of \eqn{n}.
#'
#' @param x A formula `variable ~ group` (`variable` a distribution-valued
#'   column of `data`, `group` one or more of its other columns, crossed);
#'   or a [wd_set], a data set of distribution-valued columns (see
#'   [wd_data()]), or a [stats::dist] of distances from [wd_distmat()] (its
#'   squared distances, with `squared = TRUE`, are recognised too).
#' @param data For a formula, the data set.
#' @param group For a set, data set or `dist`, the group of each object
#'   (anything [factor()] takes).
#' @param nperm The number of permutations; 0 for the asymptotic p-value
#'   only.
#' @param weights For a data set, the weights of its variables, as in
#'   [wd_distmat()].
#' @param strata `NULL`, or one block per object (for a formula, also the
#'   name of a column of `data`): permutations then exchange objects only
#'   within blocks.
#' @param ... Unused.
#' @return An object of class `c("wd_anova", "htest")`: `statistic`
#'   (\eqn{T_n}), `parameter` (\eqn{k - 1}), `p.value` (from the permutations,
#'   \eqn{(b + 1) / (B + 1)}, when `nperm > 0`; otherwise the asymptotic
#'   one), `asymptotic.p.value`, `null` (the permuted \eqn{T_n}), `Fn`, `Un`,
#'   `sizes`, `variances` (group Fréchet variances), `means` (the group
#'   barycenters: a [wd_set], or a data set for several variables; `NULL`
#'   for a `dist`), and `permanova`: a list of `statistic` (pseudo-F),
#'   `r.squared`, `p.value`, `null` and `table` (degrees of freedom and sums
#'   of squares).
#' @references Dubey, P. and Müller, H.-G. (2019). Fréchet analysis of
#'   variance for random objects. *Biometrika*, 106(4), 803--821.
#'
#'   Anderson, M. J. (2001). A new method for non-parametric multivariate
#'   analysis of variance. *Austral Ecology*, 26(1), 32--46.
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
  if (length(x) != 3 || !is.data.frame(data)) {
    stop_arg(
      "x", "must be a formula `variable ~ group` on a data frame `data`."
    )
  }
  check_data_shape(data, "data")
  variable <- formula_response(x, data, "x")
  groups <- all.vars(x[[3]])
  unknown <- setdiff(groups, names(data))
  if (length(groups) == 0 || length(unknown) > 0) {
    stop_arg(
      "x", "must name columns of `data` on its right side",
      if (length(unknown) > 0) paste0("; `", unknown[1], "` is not one"), "."
    )
  }
  if (is.character(strata) && length(strata) == 1 && strata %in% names(data)) {
    strata <- data[[strata]]
  }
  group <- interaction(lapply(groups, function(g) data[[g]]), drop = TRUE)
  out <- wd_anova.default(
    data[variable], group, nperm = nperm, strata = strata
  )
  out$data.name <- paste(deparse(x), collapse = " ")
  out
}

#' @rdname wd_anova
#' @export
wd_anova.default <- function(x, group, nperm = 999, weights = NULL,
                             strata = NULL, ...) {
  data_name <- paste(deparse(substitute(x)), "by",
    paste(deparse(substitute(group)), collapse = " "))
  nperm <- check_nperm(nperm)
  squared <- anova_distances(x, weights)
  n <- nrow(squared$matrix)
  group <- check_groups(group, n, "group")
  strata <- if (is.null(strata)) NULL else check_groups(strata, n, "strata",
    min_size = 1L)
  levels <- levels(group)
  g <- as.integer(group)
  parts <- anova_parts(squared$matrix, g, length(levels))
  if (any(!(parts$spreads > 0))) {
    flat <- levels[!(parts$spreads > 0)]
    stop_arg(
      "group", "must give groups whose squared distances to their ",
      "barycenter vary; ", quote_few(flat), if (length(flat) == 1) " has" else
        " have", " none."
    )
  }
  observed <- anova_statistics(parts, n, sum(squared$matrix))
  k <- length(levels)
  null <- NULL
  if (nperm > 0) {
    null <- permuted_statistics(squared$matrix, g, k, strata, nperm, n)
  }
  asymptotic <- stats::pchisq(observed$T, k - 1, lower.tail = FALSE)
  permanova <- list(
    statistic = c(F = observed$pseudo_f), r.squared = observed$r.squared,
    p.value = if (nperm > 0) permutation_p(null[, 2], observed$pseudo_f) else
      NA_real_,
    null = if (nperm > 0) null[, 2], table = data.frame(
      Df = c(k - 1, n - k, n - 1),
      SumOfSqs = c(observed$ss_between, observed$ss_within, observed$ss_total),
      row.names = c("group", "residual", "total")
    )
  )
  structure(
    list(
      statistic = c(T = observed$T), parameter = c(df = k - 1),
      p.value = if (nperm > 0) permutation_p(null[, 1], observed$T) else
        asymptotic,
      asymptotic.p.value = asymptotic, null = if (nperm > 0) null[, 1],
      nperm = nperm, method = paste(
        "Fr\u00e9chet analysis of variance (Dubey-M\u00fcller) and",
        "PERMANOVA, 2-Wasserstein"
      ),
      data.name = data_name, Fn = observed$Fn, Un = observed$Un,
      sizes = stats::setNames(tabulate(g, k), levels),
      variances = stats::setNames(parts$variances, levels),
      means = group_barycenters(squared$columns, group),
      permanova = permanova
    ),
    class = c("wd_anova", "htest")
  )
}

permutation_p <- function(null, observed) {
  (sum(null >= observed) + 1) / (length(null) + 1)
}

# The n x n matrix of squared distances, and the distribution-valued columns
# when distributions were given.
anova_distances <- function(x, weights) {
  if (inherits(x, "dist")) {
    if (!is.null(weights)) {
      stop_arg("weights", "must be NULL for a `dist`; it weighs variables.")
    }
    m <- as.matrix(x)
    if (!is.numeric(m) || anyNA(m) || any(m < 0) || any(!is.finite(m))) {
      stop_arg("x", "must hold finite non-negative distances.")
    }
    method <- attr(x, "method")
    squared <- is.character(method) && length(method) == 1 &&
      startsWith(method, "squared")
    if (!squared) m <- m * m
    return(list(matrix = m, columns = NULL))
  }
  cols <- distribution_columns(x, "x")
  weights <- variable_weights(weights, cols$variables)
  n <- length(cols$variables[[1]])
  check_result_size(
    as.double(n) * n, "x",
    what = sprintf(
      "the squared distances of its %s objects", count_label(n)
    ),
    instead = "Use fewer objects."
  )
  m <- native_distmat(cols$variables, weights)
  dimnames(m) <- NULL
  list(matrix = m, columns = cols)
}

# Groups (or strata) as a factor with one value per object, no missing
# values, every level used and at least `min_size` objects in each.
check_groups <- function(group, n, arg, min_size = 2L) {
  if (is.null(group) || !is.null(dim(group)) || is.list(group) ||
    !(is.atomic(group) && typeof(group) %in%
      c("logical", "integer", "double", "character"))) {
    stop_arg(
      arg, "must be a vector with one value per object (", n, "), not ",
      describe_type(group), "."
    )
  }
  if (length(group) != n) {
    stop_arg(
      arg, "must have one value per object (", n, "); it has ", length(group),
      "."
    )
  }
  check_no_missing(group, arg)
  group <- droplevels(as.factor(group))
  if (arg == "group" && nlevels(group) < 2) {
    stop_arg(arg, "must have at least two groups; it has ", nlevels(group), ".")
  }
  sizes <- table(group)
  small <- names(sizes)[sizes < min_size]
  if (length(small) > 0) {
    stop_arg(
      arg, "must have at least ", min_size, " objects in every group; ",
      quote_few(small), if (length(small) == 1) " has" else " have", " fewer."
    )
  }
  group
}

# Per object, the sum of its squared distances to the objects of its group
# (`own`), from the products of the matrix with the group indicators; and
# per group, the sum of its squared distances (`totals`) and its size.
group_sums <- function(d2, g, k) {
  n <- length(g)
  indicator <- matrix(0, n, k)
  indicator[cbind(seq_len(n), g)] <- 1
  sums <- d2 %*% indicator
  own <- sums[cbind(seq_len(n), g)]
  list(own = own, totals = as.vector(rowsum(own, g, reorder = TRUE)),
    sizes = tabulate(g, k))
}

# Squared distances to the group barycenters, group variances and the
# spreads of those squared distances.
anova_parts <- function(d2, g, k, sums = group_sums(d2, g, k)) {
  sizes <- sums$sizes
  to_center <- pmax(
    sums$own / sizes[g] - sums$totals[g] / (2 * sizes[g]^2), 0
  )
  variances <- sums$totals / (2 * sizes^2)
  spreads <- as.vector(rowsum((to_center - variances[g])^2, g,
    reorder = TRUE)) / sizes
  list(
    variances = variances, spreads = spreads, sizes = sizes,
    totals = sums$totals
  )
}

# `grand` is the sum of all the squared distances.
anova_statistics <- function(parts, n, grand) {
  lambda <- parts$sizes / n
  v <- parts$variances
  s2 <- parts$spreads
  pooled <- grand / (2 * n^2)
  fn <- pooled - sum(lambda * v)
  pairs <- utils::combn(length(v), 2)
  un <- sum(
    lambda[pairs[1, ]] * lambda[pairs[2, ]] /
      (s2[pairs[1, ]] * s2[pairs[2, ]]) * (v[pairs[1, ]] - v[pairs[2, ]])^2
  )
  t <- n * un / sum(lambda / s2) + n * fn^2 / sum(lambda^2 * s2)
  k <- length(v)
  ss_total <- grand / (2 * n)
  ss_within <- sum(parts$totals / (2 * parts$sizes))
  ss_between <- ss_total - ss_within
  list(
    T = t, Fn = fn, Un = un, ss_total = ss_total, ss_within = ss_within,
    ss_between = ss_between, r.squared = ss_between / ss_total,
    pseudo_f = (ss_between / (k - 1)) / (ss_within / (n - k))
  )
}

# Both statistics for `nperm` permutations of the groups (within strata),
# as a two-column matrix: T_n, then pseudo-F.
permuted_statistics <- function(d2, g, k, strata, nperm, n) {
  grand <- sum(d2)
  blocks <- if (is.null(strata)) NULL else split(seq_len(n), strata)
  out <- matrix(0, nperm, 2)
  progress <- progressr::progressor(steps = nperm)
  for (b in seq_len(nperm)) {
    order <- if (is.null(blocks)) {
      sample.int(n)
    } else {
      shuffle_within(blocks, n)
    }
    permuted <- g[order]
    parts <- anova_parts(d2, permuted, k)
    stats <- anova_statistics(parts, n, grand)
    out[b, ] <- c(stats$T, stats$pseudo_f)
    progress()
  }
  out
}

shuffle_within <- function(blocks, n) {
  order <- seq_len(n)
  for (block in blocks) {
    order[block] <- block[sample.int(length(block))]
  }
  order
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
  structure(
    out,
    class = c("wd_data", "data.frame"), row.names = levels
  )
}

#' @export
print.wd_anova <- function(x, digits = getOption("digits"), ...) {
  cat("\n\t", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, "\n", sep = "")
  perm <- x$nperm > 0
  cat(
    "Means and variances (Dubey-M\u00fcller): T = ",
    format(signif(x$statistic, max(1, digits - 2))), ", df = ", x$parameter,
    ", p-value ", format.pval(x$p.value, digits = max(1, digits - 3)),
    "\n  ", if (perm) sprintf("from %d permutations; asymptotic %s", x$nperm,
      format.pval(x$asymptotic.p.value, digits = max(1, digits - 3))) else
      "asymptotic chi-squared",
    "\n", sep = ""
  )
  cat(
    "  parts: Fn = ", format(signif(x$Fn, 4)), " (means), Un = ",
    format(signif(x$Un, 4)), " (variances)\n", sep = ""
  )
  cat(
    "Means only (PERMANOVA): pseudo-F = ",
    format(signif(x$permanova$statistic, max(1, digits - 2))),
    ", R-squared = ", format(signif(x$permanova$r.squared, 4)),
    if (perm) paste0(", p-value ", format.pval(x$permanova$p.value,
      digits = max(1, digits - 3))) else "", "\n", sep = ""
  )
  cat("Group Fr\u00e9chet variances:\n")
  print(signif(x$variances, 4))
  invisible(x)
}
