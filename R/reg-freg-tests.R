# Wasserstein F tests of Fréchet regression fits: the global test (no effect
# of any covariate) and the partial test of nested models.

#' Wasserstein F tests of Fréchet regression fits
#'
#' `anova(fit)` tests whether any covariate moves the distributions (the
#' global test); `anova(fit0, fit1)` whether the covariates that `fit1` adds
#' to the nested `fit0` do (the partial test). The statistic is the sum over
#' the objects of the squared 2-Wasserstein distances between the fits of the
#' two models, \eqn{S = \sum_i W_2^2(\hat Q_i^{(1)}, \hat Q_i^{(0)})} (for
#' the global test, between each fit and the barycenter). It detects any
#' change of the fitted distributions with the added covariates: of
#' location, of spread or of shape, as far as the model's linear form in the
#' covariates captures it.
#'
#' @section The F test: Under the null hypothesis \eqn{S} is asymptotically
#'   \eqn{\sum_j \lambda_j \omega_j}, with \eqn{\omega_j} independent
#'   \eqn{\chi^2_{q}} (\eqn{q} the number of added design columns) and
#'   \eqn{\lambda_j} the eigenvalues of the covariance operator of the
#'   residual quantile functions of the larger model (Petersen, Liu and
#'   Divani, 2021), and the residual sum of squares RSS, on \eqn{m = n - p -
#'   1} residual degrees of freedom, is about \eqn{\sum_j \lambda_j
#'   \chi^2_m}. The test is the F test of a linear model with these
#'   weights: \eqn{F = (S / q) / (RSS / m)}, referred to the F distribution
#'   on \eqn{q \kappa} and \eqn{m \kappa} degrees of freedom, where
#'   \eqn{\kappa = (\sum_j \lambda_j)^2 / \sum_j \lambda_j^2} matches the
#'   first two moments of both sums (Satterthwaite). \eqn{\kappa} is
#'   estimated by \eqn{tr(W)^2 / tr(W^2)}, with \eqn{W} the Gram matrix of
#'   the least-squares residual functions (computed from the responses'
#'   distance matrix, or from the grid cells where there are fewer cells
#'   than objects); it is 1 for point-mass responses, where the test is
#'   exactly [stats::anova()]'s F test of the same linear models. The
#'   estimate leans towards 1, which makes the test slightly conservative;
#'   `bench/freg_calibration.R` measures its null rejection rate at 10 to 50
#'   objects.
#'
#' @section Permutations: With `nperm > 0`, the added columns, made
#'   orthogonal to the smaller model's, are permuted across the objects
#'   (Kennedy, 1995; for the global test, the covariates themselves), within
#'   `strata` when given. The p-value is \eqn{(b + 1) / (B + 1)}, where
#'   \eqn{b} of the \eqn{B} permuted statistics reach the observed one
#'   (values equal to it up to rounding count as reaching it).
#'
#'   With `permute = "distances"` (the default) the permuted statistic is
#'   the pseudo-F of the least-squares fits, \eqn{(S_{LS} / q) / (RSS_{LS} /
#'   m)}, computed from the exact matrix \eqn{D} of squared distances
#'   between the responses, as PERMANOVA computes it (McArdle and Anderson,
#'   2001): with \eqn{U} an orthonormal basis of the added columns made
#'   orthogonal to the smaller model, \eqn{S_{LS} = -tr(U^T D U) / 2}. It
#'   equals `vegan::adonis2()`'s pseudo-F on the same distances (for the
#'   global test), and detects the same effects as \eqn{S} while the
#'   least-squares fits are quantile functions; it ignores the projection
#'   onto quantile functions. The distance matrix costs one pass over the
#'   pairs of objects, and each permutation one product of \eqn{D} with
#'   \eqn{q} columns. With `permute = "refit"` the permuted statistic is
#'   \eqn{S} itself, the larger model being refitted for every permutation,
#'   at the cost of a fit each.
#'
#'   Permutations assume that objects are exchangeable under the null
#'   hypothesis. Repeated measures of the same units (years of the same
#'   teams, visits of the same patients), clusters and series are not: give
#'   their units as `strata`, so that objects are permuted only within
#'   them. The F test assumes independent objects too, and has no
#'   correction for such dependence.
#'
#' Sums of squares are computed on the data divided by a power of two when
#' its values are far from 1 in size (which is exact), so that the tests
#' hold at any scale; spreads within rounding of the data's scale count as
#' none, and a response without spread has no test (`NA`).
#'
#' @param object A `wd_freg` fit.
#' @param ... For the partial test, the larger model, fitted to the same
#'   response and objects, whose design contains the design of `object`.
#' @param nperm The number of permutations (0 for none).
#' @param strata `NULL`, or one value per object of the fit: the blocks
#'   within which objects are permuted.
#' @param permute The permuted statistic: `"distances"` for the pseudo-F of
#'   the least-squares fits from the distance matrix, `"refit"` for
#'   \eqn{S} of the refitted models.
#' @return A data frame of class `c("anova", "data.frame")` with a row per
#'   model: `Res.Df`, `RSS` (residual sum of squared distances), `Df` (added
#'   design columns), `Sum of Sq` (\eqn{S}), `F`, `Satt.df` and `Den.df`
#'   (\eqn{q \kappa} and \eqn{m \kappa}), `Pr(>F)` (the F test's p-value)
#'   and, with permutations, `Pr(perm)`; the attributes `null` and
#'   `perm.statistic` hold the permuted statistics and the observed one.
#' @references Petersen, A., Liu, X. and Divani, A. A. (2021). Wasserstein
#'   F-tests and confidence bands for the Fréchet regression of density
#'   response curves. *The Annals of Statistics*, 49(1), 590--611.
#'
#'   Kennedy, P. E. (1995). Randomization tests in econometrics. *Journal of
#'   Business & Economic Statistics*, 13(1), 85--94.
#'
#'   McArdle, B. H. and Anderson, M. J. (2001). Fitting multivariate models
#'   to community data: a comment on distance-based redundancy analysis.
#'   *Ecology*, 82(1), 290--297.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag", "stations"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' regions$mean_stations <- vapply(regions$stations, mean, numeric(1))
#' fit0 <- wd_freg(mag ~ mean_depth, regions)
#' fit1 <- wd_freg(mag ~ mean_depth + mean_stations, regions)
#' anova(fit1)
#' set.seed(1)
#' anova(fit0, fit1, nperm = 99)
#' anova(fit0, fit1, nperm = 99, permute = "refit")
#' @importFrom stats anova
#' @export
anova.wd_freg <- function(object, ..., nperm = 0, strata = NULL,
                          permute = c("distances", "refit")) {
  others <- list(...)
  if (length(others) > 1) {
    stop_arg("...", "must hold at most one further model.",
      class = "quorvel_error_size")
  }
  nperm <- check_nperm(nperm)
  permute <- check_choice(permute, c("distances", "refit"), "permute")
  big <- if (length(others) == 1) others[[1]] else object
  if (!inherits(big, "wd_freg")) {
    stop_arg("...", "must be a <wd_freg> fit, not ", describe_value(big), ".",
      class = "quorvel_error_type")
  }
  if (ncol(big$design) == 0) {
    stop_arg("object", "has no covariates to test; it is the mean alone.")
  }
  strata <- check_freg_strata(strata, nobs(big))
  small <- if (length(others) == 1) {
    smaller_model(object, big)
  } else {
    mean_model(big)
  }
  test <- nested_test(
    big, small$design, small$slopes, nperm, strata, permute
  )
  n <- nobs(big)
  table <- data.frame(
    Res.Df = c(n - ncol(small$design) - 1, big$df.residual),
    RSS = c(small$rss, big$rss), Df = c(NA, test$df),
    `Sum of Sq` = c(NA, test$statistic), F = c(NA, test$F),
    Satt.df = c(NA, test$satt.df), Den.df = c(NA, test$den.df),
    `Pr(>F)` = c(NA, test$p.value),
    check.names = FALSE
  )
  if (nperm > 0) table[["Pr(perm)"]] <- c(NA, test$perm.p.value)
  row.names(table) <- c("1", "2")
  structure(
    table,
    heading = nested_heading(small$headings, nperm, strata, permute),
    null = test$null, perm.statistic = test$perm.statistic,
    permute = if (nperm > 0) permute,
    class = c("anova", "data.frame")
  )
}

# The smaller of two nested fits, as the test compares it with `big`: its
# design within big's, its slopes, the models' headings and its RSS.
smaller_model <- function(object, big) {
  list(
    design = nested_design(object, big), slopes = object$engine$slopes,
    headings = c(deparse(object$formula), deparse(big$formula)),
    rss = object$rss
  )
}

# The mean alone, as the smaller model against `big`.
mean_model <- function(big) {
  list(
    design = big$design[, 0, drop = FALSE],
    slopes = big$engine$slopes[, 0, drop = FALSE],
    headings = c(paste(big$response_name, "~ 1"), deparse(big$formula)),
    rss = big$tss
  )
}

nested_heading <- function(headings, nperm, strata, permute) {
  c(
    "Wasserstein F test of nested Fr\u00e9chet regression models\n",
    paste0("Model ", 1:2, ": ", headings, collapse = "\n"),
    if (nperm > 0) {
      paste0(
        "\nPermutation test: ", nperm, " permutations",
        if (!is.null(strata)) paste0(" within ", nlevels(strata), " strata"),
        ", ", if (permute == "distances") {
          "pseudo-F of the least-squares fits from the distance matrix"
        } else {
          "Sum of Sq of the refitted models"
        }
      )
    }
  )
}

# Strata as a factor with one value per object, or NULL.
check_freg_strata <- function(strata, n) {
  if (is.null(strata)) {
    return(NULL)
  }
  if (!is.null(dim(strata)) || is.list(strata) || !is.atomic(strata) ||
    !typeof(strata) %in% c("logical", "integer", "double", "character")) {
    stop_arg(
      "strata", "must be NULL or a vector with one block per object, not ",
      describe_value(strata), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(strata) != n) {
    stop_arg(
      "strata", "must have one value per object of the fit (", n,
      "); it has ", length(strata), ".",
      class = "quorvel_error_size"
    )
  }
  check_no_missing(strata, "strata")
  droplevels(as.factor(strata))
}

# A permutation of 1:n within the blocks of `strata` (any order if NULL).
permutation_within <- function(blocks, n) {
  if (is.null(blocks)) {
    return(sample.int(n))
  }
  order <- seq_len(n)
  for (block in blocks) {
    if (length(block) > 1) order[block] <- block[sample.int(length(block))]
  }
  order
}

# The centred design of `small` when it is nested in `big`: the same
# response and objects, fewer columns, all in the span of big's. Nested
# means each of small's columns is left, by big's span, with a part
# negligible against its own size, whatever the covariates' units.
nested_design <- function(small, big) {
  if (!inherits(small, "wd_freg")) {
    stop_arg(
      "object", "must be a <wd_freg> fit, not ", describe_value(small), ".",
      class = "quorvel_error_type"
    )
  }
  cells <- function(fit) {
    if (is.null(fit$approximation)) "NULL" else fit$approximation$cells
  }
  if (!identical(cells(small), cells(big))) {
    stop_arg(
      "...", "must be fitted on the same grid as `object`; it has `cells` = ",
      cells(big), " where `object` has ", cells(small), ".",
      class = "quorvel_error_data"
    )
  }
  same <- identical(small$response_name, big$response_name) &&
    identical(small$labels, big$labels) &&
    identical(small$engine$grid, big$engine$grid) &&
    identical(small$engine$reference, big$engine$reference)
  if (!same) {
    stop_arg(
      "...", "must be fitted to the same response and objects as `object`.",
      class = "quorvel_error_data"
    )
  }
  d0 <- small$design
  if (ncol(d0) >= ncol(big$design)) {
    stop_arg(
      "...", "must have more design columns than `object` (", ncol(d0),
      "); it has ", ncol(big$design), ". Give the smaller model first."
    )
  }
  if (ncol(d0) > 0) {
    left <- qr.resid(qr(big$design), d0)
    size <- sqrt(colSums(d0^2))
    if (any(sqrt(colSums(left^2)) > 1e-8 * size)) {
      stop_arg(
        "...", "must contain the design of `object`; `object` is not nested ",
        "in it."
      )
    }
  }
  d0
}

# The statistic, its Satterthwaite p-value and permutations for the columns
# that `big` adds to the smaller design `d0` (whose coefficient functions are
# `slopes0`). Everything is computed in the engine's units.
nested_test <- function(big, d0, slopes0, nperm, strata = NULL,
                        permute = "distances") {
  engine <- big$engine
  n <- nrow(big$design)
  q <- ncol(big$design) - ncol(d0)
  m <- big$df.residual
  small_values <- function(rows) {
    freg_values(engine, slopes0, d0[rows, , drop = FALSE])
  }
  flat <- sum(engine$tss_parts) == 0
  statistic <- added_sum_of_squares(big, d0, small_values, flat)
  rss <- sum(engine$rss_parts)
  distances <- local({
    d2 <- NULL
    function() {
      if (is.null(d2)) d2 <<- response_distances(big)
      d2
    }
  })
  moments <- residual_moments(big, distances)
  f <- if (flat) NA_real_ else (statistic / q) / (rss / m)
  kappa <- satterthwaite_ratio(moments, length(engine$grid))
  p <- if (is.na(f) || is.na(kappa)) NA_real_ else
    stats::pf(f, q * kappa, m * kappa, lower.tail = FALSE)
  # A fit that reaches every response leaves nothing to the null: what the
  # added columns explain is then no chance.
  if (!flat && rss == 0 && statistic > 0) p <- 0
  out <- list(
    statistic = times_power_of_two(statistic, 2 * engine$exponent), df = q,
    F = f, satt.df = q * kappa, den.df = m * kappa, p.value = p, null = NULL
  )
  if (nperm == 0) {
    return(out)
  }
  blocks <- if (is.null(strata)) NULL else split(seq_len(n), strata)
  extra <- added_columns(big$design, d0)
  perm <- if (permute == "distances") {
    distance_permutations(distances(), d0, extra, m, nperm, blocks)
  } else {
    refit_permutations(big, d0, extra, small_values, statistic, nperm, blocks)
  }
  out$null <- perm$null
  out$perm.statistic <- perm$statistic
  out$perm.p.value <- if (flat) NA_real_ else permuted_p(perm, nperm)
  out
}

# What the columns of `big` beyond `d0` explain, in the fit's scale; none
# when the responses are all one or it is within rounding.
added_sum_of_squares <- function(big, d0, small_values, flat) {
  engine <- big$engine
  # The global statistic was summed by the fit's own pass.
  statistic <- if (ncol(d0) == 0 && !is.null(engine$explained_parts)) {
    sum(engine$explained_parts)
  } else {
    nested_statistic(engine, engine$slopes, big$design, small_values)
  }
  if (flat || within_freg_rounding(statistic, nrow(big$design), engine)) {
    statistic <- 0
  }
  statistic
}

# Ties of the observed value, which rounding may put a little below it,
# count as reaching it.
permuted_p <- function(perm, nperm) {
  reach <- perm$null >= perm$statistic - 1e-9 * abs(perm$statistic)
  (sum(reach) + 1) / (nperm + 1)
}

# The old permutation test: the larger model refitted to the permuted added
# columns, and the statistic of the refits.
refit_permutations <- function(big, d0, extra, small_values, statistic,
                               nperm, blocks) {
  engine <- big$engine
  n <- nrow(big$design)
  moved <- moved_response(engine)
  null <- numeric(nperm)
  progress <- progressr::progressor(steps = nperm)
  for (b in seq_len(nperm)) {
    design <- cbind(d0, extra[permutation_within(blocks, n), , drop = FALSE])
    slopes <- coefficient_functions(moved, design, engine$grid)
    null[b] <- nested_statistic(engine, slopes, design, small_values)
    progress()
  }
  e2 <- 2 * engine$exponent
  list(
    null = times_power_of_two(null, e2),
    statistic = times_power_of_two(statistic, e2)
  )
}

# Permutations of the pseudo-F of the least-squares fits, computed from the
# matrix D of squared distances between the responses: with G = -JDJ/2
# their centred Gram matrix and H the projection onto the added columns made
# orthogonal to the smaller model, the sum of squares the added columns
# explain is tr(HG) = -tr(U'DU)/2 for an orthonormal basis U of centred
# columns, the same sum as PERMANOVA's (McArdle and Anderson, 2001). Each
# permutation of the added columns' rows costs one product of D with q
# columns.
distance_permutations <- function(d2, d0, extra, m, nperm, blocks) {
  n <- nrow(d2)
  q <- ncol(extra)
  total <- sum(d2) / (2 * n)
  u0 <- if (ncol(d0) > 0) qr.Q(qr(d0)) else NULL
  explained <- function(u) -sum(u * (d2 %*% u)) / 2
  small <- if (is.null(u0)) 0 else explained(u0)
  pseudo_f <- function(order) {
    u <- extra[order, , drop = FALSE]
    if (!is.null(u0)) u <- qr.Q(qr(u - u0 %*% crossprod(u0, u)))
    added <- explained(u)
    (added / q) / ((total - small - added) / m)
  }
  statistic <- pseudo_f(seq_len(n))
  null <- numeric(nperm)
  progress <- progressr::progressor(steps = nperm)
  for (b in seq_len(nperm)) {
    null[b] <- pseudo_f(permutation_within(blocks, n))
    progress()
  }
  list(null = null, statistic = statistic)
}

# An orthonormal basis of the part of big's design orthogonal to `d0`: the
# leading left singular vectors of big's orthonormal basis with d0's span
# taken out (a QR of the residuals alone would take rounding noise in the
# columns d0 already spans for directions).
added_columns <- function(design, d0) {
  basis <- qr.Q(qr(design))
  if (ncol(d0) > 0) {
    small <- qr.Q(qr(d0))
    basis <- basis - small %*% crossprod(small, basis)
  }
  svd(basis, nv = 0)$u[, seq_len(ncol(design) - ncol(d0)), drop = FALSE]
}

# The sum over the objects of the squared distances between the fits of the
# design `design` (coefficient functions `slopes`) and the smaller fits.
nested_statistic <- function(engine, slopes, design, small_values) {
  total <- 0
  for (rows in freg_blocks(nrow(design), length(engine$grid))) {
    v1 <- freg_values(engine, slopes, design[rows, , drop = FALSE])
    v0 <- small_values(rows)
    total <- total + sum(engine$widths * (v1 - v0)^2)
  }
  total
}

# The squared distances between the responses in the engine's units.
response_distances <- function(fit) {
  n <- nobs(fit)
  check_result_size(
    4 * as.double(n)^2, "object",
    what = sprintf(
      "the distances between its %s objects and their products",
      count_label(n)
    ),
    instead = paste(
      "Fit on fewer cells than objects (`cells` of wd_freg()), whose F test",
      "needs no distance matrix, with permute = \"refit\" for permutations."
    )
  )
  d2 <- native_distmat(list(moved_response(fit$engine)), 1)
  dimnames(d2) <- NULL
  d2
}

# The trace of the Gram matrix W of the least-squares residual functions,
# Q_i minus the unprojected fit, and the sum of its squared entries. These
# are also the trace and the sum of squares of the cells' matrix RR' (R the
# residuals on the grid, scaled by the square roots of the cell widths),
# whichever of the two is smaller: with fewer cells than objects, RR' is
# accumulated block by block in one pass, in time linear in the objects;
# otherwise W = -P D P / 2, with P the residual projection of the design
# (intercept included) and D the responses' squared distances.
residual_moments <- function(fit, distances) {
  engine <- fit$engine
  n <- nrow(fit$design)
  cells <- length(engine$grid)
  if (cells < n) {
    scale <- sqrt(engine$widths)
    outer <- matrix(0, cells, cells)
    trace <- 0
    lists <- set_lists(moved_response(engine))
    for (rows in freg_blocks(n, cells, 2^24)) {
      block <- list(x = lists$x[rows], cdf = lists$cdf[rows])
      # The responses as the fit sees them on its grid: their values, or on
      # equal cells their averages.
      values <- if (is.null(engine$approximation)) {
        grid_values(block, engine$grid)
      } else {
        cell_averages(block, length(engine$grid))
      }
      r <- values - engine$center -
        engine$slopes %*% t(fit$design[rows, , drop = FALSE])
      r <- scale * r
      trace <- trace + sum(r^2)
      outer <- outer + tcrossprod(r)
    }
    return(list(trace = trace, squares = sum(outer^2)))
  }
  d2 <- distances()
  u <- qr.Q(qr(cbind(1, fit$design)))
  residual <- function(a) a - u %*% crossprod(u, a)
  w <- residual(t(residual(d2))) / -2
  list(trace = sum(diag(w)), squares = sum(w^2))
}

# The Satterthwaite ratio (sum lambda)^2 / sum lambda^2 of the residual
# covariance's eigenvalues, from the residual Gram matrix W: the plug-in
# tr(W)^2 / tr(W^2). It lies between 1 (one direction of variation, as for
# point masses, where the test is lm()'s F test) and the number of cells.
# The plug-in leans towards 1, a sample covariance's eigenvalues spreading
# more than the true ones, which makes the test a little conservative; the
# ratio of moments estimated without bias under Gaussian residuals (W
# Wishart) was measured too and rejects 6.7-7.7% at n = 10 on skewed
# responses (bench/freg_calibration.R measures the plug-in).
satterthwaite_ratio <- function(moments, cells) {
  a <- moments$trace^2
  c <- moments$squares
  if (!(a > 0) || !(c > 0)) {
    return(NA_real_)
  }
  min(max(a / c, 1), cells)
}
