#' @rdname wd_pca
#' @param newdata Objects to project: a data set with the distribution-valued
#'   columns of the analysed one (matched by name), or a set when a set was
#'   analysed. `NULL`, the default, gives the scores of the analysed objects,
#'   as [stats::predict.prcomp()] does.
#' @return `predict()` returns the scores of the new objects,
#'   \eqn{\sum_v w_v \langle Q_v - \bar Q_v, \phi_{vk} \rangle}: a matrix
#'   with a row per object and a column per component.
#' @export
predict.wd_pca <- function(object, newdata = NULL, ...) {
  check_pca_fit(object)
  if (is.null(newdata)) {
    return(object$scores)
  }
  analysed <- list(
    variables = object$functions, is_frame = object$kind == "data set"
  )
  cols <- match_columns(newdata, analysed, "newdata", "the data analysed")
  components <- colnames(object$coefficients)
  out <- matrix(
    0, length(cols$variables[[1]]), length(components),
    dimnames = list(cols$labels, components)
  )
  for (v in seq_along(object$functions)) {
    if (object$weights[[v]] > 0) {
      out <- out + object$weights[[v]] * centred_projections(
        cols$variables[[v]], object$barycenter[[v]], object$functions[[v]]
      )
    }
  }
  out
}

# <Q - B, phi_k> for every distribution Q of a set and every principal
# function phi_k (on the barycenter's grid). On the union of Q's grid and
# B's, which refines B's, Q - B is a difference of two exact values in every
# step; each step's integral is added to the step of B it lies in, and the
# sums are integrated against phi_k, which is constant there.
centred_projections <- function(s, center, functions) {
  grid <- center$cdf
  m <- length(grid)
  values <- vapply(unclass(s), function(d) {
    # The breakpoints of Q within a step of B (not at its end) split it.
    step <- findInterval(d$cdf, grid, left.open = TRUE) + 1L
    inside <- d$cdf < grid[step]
    split <- step[inside]
    at <- split + seq_along(split) - 1L
    merged <- numeric(m + length(split))
    merged[at] <- d$cdf[inside]
    if (length(at) > 0) merged[-at] <- grid else merged <- grid
    owner <- integer(length(merged))
    owner[at] <- split
    if (length(at) > 0) owner[-at] <- seq_len(m) else owner <- seq_len(m)
    middle <- (c(0, merged[-length(merged)]) + merged) / 2
    integral <- diff(c(0, merged)) *
      (native_quantile(d, middle) - center$x[owner])
    by_step <- if (length(at) > 0) integral[-at] else integral
    if (length(at) > 0) {
      extra <- rowsum(integral[at], split, reorder = FALSE)
      by_step[as.integer(rownames(extra))] <-
        by_step[as.integer(rownames(extra))] + extra[, 1]
    }
    crossprod(functions$values, by_step)[, 1]
  }, numeric(ncol(functions$values)))
  matrix(values, ncol = ncol(functions$values), byrow = TRUE)
}

# A fit read from an older version or edited by hand may lack what the
# projection needs: say so, rather than fail inside the computation or
# project onto some of the variables only.
check_pca_fit <- function(object) {
  parts <- c("functions", "barycenter", "weights", "coefficients", "kind")
  absent <- parts[!parts %in% names(object)]
  if (length(absent) > 0) {
    stop_arg(
      "object", "lacks the part \"", absent[1], "\" that predict() needs; ",
      "refit it with wd_pca().",
      class = "quorvel_error_type"
    )
  }
  v <- length(object$functions)
  k <- ncol(object$coefficients)
  well_formed <- v > 0 && is.list(object$barycenter) &&
    length(object$barycenter) == v && is.numeric(object$weights) &&
    length(object$weights) == v && all(is.finite(object$weights)) &&
    is.matrix(object$coefficients) && isTRUE(object$kind %in%
      c("data set", "set")) &&
    all(vapply(seq_len(v), function(i) {
      f <- object$functions[[i]]
      b <- object$barycenter[[i]]
      is.list(f) && is.matrix(f$values) && is.numeric(f$values) &&
        ncol(f$values) == k && is.numeric(f$cdf) &&
        length(f$cdf) == nrow(f$values) && is_wd_distribution(b) &&
        identical(b$cdf, f$cdf) && length(b$x) == length(f$cdf)
    }, logical(1)))
  if (!isTRUE(well_formed)) {
    stop_arg(
      "object", "is not a well-formed wd_pca fit: its principal functions, ",
      "barycenters and weights must match, one per variable; refit it with ",
      "wd_pca().",
      class = "quorvel_error_type"
    )
  }
  if (v > 1 && is.null(names(object$functions))) {
    stop_arg(
      "object", "lacks the names of its variables; refit it with wd_pca().",
      class = "quorvel_error_type"
    )
  }
  invisible(object)
}
