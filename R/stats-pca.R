#' Principal components of distribution-valued data
#'
#' Log-PCA: principal component analysis in the tangent space of the
#' 2-Wasserstein space at the barycenter. In one dimension the tangent space
#' is \eqn{L^2(0, 1)} and the logarithm of a distribution is its quantile
#' function less the barycenter's, so this is the PCA of the centred quantile
#' functions \eqn{Q_i - \bar Q}; with several variables, of their tuples
#' under the inner product \eqn{\sum_v w_v \langle f_v, g_v \rangle} of the
#' variable weights.
#'
#' The analysis eigen-decomposes the \eqn{n \times n} Gram matrix \eqn{K} of
#' the centred quantile functions. Its entries are never differences of
#' large inner products, which cancel when the distributions are wide
#' relative to how much they differ: they come from exact squared distances,
#' \eqn{K_{ij} = (W^2(Q_i, \bar Q) + W^2(Q_j, \bar Q) - W^2(Q_i, Q_j)) / 2},
#' or, when the objects outnumber the steps of the barycenter, from the
#' centred functions formed explicitly on the barycenter's grid (whichever
#' needs less memory). With \eqn{K = U \Lambda U^T}:
#' * the variance along component \eqn{k} is \eqn{\lambda_k = \Lambda_k / n};
#'   the variances of all components add up to the total inertia [wd_var()],
#'   and `share` is each one's part of it;
#' * the scores are \eqn{U \Lambda^{1/2}}, which is what [stats::cmdscale()]
#'   gives for `wd_distmat(data, weights, squared = FALSE)`, up to the sign
#'   of each column;
#' * principal function \eqn{k} is
#'   \eqn{\phi_k = \sum_i a_{ik} (Q_i - \bar Q)} with
#'   \eqn{a_{ik} = U_{ik} / \Lambda_k^{1/2}} (the coefficients sum to 0): a
#'   step function on the union of the objects' cumulative probabilities,
#'   of norm 1.
#'
#' Only the components asked for are computed: by default the first 10, as
#' most analyses look at a few. With \pkg{RSpectra} installed, a partial
#' eigensolver finds them without the full decomposition (the full
#' [eigen()] otherwise, and for small data), and principal functions are
#' built for the kept components only. The inertia the kept components leave
#' out is reported as `rest`. `rank = NULL` keeps every component of
#' positive variance, as earlier versions did by default. Progress is
#' reported through \pkg{progressr}, when asked for:
#' `progressr::with_progress(wd_pca(data))`.
#'
#' Signs are arbitrary; each component's is chosen so that the object with
#' the largest absolute score scores positive. Only components of positive
#' variance (above \eqn{10^{-10}} of the first) are kept.
#'
#' Moving the barycenter along a component, \eqn{\bar Q + c \phi_k}, can give
#' a function that decreases somewhere, which is no quantile function: the
#' tangent space is larger than the space of distributions (Bigot et al.,
#' 2017). `plot()` projects such moves back onto the quantile functions (the
#' nearest non-decreasing step function in \eqn{L^2}, by weighted isotonic
#' regression on the grid with the step widths as weights), within the range
#' of the data's values, and marks those the projection changes visibly.
#'
#' @param data A data set of distribution-valued columns (see [wd_data()])
#'   with at least two objects, or a lone [wd_set].
#' @inheritParams wd_weights
#' @param rank The most components to keep (10 by default); `NULL` for all
#'   of positive variance.
#' @return An object of class `wd_pca`, a list with
#'   * `sdev`: the standard deviations of the kept components,
#'     \eqn{\lambda_k^{1/2}};
#'   * `values`: their variances \eqn{\lambda_k}, and `share`, each one's
#'     part of `total`, the total inertia; `rest` is the inertia of the
#'     components not kept (`total - sum(values)`, 0 up to rounding when all
#'     were kept);
#'   * `scores`: a matrix with a row per object and a column per component;
#'   * `coefficients`: the matrix of \eqn{a_{ik}};
#'   * `functions`: per variable, a list of `cdf` (the grid of the step
#'     functions) and `values` (a matrix with a row per step and a column per
#'     component: the principal functions);
#'   * `barycenter`: per variable, the barycenter (a [wd_distribution]);
#'   * `range`: per variable, the smallest and largest value of the data;
#'   * `weights`: the variable weights used;
#'   * `n` and `kind`, the number and kind of objects analysed.
#' @references Bigot, J., Gouet, R., Klein, T. and López, A. (2017). Geodesic
#'   PCA in the Wasserstein space by convex PCA. *Annales de l'Institut Henri
#'   Poincaré, Probabilités et Statistiques*, 53(1), 1--26.
#'
#'   Petersen, A. and Müller, H.-G. (2016). Functional data analysis for
#'   density functions by transformation to a Hilbert space. *The Annals of
#'   Statistics*, 44(1), 183--218.
#'
#'   Panaretos, V. M. and Zemel, Y. (2020). *An Invitation to Statistics in
#'   Wasserstein Space*. SpringerBriefs in Probability and Mathematical
#'   Statistics. Springer, Cham.
#' @seealso [wd_var()] for the total inertia, [stats::cmdscale()].
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' pca <- wd_pca(regions, weights = "standardize")
#' pca
#' summary(pca)
#' head(pca$scores[, 1:2])
#' predict(pca, regions[1:3, ])[, 1:2]
#' plot(pca, components = 1)
#' @export
wd_pca <- function(data, weights = NULL, rank = 10) {
  cols <- distribution_columns(data, "data")
  variables <- cols$variables
  n <- length(variables[[1]])
  if (n < 2) {
    stop_arg("data", "must hold at least two objects; it has ", n, ".",
      class = "quorvel_error_size")
  }
  weights <- variable_weights(weights, variables)
  if (!is.null(rank)) rank <- check_rank(rank, n)
  # Progress (shown when the user asks for it with progressr's handlers):
  # the barycenters, the components, then each variable's functions.
  progress <- progressr::progressor(steps = 2 + length(variables))
  spreads <- lapply(variables, barycenter_spread)
  progress("barycenters")
  centers <- lapply(spreads, `[[`, "center")
  inertia <- pca_inertia(spreads, weights)
  weights <- inertia$weights
  total <- inertia$total
  to_center <- Reduce(`+`, Map(function(p, w) {
    if (w > 0) w * p$distances else 0
  }, spreads, weights))
  eig <- centred_eigen(variables, centers, to_center, weights, rank)
  progress("components")
  oriented <- oriented_components(eig, cols$labels)
  values <- stats::setNames(eig$values / n, oriented$components)
  functions <- principal_function_list(variables, centers,
    oriented$coefficients, eig, progress)
  labels <- names(variables)
  structure(list(
    sdev = sqrt(values), values = values, share = values / total,
    total = total, rest = max(total - sum(values), 0),
    scores = oriented$scores, coefficients = oriented$coefficients,
    functions = functions,
    barycenter = stats::setNames(centers, labels),
    range = stats::setNames(lapply(variables, value_range), labels),
    weights = stats::setNames(weights, labels), n = n,
    kind = if (is.data.frame(data)) "data set" else "set"
  ), class = "wd_pca")
}

# The total inertia under the variables' weights, refused when it is 0 or
# beyond double precision. A variable without spread weighs nothing: it
# would add only rounding noise to the Gram matrix.
pca_inertia <- function(spreads, weights) {
  spread <- vapply(spreads, `[[`, numeric(1), "variance")
  flat <- vapply(spreads, `[[`, logical(1), "flat")
  weights[flat] <- 0
  total <- sum(weights * spread)
  representable <- is.finite(total) && total >= .Machine$double.xmin
  if (any(weights > 0) && !representable) {
    stop_arg(
      "data", "has squared distances beyond double precision (its total ",
      "inertia is ", describe_value(total), "); rescale its values or weights."
    )
  }
  if (!(total > 0)) {
    stop_arg(
      "data", "must vary across its objects (with positive weights); its ",
      "total inertia is 0."
    )
  }
  list(weights = weights, total = total)
}

# The eigenvectors turned so that each one's largest entry is positive, as
# scores (u sqrt(lambda)) and coefficients (u / sqrt(lambda)), with a row
# per object and a column per component, and the components' names.
oriented_components <- function(eig, labels) {
  lambda <- eig$values
  u <- eig$vectors
  flip <- sign(u[cbind(apply(abs(u), 2, which.max), seq_along(lambda))])
  u <- sweep(u, 2, flip, "*")
  components <- paste0("PC", seq_along(lambda))
  scores <- sweep(u, 2, sqrt(lambda), "*")
  coefficients <- sweep(u, 2, sqrt(lambda), "/")
  dimnames(scores) <- dimnames(coefficients) <- list(labels, components)
  list(scores = scores, coefficients = coefficients, components = components)
}

# `rank` as a count; beyond the number of objects it asks for every
# component, so huge values need no integer conversion.
check_rank <- function(rank, n) {
  if (is.numeric(rank) && length(rank) == 1 && isTRUE(rank > n)) rank <- n
  check_count(rank, "rank")
}

value_range <- function(s) {
  s <- unclass(s)
  c(
    min(vapply(s, function(d) d$x[1], numeric(1))),
    max(vapply(s, function(d) d$x[length(d$x)], numeric(1)))
  )
}

# The leading eigenpairs (at most `rank`, all for NULL) of the Gram matrix of
# the centred quantile functions, with the eigenvalues that are zero up to
# rounding left out. The Gram matrix is built from the side that needs less
# memory: n x n from exact distances, or through the n objects' centred
# functions on the barycenters' grids when those have fewer steps in all.
centred_eigen <- function(variables, centers, to_center, weights, rank) {
  n <- length(variables[[1]])
  used <- which(weights > 0)
  steps <- sum(vapply(centers[used], function(b) length(b$x), numeric(1)))
  by_functions <- steps < n
  k <- if (is.null(rank)) n else rank
  partial <- k < n / 4 && n > 200 &&
    requireNamespace("RSpectra", quietly = TRUE)
  # The matrix and its copies (the full decompositions copy it and return
  # as many vectors again), then the principal functions, a step by
  # component matrix per variable, and their partial sums.
  copies <- if (partial) 1.5 else 3
  grids <- sum(vapply(centers, function(b) length(b$x), numeric(1)))
  check_result_size(
    copies * as.double(n) * (if (by_functions) steps else n) +
      3 * grids * min(k, n) + 2^22,
    "data",
    what = sprintf(
      "the principal components of its %s objects", count_label(n)
    ),
    instead = "Use fewer objects, a smaller `rank`, or a sample of objects."
  )
  residuals <- NULL
  eig <- if (by_functions) {
    residuals <- centred_function_matrix(variables[used], centers[used])
    mass <- unlist(Map(function(b, w) w * diff(c(0, b$cdf)),
      centers[used], weights[used]), use.names = FALSE)
    function_eigen(residuals, mass, k, partial)
  } else {
    gram_eigen(polarised_gram(variables, to_center, weights), k, partial)
  }
  keep <- eig$values > 1e-10 * max(eig$values[1], 0)
  keep <- keep & seq_along(keep) <= k
  list(
    values = eig$values[keep], vectors = eig$vectors[, keep, drop = FALSE],
    residuals = residuals, used = used
  )
}

# K[i, j] = <Q_i - B, Q_j - B> summed over the variables with their
# weights, as (W2(i, B) + W2(j, B) - W2(i, j)) / 2: every term an exact
# squared distance, so nothing cancels however wide the distributions are.
# Built in place in the distance matrix, a block of columns at a time;
# `to_center` holds the weighted squared distances to the barycenters.
polarised_gram <- function(variables, to_center, weights) {
  n <- length(variables[[1]])
  gram <- native_distmat(variables, weights)
  width <- max(1L, floor(2^22 / n))
  for (first in seq(1L, n, by = width)) {
    j <- first:min(n, first + width - 1L)
    gram[, j] <- (to_center + rep(to_center[j], each = n) - gram[, j]) / 2
  }
  gram
}

# The centred functions of every object, one column each, on the grids of
# the barycenters (variable after variable): with the step widths times the
# variable weights as the mass of each row, their weighted cross products
# are the Gram matrix.
centred_function_matrix <- function(variables, centers) {
  steps <- vapply(centers, function(b) length(b$x), numeric(1))
  out <- matrix(0, sum(steps), length(variables[[1]]))
  last <- cumsum(steps)
  for (v in seq_along(variables)) {
    rows <- (last[v] - steps[v] + 1):last[v]
    out[rows, ] <- centred_values(
      variables[[v]], centers[[v]], seq_along(variables[[v]])
    )
  }
  out
}

# Q_i - B for the objects `i` of a set, read in the middle of every step of
# the barycenter's grid (a step of every Q_i lies within each): a row per
# step, a column per object, each a difference of two exact values.
centred_values <- function(s, center, i) {
  grid <- center$cdf
  middle <- (c(0, grid[-length(grid)]) + grid) / 2
  s <- unclass(s)
  vapply(
    i, function(j) native_quantile(s[[j]], middle) - center$x,
    numeric(length(grid))
  )
}

gram_eigen <- function(gram, k, partial) {
  if (partial) {
    eig <- partial_eigen(gram, k)
    if (!is.null(eig)) {
      return(eig)
    }
  }
  eigen(gram, symmetric = TRUE)
}

# From the functions' matrix F (steps x objects) and the mass m of each
# step, whose Gram matrix is t(F) diag(m) F: partially through that
# operator, or fully through the singular value decomposition of
# diag(sqrt(m)) F.
function_eigen <- function(residuals, mass, k, partial) {
  if (partial) {
    operator <- function(x, args) crossprod(residuals, mass * (residuals %*% x))
    eig <- partial_eigen(operator, k, n = ncol(residuals))
    if (!is.null(eig)) {
      return(eig)
    }
  }
  s <- svd(sqrt(mass) * residuals, nu = 0, nv = min(k, dim(residuals)))
  list(values = s$d[seq_len(ncol(s$v))]^2, vectors = s$v)
}

# The k largest eigenpairs by a partial eigensolver, or NULL when it does not
# deliver all of them (a cluster of zero eigenvalues can stall it), so that
# the caller falls back to the full decomposition.
partial_eigen <- function(operator, k, n = NULL) {
  eig <- tryCatch(
    suppressWarnings(RSpectra::eigs_sym(
      operator, k, which = "LA", n = n,
      opts = list(tol = 1e-10, maxitr = 5000, retvec = TRUE)
    )),
    error = function(e) NULL
  )
  if (is.null(eig) || length(eig$values) < k || anyNA(eig$values) ||
    is.null(eig$vectors)) {
    return(NULL)
  }
  o <- order(eig$values, decreasing = TRUE)
  list(values = eig$values[o], vectors = eig$vectors[, o, drop = FALSE])
}

# The principal functions of every variable, from the centred functions
# when the decomposition kept them.
principal_function_list <- function(variables, centers, coefficients, eig,
                                    progress) {
  out <- vector("list", length(variables))
  names(out) <- names(variables)
  last <- 0
  for (v in seq_along(variables)) {
    grid <- centers[[v]]$cdf
    if (!is.null(eig$residuals) && v %in% eig$used) {
      rows <- last + seq_along(grid)
      last <- last + length(grid)
      values <- eig$residuals[rows, , drop = FALSE] %*% coefficients
      dimnames(values) <- list(NULL, colnames(coefficients))
      out[[v]] <- list(cdf = grid, values = values)
    } else {
      out[[v]] <- principal_functions(variables[[v]], centers[[v]],
        coefficients)
    }
    progress("principal functions")
  }
  out
}

# The principal functions of one variable on the barycenter's grid (the
# union of the objects' cumulative probabilities): sum_i a_ik (Q_i - B),
# gathered over blocks of objects so that no n x M matrix is held.
principal_functions <- function(s, center, coefficients) {
  n <- length(s)
  grid <- center$cdf
  values <- matrix(0, length(grid), ncol(coefficients))
  block <- max(1L, floor(2^22 / length(grid)))
  for (first in seq(1L, n, by = block)) {
    i <- first:min(n, first + block - 1L)
    values <- values +
      centred_values(s, center, i) %*% coefficients[i, , drop = FALSE]
  }
  dimnames(values) <- list(NULL, colnames(coefficients))
  list(cdf = grid, values = values)
}

#' @export
print.wd_pca <- function(x, ...) {
  v <- length(x$functions)
  cat(
    "Log-PCA of ", x$n, " objects", if (x$kind == "data set") {
      sprintf(" described by %d distribution-valued variable%s", v,
              if (v == 1) "" else "s")
    }, ",\nin the tangent space at the 2-Wasserstein barycenter\n",
    sep = ""
  )
  cat(sprintf("Total inertia: %s\n\n", format(signif(x$total, 6))))
  print(importance(x, min(length(x$values), 6)), ...)
  if (length(x$values) > 6) {
    cat("... and ", length(x$values) - 6, " more components\n", sep = "")
  }
  cat(rest_line(x))
  invisible(x)
}

# What the kept components leave out, when it shows at the printed digits.
rest_line <- function(x) {
  rest <- if (is.null(x$rest)) 0 else x$rest
  if (!(rest > 1e-6 * x$total)) {
    return("")
  }
  sprintf(
    "%s%% of the inertia lies in components not kept (`rank` = %d).\n",
    format(signif(100 * rest / x$total, 3)), length(x$values)
  )
}

importance <- function(x, k = length(x$values)) {
  k <- seq_len(k)
  out <- rbind(
    "Standard deviation" = x$sdev[k], "Proportion of variance" = x$share[k],
    "Cumulative proportion" = cumsum(x$share)[k]
  )
  colnames(out) <- colnames(x$scores)[k]
  signif(out, 4)
}

#' @rdname wd_pca
#' @param object,x A `wd_pca` result.
#' @param ... Unused.
#' @return `summary()` returns an object of class `summary.wd_pca` whose
#'   `importance` matrix gives, per kept component, the standard deviation,
#'   the share of the total inertia and the cumulative share, as for
#'   [stats::prcomp()], with `rest`, the inertia of the components not kept.
#' @export
summary.wd_pca <- function(object, ...) {
  structure(
    list(
      importance = importance(object), total = object$total,
      rest = object$rest, n = object$n
    ),
    class = "summary.wd_pca"
  )
}

#' @export
print.summary.wd_pca <- function(x, ...) {
  cat("Importance of components (total inertia ", format(signif(x$total, 6)),
    "):\n",
    sep = ""
  )
  print(x$importance, ...)
  cat(rest_line(list(rest = x$rest, total = x$total,
    values = x$importance[1, ])))
  invisible(x)
}
