#' Local Fréchet regression of a distribution-valued response
#'
#' `wd_locreg()` fits the local-linear Fréchet regression of Petersen and
#' Müller (2019): the fit at covariates \eqn{x} is the quantile function
#' nearest in \eqn{L^2(0, 1)} to \eqn{\sum_i \ell_i(x) Q_i}, where
#' \eqn{\ell(x)} are the weights of the local-linear smoother at \eqn{x},
#' \eqn{\ell(x)^T = e_1^T (Z_x^T K_x Z_x)^{-1} Z_x^T K_x}, with \eqn{Z_x} the
#' rows \eqn{(1, X_i - x)} and \eqn{K_x} the kernel weights of the objects.
#' The weights sum to 1 and may be negative, so the combination is formed
#' on the union grid of the data's cumulative probabilities and projected
#' onto the non-decreasing functions by a weighted isotonic regression with
#' the cell widths as weights, then clipped to `[lower, upper]`: the fit is
#' exact, with no grid of quantiles to choose. With several covariates the
#' kernel is the product of one-dimensional kernels, each covariate scaled by
#' its standard deviation, and one bandwidth serves them all.
#'
#' The kernel and the bandwidth are chosen by leave-one-out cross-validation,
#' which is exact and deterministic: the smoother's weights with object
#' \eqn{i} left out, at \eqn{X_i}, are \eqn{\ell_j(X_i) / (1 - \ell_i(X_i))}
#' for \eqn{j \ne i} (the deletion formula of weighted least squares), so no
#' refit is needed; each left-out fit is projected like any other and its
#' loss is the exact squared distance \eqn{W_2^2(Q_i, \hat Q_{-i}(X_i))}. The
#' criterion at every candidate is kept in `cv`, and `plot(fit, which =
#' "cv")` draws it.
#'
#' The candidates are computed in parallel on [wd_threads()] processes
#' (forked from the session with [parallel::mclapply()], each running its
#' candidates on one native thread) when the loop is long enough to pay for
#' starting them, and in the session otherwise, or on Windows. Each
#' candidate's criterion is computed by the same code on the same operands
#' either way, and nothing is drawn at random, so the criteria, the choice
#' and the fit are identical, bit for bit, for any thread count.
#'
#' @param formula A model formula: on the left a distribution-valued column
#'   of `data`, on the right numeric covariates.
#' @param data A data set holding a [wd_set] column (see [wd_data()]).
#' @param bandwidth `NULL` to choose it by cross-validation among
#'   `bandwidths`, or one positive number: the bandwidth in units of the
#'   covariates' standard deviations.
#' @param kernel The candidate kernels, among `"gaussian"` and
#'   `"epanechnikov"`; cross-validation picks one when several are given
#'   (at the fixed `bandwidth`, when one is given).
#' @param bandwidths `NULL`, or the candidate bandwidths (in standard
#'   deviations). By default 30 values, evenly spaced in logarithm, from half
#'   the smallest at which every left-out fit has \eqn{p + 2} neighbours
#'   within one bandwidth to twice the covariates' range; candidates at
#'   which some left-out fit is undefined have an infinite criterion.
#' @inheritParams wd_freg
#' @return An object of class `wd_locreg`, with methods for [print()],
#'   [fitted()], [residuals()], [predict()] (with confidence bands, see
#'   [predict.wd_locreg()]), [plot()] and `ggplot2::autoplot()`. Its elements
#'   include `kernel`, `bandwidth` (in standard deviations), `bandwidths` (per
#'   covariate, in its units), `cv` (a data frame of `kernel`, `bandwidth`
#'   and the criterion `cv`, the mean squared leave-one-out distance),
#'   `r.squared` (\eqn{1 - \sum_i W_2^2(Q_i, \hat Q_i) / \sum_i W_2^2(Q_i,
#'   \bar Q)}), `rss`, `tss`, `rss_parts` and `n.projected`.
#' @references Petersen, A. and Müller, H.-G. (2019). Fréchet regression for
#'   random objects with Euclidean predictors. *The Annals of Statistics*,
#'   47(2), 691--719.
#' @seealso [wd_freg()] for the global model.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_locreg(mag ~ mean_depth, regions, lower = 0)
#' fit
#' plot(fit, which = "cv")
#' plot(fit)
#' predict(fit, data.frame(mean_depth = c(100, 500)))
#' @export
wd_locreg <- function(formula, data, bandwidth = NULL,
                      kernel = c("gaussian", "epanechnikov"),
                      bandwidths = NULL, lower = NULL, upper = NULL,
                      na.action) {
  call <- match.call()
  if (missing(na.action)) na.action <- getOption("na.action")
  kernel <- check_kernels(kernel)
  model <- freg_model(formula, data, na.action)
  bounds <- check_bounds(lower, upper)
  check_support_within(model$response, bounds)
  x <- local_covariates(model)
  engine <- local_engine(model$response, x, bounds)
  if (!is.null(bandwidth)) {
    bandwidth <- check_positive_number(bandwidth, "bandwidth", above = 0)
  }
  candidates <- if (!is.null(bandwidth)) {
    bandwidth
  } else if (!is.null(bandwidths)) {
    check_bandwidths(bandwidths)
  } else {
    default_bandwidths(engine$scaled)
  }
  cv <- cv_table(engine, kernel, candidates)
  chosen <- locreg_choice(engine, cv, fixed = !is.null(bandwidth))
  fits <- local_pass(engine, chosen$smoother)
  structure(
    list(
      call = call, formula = formula, terms = model$terms,
      response_name = model$response_name, labels = names(model$response),
      covariates = model$covariates, response = model$response,
      columns = colnames(x), x = x, engine = engine,
      kernel = chosen$kernel, bandwidth = chosen$bandwidth,
      bandwidths = stats::setNames(chosen$bandwidth * engine$sd, colnames(x)),
      cv = cv, lower = bounds$lower, upper = bounds$upper,
      rss_parts = fits$rss, tss_parts = fits$tss, rss = sum(fits$rss),
      tss = sum(fits$tss),
      r.squared = freg_r_squared(sum(fits$rss), sum(fits$tss)),
      n.projected = fits$projected, grid = engine$grid
    ),
    class = "wd_locreg"
  )
}

# The kernel and bandwidth of least cross-validated error in `cv`, with
# their smoother; `fixed` when the bandwidth was given.
locreg_choice <- function(engine, cv, fixed) {
  if (!fixed && !any(is.finite(cv$cv))) {
    stop_arg(
      "bandwidths", "leave some object without enough neighbours for a ",
      "local-linear fit at every candidate; give larger ones."
    )
  }
  best <- which.min(cv$cv)
  chosen <- list(kernel = cv$kernel[best], bandwidth = cv$bandwidth[best])
  chosen$smoother <- local_weights(engine, engine$scaled, chosen$kernel,
    chosen$bandwidth)
  if (anyNA(chosen$smoother)) {
    stop_arg(
      "bandwidth", "is too small: some object has too few neighbours for a ",
      "local-linear fit."
    )
  }
  chosen
}

local_kernels <- c("gaussian", "epanechnikov")

check_kernels <- function(kernel) {
  if (!is.character(kernel) || length(kernel) == 0 || anyNA(kernel) ||
    !all(kernel %in% local_kernels)) {
    stop_arg(
      "kernel", "must name kernels among ",
      paste0("\"", local_kernels, "\"", collapse = ", "), ", not ",
      describe_value(kernel), ".",
      class = vector_class(kernel, is.character)
    )
  }
  unique(kernel)
}

# Candidate bandwidths of a cross-validation, for local fits and smoothed
# transport maps alike: positive, finite, at most a thousand (each costs a
# fit per object), sorted and unique.
check_bandwidths <- function(bandwidths, arg = "bandwidths") {
  bandwidths <- check_finite_numeric(bandwidths, arg)
  if (length(bandwidths) > 1000) {
    stop_arg(
      arg, "must have at most 1000 candidates; it has ",
      length(bandwidths), ".", class = "quorvel_error_size"
    )
  }
  bad <- which(bandwidths <= 0)
  if (length(bad) > 0) {
    stop_arg(
      arg, "must be positive; it is ",
      describe_value(bandwidths[bad[1]]), " at position ", bad[1], "."
    )
  }
  sort(unique(bandwidths))
}

# The numeric covariates of the model, without the intercept.
local_covariates <- function(model) {
  x <- model$x[, -1, drop = FALSE]
  if (ncol(x) == 0) {
    stop_arg("formula", "must name at least one covariate on its right side.")
  }
  numeric_terms <- vapply(model$covariates, is.numeric, logical(1))
  if (!all(numeric_terms)) {
    stop_arg(
      "formula", "must have numeric covariates for a local fit; ",
      paste0("`", names(model$covariates)[!numeric_terms], "`",
        collapse = ", "), " is not."
    )
  }
  constant <- vapply(seq_len(ncol(x)), function(j) {
    all(x[, j] == x[1, j])
  }, logical(1))
  if (any(constant)) {
    stop_arg(
      "formula", "has a constant covariate column: ",
      paste0("`", colnames(x)[constant], "`", collapse = ", "), "."
    )
  }
  if (nrow(x) < ncol(x) + 2) {
    stop_arg(
      "data", "must have at least ", ncol(x) + 2, " objects for a local-",
      "linear fit on ", ncol(x), " covariates; it has ", nrow(x), ".",
      class = "quorvel_error_size"
    )
  }
  attr(x, "assign") <- NULL
  x
}

# What every local fit of one response shares: the response moved by a
# common reference location (as in wd_freg(), so that large locations keep
# their digits in signed combinations), its values on the union grid, the
# cell widths, the covariates on the scale of their standard deviations and
# the bounds (moved).
local_engine <- function(response, x, bounds) {
  n <- length(response)
  means <- set_means(response)
  reference <- mean(means)
  if (abs(reference) <= 16 * max(abs(means - reference))) reference <- 0
  moved <- set_lists(
    if (reference == 0) response else shift_set(response, reference)
  )
  grid <- union_grid(moved)
  sd <- apply(x, 2, function(v) sqrt(mean((v - mean(v))^2)))
  center <- native_barycenter(NULL, rep(1 / n, n), moved)
  list(
    response = unclass(response), reference = reference, grid = grid,
    widths = diff(c(0, grid)), values = grid_values(moved, grid),
    center = center$x, sd = sd, scaled = sweep(x, 2, sd, "/"),
    lower = if (is.null(bounds$lower)) -Inf else bounds$lower - reference,
    upper = if (is.null(bounds$upper)) Inf else bounds$upper - reference
  )
}

kernel_values <- function(u, kernel) {
  switch(kernel,
    gaussian = exp(-u^2 / 2),
    epanechnikov = pmax(1 - u^2, 0)
  )
}

# The local-linear smoother's weights at each row of `targets` (covariates
# on the scale of standard deviations): a matrix with a row per target and a
# column per object, NA in the rows where the local design is singular. The
# weighted least-squares problem is solved by a QR decomposition of the
# design rows scaled by the roots of the kernel weights, restricted to the
# objects of positive weight; the weights are the first row of
# R^-1 Q' times those roots. `case` multiplies the kernel weights (the
# objects' multiplicities in a bootstrap resample). `degree = 2` gives the
# local-quadratic smoother (the squares and products of the covariates'
# differences join the design), whose bias is of higher order.
local_weights <- function(engine, targets, kernel, h, case = NULL,
                          degree = 1) {
  x <- engine$scaled
  n <- nrow(x)
  p <- ncol(x)
  pairs <- if (degree == 2) {
    which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  } else {
    matrix(0L, 0, 2)
  }
  columns <- 1 + p + nrow(pairs)
  out <- matrix(NA_real_, nrow(targets), n)
  for (r in seq_len(nrow(targets))) {
    diffs <- sweep(x, 2, targets[r, ])
    k <- rep(1, n)
    for (j in seq_len(p)) k <- k * kernel_values(diffs[, j] / h, kernel)
    if (!is.null(case)) k <- k * case
    inside <- which(k > 0)
    if (length(inside) < columns) next
    root <- sqrt(k[inside])
    d <- diffs[inside, , drop = FALSE]
    squares <- d[, pairs[, 1], drop = FALSE] * d[, pairs[, 2], drop = FALSE]
    qr_z <- qr(cbind(1, d, squares) * root)
    if (qr_z$rank < columns) next
    # The first row of R^-1 Q': solve R' e = e_1 (with the pivoting), then
    # Q e. Relative rank is judged by qr()'s own tolerance.
    e1 <- numeric(columns)
    e1[match(1L, qr_z$pivot)] <- 1
    coef <- backsolve(qr.R(qr_z), e1, transpose = TRUE)
    row <- numeric(n)
    row[inside] <- drop(qr.Q(qr_z) %*% coef) * root
    out[r, ] <- row
  }
  out
}

# The fitted values on the grid of combinations of the objects with the
# weights in the rows of `weights`: signed sums, projected, clipped. One
# column per row of `weights`.
local_values <- function(engine, weights) {
  v <- isotonic_columns(engine$values %*% t(weights), engine$widths)
  if (engine$lower > -Inf || engine$upper < Inf) {
    v[] <- pmin(pmax(v, engine$lower), engine$upper)
  }
  v
}

moved_object <- function(engine, i) {
  d <- engine$response[[i]]
  if (engine$reference == 0) {
    return(d)
  }
  list(x = d$x - engine$reference, cdf = d$cdf)
}

# The squared distances of the objects `rows` to fits given by the rows of
# `weights`, block by block.
local_losses <- function(engine, weights, rows = seq_len(nrow(weights))) {
  out <- numeric(length(rows))
  projected <- 0L
  for (block in freg_blocks(length(rows), length(engine$grid))) {
    v <- local_values(engine, weights[block, , drop = FALSE])
    projected <- projected + sum(attr(v, "projected"))
    ds <- lapply(rows[block], moved_object, engine = engine)
    out[block] <- pmax(native_sq_to_columns(ds, v, engine$grid), 0)
  }
  attr(out, "projected") <- projected
  out
}

# The criterion at every pair of candidate kernel and bandwidth, shared
# among forked processes when that pays (see reg-locreg-cv.R).
cv_table <- function(engine, kernels, candidates,
                     threads = native_thread_count(),
                     min_seconds = cv_fork_min_seconds) {
  grid <- expand.grid(
    bandwidth = candidates, kernel = kernels, stringsAsFactors = FALSE
  )
  tasks <- nrow(grid)
  criterion <- function(r) {
    loo_criterion(engine, grid$kernel[r], grid$bandwidth[r])
  }
  seconds <- cv_seconds(length(engine$response), length(engine$grid), tasks)
  workers <- cv_workers(threads, tasks, seconds, min_seconds)
  cv <- if (workers > 1) {
    forked_map(seq_len(tasks), criterion, workers)
  } else {
    lapply(seq_len(tasks), criterion)
  }
  data.frame(
    kernel = grid$kernel, bandwidth = grid$bandwidth,
    cv = unlist(cv, use.names = FALSE)
  )
}

# The leave-one-out criterion at one kernel and bandwidth: the mean squared
# distance of each object to the fit of the others at its covariates. Inf
# where some left-out fit is undefined.
loo_criterion <- function(engine, kernel, h) {
  l <- local_weights(engine, engine$scaled, kernel, h)
  loo <- loo_weights(l)
  if (is.null(loo)) {
    return(Inf)
  }
  mean(local_losses(engine, loo))
}

# Closed-form leave-one-out weights: row i of the smoother at X_i, with its
# own weight removed and the rest divided by 1 - l_ii. NULL when a row is
# undefined or an object carries all of its own fit.
loo_weights <- function(l) {
  own <- diag(l)
  if (anyNA(l) || any(1 - own <= sqrt(.Machine$double.eps))) {
    return(NULL)
  }
  diag(l) <- 0
  l / (1 - own)
}

# The fits at the data and their sums of squares.
local_pass <- function(engine, smoother) {
  rss <- local_losses(engine, smoother)
  center <- list(x = engine$center, cdf = engine$grid)
  ds <- lapply(seq_along(engine$response), moved_object, engine = engine)
  tss <- drop(native_dist_to_protos(list(ds), list(list(center)), 1))
  list(rss = as.vector(rss), tss = tss, projected = attr(rss, "projected"))
}

# Candidate bandwidths: from half the smallest at which every object has,
# with itself left out, p + 2 others strictly inside the support of the
# Epanechnikov kernel (the largest over objects of the distance to the
# (p + 2)-th nearest, in the largest coordinate difference), to twice the
# widest covariate range, where the fit is nearly the global linear one.
# Below that smallest value the compact kernel leaves some left-out fit
# undefined (its criterion is then Inf), while the Gaussian kernel, with
# about two thirds of its weight within one bandwidth, still has neighbours.
default_bandwidths <- function(scaled, count = 30) {
  n <- nrow(scaled)
  p <- ncol(scaled)
  need <- min(p + 2, n - 1)
  reach <- vapply(seq_len(n), function(i) {
    d <- apply(abs(sweep(scaled, 2, scaled[i, ])), 1, max)[-i]
    sort(d)[need]
  }, numeric(1))
  from <- 0.5 * max(reach)
  to <- 2 * max(apply(scaled, 2, function(v) diff(range(v))))
  if (!(to > from)) to <- 2 * from
  exp(seq(log(from), log(to), length.out = count))
}

# The covariates of `newdata`, checked, on the scale of the fit.
local_targets <- function(object, newdata) {
  if (is.null(newdata)) {
    return(list(scaled = object$engine$scaled, labels = object$labels))
  }
  x <- newdata_design(object, newdata)
  x <- x[, -1, drop = FALSE]
  list(
    scaled = sweep(x, 2, object$engine$sd, "/"),
    labels = if (.row_names_info(newdata) > 0) row.names(newdata) else NULL
  )
}
