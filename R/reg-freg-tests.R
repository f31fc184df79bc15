# Wasserstein F tests of Fréchet regression fits: the global test (no effect
# of any covariate) and the partial test of nested models.

#' Wasserstein F tests of Fréchet regression fits
#'
#' `anova(fit)` tests whether any covariate moves the distributions (the
#' global test); `anova(fit0, fit1)` whether the covariates that `fit1` adds
#' to the nested `fit0` do (the partial test). The statistic is the sum over
#' the objects of the squared 2-Wasserstein distances between the fits of the
#' two models, \eqn{S = \sum_i W_2^2(\hat Q_i^{(1)}, \hat Q_i^{(0)})} (for
#' the global test, between each fit and the barycenter). Under the null
#' hypothesis \eqn{S} is asymptotically \eqn{\sum_j \lambda_j \omega_j},
#' with \eqn{\omega_j} independent \eqn{\chi^2_{q}} (\eqn{q} the number of
#' added design columns) and \eqn{\lambda_j} the eigenvalues of the
#' covariance operator of the residual quantile functions of the larger
#' model (Petersen, Liu and Divani, 2021). The Satterthwaite approximation
#' matches its first two moments with a scaled \eqn{\chi^2}: with
#' \eqn{F = S / (q \sum_j \lambda_j)}, \eqn{b F} is \eqn{\chi^2_b} with
#' \eqn{b = q (\sum_j \lambda_j)^2 / \sum_j \lambda_j^2}.
#'
#' The two sums come from the residual Gram matrix, the inner products of
#' the residual step functions \eqn{Q_i - \hat Q_i} on the union grid:
#' \eqn{\sum_j \lambda_j} is its trace over \eqn{n} and \eqn{\sum_j
#' \lambda_j^2} the sum of its squared entries over \eqn{n^2}. Both are exact;
#' the matrix is computed in blocks and never held whole.
#'
#' With `nperm > 0`, the added columns, made orthogonal to the smaller
#' model's, are permuted across the objects (Kennedy, 1995; for the global
#' test, the covariates themselves), the larger model refitted and \eqn{S}
#' recomputed; the p-value is \eqn{(b + 1) / (B + 1)}, where \eqn{b} of the
#' \eqn{B} permuted statistics reach the observed one. Permutations are drawn
#' with R's random number generator, so [set.seed()] reproduces them; each
#' refit costs as much as the fit. Progress is reported through progressr.
#'
#' @param object A `wd_freg` fit.
#' @param ... For the partial test, the larger model, fitted to the same
#'   response and objects, whose design contains the design of `object`.
#' @param nperm The number of permutations (0 for none).
#' @return A data frame of class `c("anova", "data.frame")` with a row per
#'   model: `Res.Df`, `RSS` (residual sum of squared distances), `Df` (added
#'   design columns), `Sum of Sq` (\eqn{S}), `F`, `Satt.df` (\eqn{b}),
#'   `Pr(>F)` (the Satterthwaite p-value) and, with permutations, `Pr(perm)`;
#'   the attribute `null` holds the permuted statistics.
#' @references Petersen, A., Liu, X. and Divani, A. A. (2021). Wasserstein
#'   F-tests and confidence bands for the Fréchet regression of density
#'   response curves. *The Annals of Statistics*, 49(1), 590--611.
#'
#'   Kennedy, P. E. (1995). Randomization tests in econometrics. *Journal of
#'   Business & Economic Statistics*, 13(1), 85--94.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag", "stations"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' regions$mean_stations <- vapply(regions$stations, mean, numeric(1))
#' fit0 <- wd_freg(mag ~ mean_depth, regions)
#' fit1 <- wd_freg(mag ~ mean_depth + mean_stations, regions)
#' anova(fit1)
#' set.seed(1)
#' anova(fit0, fit1, nperm = 99)
#' @importFrom stats anova
#' @export
anova.wd_freg <- function(object, ..., nperm = 0) {
  others <- list(...)
  if (length(others) > 1) {
    stop_arg("...", "must hold at most one further model.")
  }
  nperm <- check_nperm(nperm)
  big <- if (length(others) == 1) others[[1]] else object
  if (!inherits(big, "wd_freg")) {
    stop_arg("...", "must be a <wd_freg> fit, not ", describe_type(big), ".")
  }
  if (ncol(big$design) == 0) {
    stop_arg("object", "has no covariates to test; it is the mean alone.")
  }
  if (length(others) == 1) {
    small_design <- nested_design(object, big)
    small_slopes <- object$engine$slopes
    headings <- c(deparse(object$formula), deparse(big$formula))
    small_rss <- object$rss
  } else {
    small_design <- big$design[, 0, drop = FALSE]
    small_slopes <- big$engine$slopes[, 0, drop = FALSE]
    response <- big$response_name
    headings <- c(paste(response, "~ 1"), deparse(big$formula))
    small_rss <- big$tss
  }
  test <- nested_test(big, small_design, small_slopes, nperm)
  n <- nobs(big)
  table <- data.frame(
    Res.Df = c(n - ncol(small_design) - 1, big$df.residual),
    RSS = c(small_rss, big$rss), Df = c(NA, test$df),
    `Sum of Sq` = c(NA, test$statistic), F = c(NA, test$F),
    Satt.df = c(NA, test$satt.df), `Pr(>F)` = c(NA, test$p.value),
    check.names = FALSE
  )
  if (nperm > 0) table[["Pr(perm)"]] <- c(NA, test$perm.p.value)
  row.names(table) <- c("1", "2")
  structure(
    table,
    heading = c(
      "Wasserstein F test of nested Fr\u00e9chet regression models\n",
      paste0("Model ", 1:2, ": ", headings, collapse = "\n")
    ),
    null = test$null, class = c("anova", "data.frame")
  )
}

# The centred design of `small` when it is nested in `big`: the same
# response and objects, fewer columns, all in the span of big's.
nested_design <- function(small, big) {
  if (!inherits(small, "wd_freg")) {
    stop_arg(
      "object", "must be a <wd_freg> fit, not ", describe_type(small), "."
    )
  }
  same <- identical(small$response_name, big$response_name) &&
    identical(small$labels, big$labels) &&
    identical(small$engine$grid, big$engine$grid) &&
    identical(small$engine$reference, big$engine$reference)
  if (!same) {
    stop_arg(
      "...", "must be fitted to the same response and objects as `object`."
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
    if (max(abs(left)) > 1e-8 * max(1, max(abs(d0)))) {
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
# `slopes0`).
nested_test <- function(big, d0, slopes0, nperm) {
  engine <- big$engine
  n <- nrow(big$design)
  q <- ncol(big$design) - ncol(d0)
  small_values <- function(rows) {
    freg_values(engine, slopes0, d0[rows, , drop = FALSE])
  }
  statistic <- nested_statistic(engine, engine$slopes, big$design, small_values)
  trace <- big$rss
  hs <- residual_hs(big)
  f <- if (trace > 0) statistic / (q * trace / n) else NA_real_
  satt <- if (hs > 0) q * trace^2 / hs else NA_real_
  p <- if (is.na(f) || is.na(satt)) NA_real_ else
    stats::pchisq(satt * f, satt, lower.tail = FALSE)
  out <- list(
    statistic = statistic, df = q, F = f, satt.df = satt, p.value = p,
    null = NULL
  )
  if (nperm > 0) {
    extra <- added_columns(big$design, d0)
    moved <- moved_response(engine)
    null <- numeric(nperm)
    progress <- progressr::progressor(steps = nperm)
    for (b in seq_len(nperm)) {
      design <- cbind(d0, extra[sample.int(n), , drop = FALSE])
      slopes <- coefficient_functions(moved, design, engine$grid)
      null[b] <- nested_statistic(engine, slopes, design, small_values)
      progress()
    }
    out$null <- null
    out$perm.p.value <- (sum(null >= statistic) + 1) / (nperm + 1)
  }
  out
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

# The sum of the squared entries of the residual Gram matrix G = R'R, where
# the columns of R are the residual functions scaled by the square roots of
# the cell widths (so that inner products are cross-products). It is also
# the sum of the squared entries of RR', whichever of the two is smaller:
# with fewer cells than objects, RR' is accumulated block by block in one
# pass; otherwise each block of G is formed from a block of residuals and
# the blocks after it, which are recomputed rather than kept.
residual_hs <- function(fit) {
  engine <- fit$engine
  n <- nrow(fit$design)
  cells <- length(engine$grid)
  blocks <- freg_blocks(n, cells, 2^25)
  scale <- sqrt(engine$widths)
  residuals_of <- function(rows) {
    v <- freg_values(engine, engine$slopes, fit$design[rows, , drop = FALSE])
    scale * residual_block(engine, rows, v)
  }
  if (cells < n) {
    outer <- matrix(0, cells, cells)
    for (rows in blocks) outer <- outer + tcrossprod(residuals_of(rows))
    return(sum(outer^2))
  }
  total <- 0
  for (a in seq_along(blocks)) {
    ra <- residuals_of(blocks[[a]])
    total <- total + sum(crossprod(ra)^2)
    for (b in seq_along(blocks)[-seq_len(a)]) {
      total <- total + 2 * sum(crossprod(ra, residuals_of(blocks[[b]]))^2)
    }
  }
  total
}
