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
#' the centred quantile functions, whose inner products are exact integrals
#' over merged step functions (each variable first moved by its barycenter's
#' mean, which changes no centred function and keeps the numbers small).
#' With \eqn{K = U \Lambda U^T}:
#' * the variance along component \eqn{k} is \eqn{\lambda_k = \Lambda_k / n};
#'   the variances add up to the total inertia [wd_var()], and `share` is
#'   each one's part of it;
#' * the scores are \eqn{U \Lambda^{1/2}}, which is what [stats::cmdscale()]
#'   gives for `wd_distmat(data, weights, squared = FALSE)`, up to the sign
#'   of each column;
#' * principal function \eqn{k} is
#'   \eqn{\phi_k = \sum_i a_{ik} (Q_i - \bar Q) = \sum_i a_{ik} Q_i} with
#'   \eqn{a_{ik} = U_{ik} / \Lambda_k^{1/2}} (the coefficients sum to 0): a
#'   step function on the union of the objects' cumulative probabilities,
#'   of norm 1.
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
#' regression on the grid with the step widths as weights) and says so.
#'
#' @param data A data set of distribution-valued columns (see [wd_data()])
#'   with at least two objects, or a lone [wd_set].
#' @inheritParams wd_weights
#' @param rank The most components to keep; `NULL` for all of positive
#'   variance.
#' @return An object of class `wd_pca`, a list with
#'   * `sdev`: the standard deviations of the components, \eqn{\lambda_k^{1/2}};
#'   * `values`: their variances \eqn{\lambda_k}, and `share`, each one's part
#'     of `total`, the total inertia;
#'   * `scores`: a matrix with a row per object and a column per component;
#'   * `coefficients`: the matrix of \eqn{a_{ik}};
#'   * `functions`: per variable, a list of `cdf` (the grid of the step
#'     functions) and `values` (a matrix with a row per step and a column per
#'     component: the principal functions);
#'   * `barycenter`: per variable, the barycenter (a [wd_distribution]);
#'   * `weights`: the variable weights used;
#'   * and what `predict()` needs.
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
wd_pca <- function(data, weights = NULL, rank = NULL) {
  cols <- distribution_columns(data, "data")
  variables <- cols$variables
  n <- length(variables[[1]])
  if (n < 2) {
    stop_arg("data", "must hold at least two objects; it has ", n, ".")
  }
  weights <- variable_weights(weights, variables)
  if (!is.null(rank)) rank <- check_count(rank, "rank")
  check_result_size(
    peak_doubles("pca", n), "data",
    what = sprintf(
      "the principal components of its %s objects", count_label(n)
    ),
    instead = "Use fewer objects, or a sample of them."
  )
  total <- sum(weights * vapply(
    variables, frechet_variance, numeric(1),
    weights = NULL
  ))
  frame <- tangent_frame(variables)
  gram <- tangent_gram(variables, frame, weights)
  eig <- eigen((gram + t(gram)) / 2, symmetric = TRUE)
  keep <- eig$values > 1e-10 * max(eig$values[1], 0)
  if (!(total > 0) || !any(keep)) {
    stop_arg(
      "data", "must vary across its objects (with positive weights); its ",
      "total inertia is 0."
    )
  }
  if (!is.null(rank)) keep <- keep & seq_along(keep) <= rank
  lambda <- eig$values[keep]
  u <- eig$vectors[, keep, drop = FALSE]
  flip <- sign(u[cbind(apply(abs(u), 2, which.max), seq_along(lambda))])
  u <- sweep(u, 2, flip, "*")
  components <- paste0("PC", seq_along(lambda))
  scores <- sweep(u, 2, sqrt(lambda), "*")
  coefficients <- sweep(u, 2, sqrt(lambda), "/")
  dimnames(scores) <- dimnames(coefficients) <- list(cols$labels, components)

  values <- stats::setNames(lambda / n, components)
  functions <- Map(
    principal_functions, variables, frame,
    MoreArgs = list(coefficients = coefficients)
  )
  structure(list(
    sdev = sqrt(values), values = values, share = values / total,
    total = total, scores = scores, coefficients = coefficients,
    functions = functions,
    barycenter = lapply(frame, `[[`, "barycenter"),
    weights = stats::setNames(weights, names(variables)),
    n = n, data = variables, frame = frame,
    kind = if (is.data.frame(data)) "data set" else "set"
  ), class = "wd_pca")
}

# Per variable: the barycenter, the mean it is moved by, and the moved
# barycenter against which the centred inner products are taken.
tangent_frame <- function(variables) {
  lapply(variables, function(s) {
    center <- native_barycenter(s, rep(1 / length(s), length(s)))
    center <- new_wd_distribution(center$x, center$cdf)
    shift <- distribution_mean(center)
    list(
      barycenter = center, shift = shift,
      moved = new_wd_distribution(center$x - shift, center$cdf)
    )
  })
}

# Weighted inner products of the centred quantile functions of the objects
# of `a` (rows) and of `b` (columns): for each variable,
# <Qa - B, Qb - B> = <Qa, Qb> - <Qa, B> - <B, Qb> + <B, B>, with every
# function moved by the barycenter's mean first.
tangent_gram <- function(a, frame, weights, b = a) {
  out <- 0
  for (v in seq_along(frame)) {
    shift <- frame[[v]]$shift
    center <- new_wd_set(list(frame[[v]]$moved))
    sa <- shift_set(a[[v]], shift)
    sb <- shift_set(b[[v]], shift)
    g <- native_gram(sa, sb)
    ga <- native_gram(sa, center)[, 1]
    gb <- native_gram(center, sb)[1, ]
    cc <- native_dot(frame[[v]]$moved, frame[[v]]$moved)
    out <- out + weights[v] * (sweep(g - ga, 2, gb, "-") + cc)
  }
  unname(out)
}

# The principal functions of one variable on the barycenter's grid (the
# union of the objects' cumulative probabilities): sum_i a_ik (Q_i - B),
# with every Q_i read in the middle of each step.
principal_functions <- function(s, frame, coefficients) {
  grid <- frame$barycenter$cdf
  middle <- (c(0, grid[-length(grid)]) + grid) / 2
  residuals <- vapply(
    unclass(s), function(d) native_quantile(d, middle) - frame$barycenter$x,
    numeric(length(grid))
  )
  values <- residuals %*% coefficients
  dimnames(values) <- list(NULL, colnames(coefficients))
  list(cdf = grid, values = values)
}

#' @rdname wd_pca
#' @param object,x A `wd_pca` result.
#' @param newdata Objects to project: a data set with the distribution-valued
#'   columns of the analysed one (matched by name), or a set when a set was
#'   analysed.
#' @param ... Unused.
#' @return `predict()` returns the scores of the new objects: a matrix with a
#'   row per object and a column per component.
#' @export
predict.wd_pca <- function(object, newdata, ...) {
  cols <- distribution_columns(newdata, "newdata")
  training <- object$data
  if ((object$kind == "data set") != is.data.frame(newdata)) {
    stop_arg(
      "newdata", "must be of the kind that was analysed: a ", object$kind, "."
    )
  }
  if (is.data.frame(newdata)) {
    missing <- setdiff(names(training), names(cols$variables))
    if (length(missing) > 0) {
      stop_arg(
        "newdata", "must have the distribution-valued columns analysed; it ",
        "lacks \"", missing[1], "\"."
      )
    }
    cols$variables <- cols$variables[names(training)]
  }
  gram <- tangent_gram(
    cols$variables, object$frame, object$weights,
    b = training
  )
  out <- gram %*% object$coefficients
  dimnames(out) <- list(cols$labels, colnames(object$coefficients))
  out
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
  invisible(x)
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
#' @return `summary()` returns an object of class `summary.wd_pca` whose
#'   `importance` matrix gives, per component, the standard deviation, the
#'   share of the total inertia and the cumulative share, as for
#'   [stats::prcomp()].
#' @export
summary.wd_pca <- function(object, ...) {
  structure(
    list(importance = importance(object), total = object$total, n = object$n),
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
  invisible(x)
}

#' @rdname wd_pca
#' @param components The components whose modes of variation to draw.
#' @param sd How far to move the barycenter along each component, in
#'   standard deviations of its scores.
#' @param col Colours of the moves, one per value of `sd`; the barycenter is
#'   drawn in black.
#' @return `plot()` draws, for every component (rows) and variable
#'   (columns), the barycenter and its moves as quantile functions, and
#'   returns invisibly a data frame of the moves (`component`, `variable`,
#'   `sd`, `projected`, `projection`, and the moved `distribution`s as a
#'   [wd_set]). Moves projected back onto the quantile functions are drawn
#'   dashed, and a message lists them; `projection` is the \eqn{L^2}
#'   distance the projection moved each one, as a share of the \eqn{L^2}
#'   length of the move itself (0 when it was not projected).
#' @export
plot.wd_pca <- function(
  x, components = seq_len(min(2, length(x$values))), sd = c(-2, -1, 1, 2),
  col = NULL, ...
) {
  components <- check_components(components, length(x$values))
  sd <- check_finite_numeric(sd, "sd")
  if (length(sd) > 12) {
    stop_arg(
      "sd", "must have at most 12 values, one per curve in each panel; it ",
      "has ", length(sd), "."
    )
  }
  if (is.null(col)) {
    # Blue below the barycenter, red above, darker the further out.
    far <- abs(sd) / max(abs(sd), 1e-300)
    col <- grDevices::hcl(
      h = ifelse(sd < 0, 250, 10), c = 80, l = 75 - 40 * far
    )
  }
  col <- rep_len(check_colours(col), length(sd))
  modes <- pca_modes(x, components, sd)
  names <- unique(modes$variable)
  old <- graphics::par(
    mfrow = c(length(components), length(names)), mar = c(4, 4, 2.5, 1),
    oma = c(3, 0, 0, 0)
  )
  on.exit(graphics::par(old))
  for (k in components) {
    for (v in names) {
      rows <- which(modes$component == k & modes$variable == v)
      center <- x$barycenter[[match(v, names)]]
      moved <- unclass(modes$distribution)[rows]
      ylim <- range(center$x, unlist(lapply(moved, `[[`, "x")))
      graphics::plot(
        NA,
        xlim = c(0, 1), ylim = ylim, xlab = "probability",
        ylab = v, main = sprintf(
          "PC%d (%.1f%%): %s", k, 100 * x$share[k], v
        ), ...
      )
      for (r in seq_along(rows)) {
        draw_quantile_path(
          moved[[r]], col[r], if (modes$projected[rows[r]]) 2 else 1
        )
      }
      draw_quantile_path(center, "black", 1, lwd = 2.5)
    }
  }
  # The legend goes in a strip of its own below the panels.
  graphics::par(
    fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE
  )
  graphics::plot.new()
  graphics::legend(
    "bottom",
    legend = c(sprintf("%+g sd", sd), "barycenter", "dashed: projected"),
    col = c(col, "black", NA), lty = c(rep(1, length(sd)), 1, NA),
    lwd = c(rep(1.5, length(sd)), 2.5, NA), bty = "n",
    ncol = ceiling((length(sd) + 2) / 2), cex = 0.85
  )
  projected <- modes[modes$projected, ]
  if (nrow(projected) > 0) {
    where <- unique(sprintf("PC%d %s", projected$component, projected$variable))
    message(
      nrow(projected), " of ", nrow(modes), " moves leave the quantile ",
      "functions and are drawn dashed, projected back onto them (",
      paste(where, collapse = ", "), "); the projections move them by at ",
      "most ", format(signif(100 * max(projected$projection), 2)),
      "% of the move."
    )
  }
  invisible(modes)
}

check_colours <- function(col) {
  ok <- (is.character(col) || is.numeric(col) || is.logical(col)) &&
    !is.object(col) && length(col) > 0
  if (ok && is.numeric(col)) {
    # Palette numbers; NA is transparent.
    given <- col[!is.na(col)]
    ok <- all(given >= 0 & given < .Machine$integer.max & given == round(given))
  }
  ok <- ok && !inherits(
    try(grDevices::col2rgb(unique(col)), silent = TRUE), "try-error"
  )
  if (!ok) {
    stop_arg(
      "col", "must be NULL or colours (names, hex codes or palette numbers)."
    )
  }
  col
}

check_components <- function(components, available) {
  ok <- is.numeric(components) && length(components) > 0 &&
    !anyNA(components) && all(components == round(components)) &&
    all(components >= 1 & components <= available)
  if (!ok) {
    stop_arg(
      "components", "must be whole numbers from 1 to ", available,
      ", the number of components."
    )
  }
  as.integer(components)
}

# The barycenter moved by sd * sdev_k * phi_k, for every component, variable
# and value of sd, as distributions; a move that decreases somewhere is
# projected back onto the non-decreasing step functions of the grid.
pca_modes <- function(x, components, sd) {
  labels <- names(x$functions)
  if (is.null(labels)) labels <- "value"
  rows <- expand.grid(
    sd = sd, variable = seq_along(x$functions), component = components
  )
  distributions <- vector("list", nrow(rows))
  projected <- logical(nrow(rows))
  shift <- numeric(nrow(rows))
  for (r in seq_len(nrow(rows))) {
    v <- rows$variable[r]
    k <- rows$component[r]
    f <- x$functions[[v]]
    center <- x$barycenter[[v]]
    step <- rows$sd[r] * x$sdev[k] * f$values[, k]
    values <- center$x + step
    if (!all(is.finite(values))) {
      stop_arg(
        "sd", "must keep the moves finite; ", rows$sd[r], " standard ",
        "deviations overflow."
      )
    }
    if (any(diff(values) < 0)) {
      widths <- diff(c(0, f$cdf))
      fitted <- isotonic_fit(values, widths)
      # How far the projection moved it, against how far the move went.
      shift[r] <- sqrt(sum(widths * (fitted - values)^2) /
        sum(widths * step^2))
      values <- fitted
      projected[r] <- TRUE
    }
    distributions[[r]] <- new_wd_distribution(cummax(values), f$cdf)
  }
  out <- data.frame(
    component = rows$component, variable = labels[rows$variable],
    sd = rows$sd, projected = projected, projection = shift
  )
  out$distribution <- new_wd_set(distributions)
  out
}

# A step quantile function as one path: x[k] on (cdf[k - 1], cdf[k]], with
# the jumps drawn.
draw_quantile_path <- function(d, col, lty, lwd = 1.5) {
  n <- length(d$x)
  from <- c(0, d$cdf[-n])
  graphics::lines(
    c(rbind(from, d$cdf)), c(rbind(d$x, d$x)),
    col = col, lty = lty, lwd = lwd
  )
}
