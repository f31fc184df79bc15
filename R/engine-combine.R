#' Signed combinations of distributions
#'
#' `wd_combine()` forms \eqn{\sum_i w_i Q_i}, a combination of the quantile
#' functions of a set with any finite weights (negative ones included), and
#' brings it back to a quantile function. Forecasts, local fits and
#' reconstructions all need such combinations: with weights of both signs
#' the sum may fall somewhere, and is then no quantile function.
#'
#' The sum is a step function on the union grid of the set's cumulative
#' probabilities, formed exactly there (the barycenter routine with the
#' weights as given). When it falls somewhere and `project = TRUE`, it is
#' replaced by the non-decreasing step function nearest to it in
#' \eqn{L^2(0, 1)}: a weighted isotonic regression of its values with the
#' cell widths as weights, which is the exact projection onto the quantile
#' functions. With bounds, the result is then clipped to `[lower, upper]`
#' (clipping keeps it non-decreasing, and is the projection onto the
#' quantile functions within the bounds). How far the result lies from the
#' sum, an exact \eqn{W_2} distance over the grid's cells, is returned with
#' it.
#'
#' @param x A [wd_set] (or a list of distributions).
#' @param weights One finite weight per distribution of `x`, not all zero;
#'   or a matrix with a row per distribution and a column per combination
#'   (its column names name the results).
#' @param project `TRUE` to project a combination that is not
#'   non-decreasing onto the quantile functions; `FALSE` to refuse such a
#'   combination (useful to check that one is a quantile function).
#' @param ... `lower`, `upper`: `NULL` or bounds of the support to clip the
#'   results to.
#' @return For a weight vector, a [wd_distribution]; for a matrix, a
#'   [wd_set] with one distribution per column. Either has the attributes
#'   `moved`, the \eqn{W_2} distance from each combination to the result
#'   (0 when nothing was changed), and `projected`, whether the combination
#'   had to be projected or clipped.
#' @seealso [wd_barycenter()], the combination with non-negative weights.
#' @examples
#' s <- wd_set(
#'   a = wd_sample(c(0, 1, 2)), b = wd_sample(c(0, 4)), c = wd_sample(5)
#' )
#' # An extrapolation beyond `a`, away from `b`: 2 Q_a - Q_b falls.
#' e <- wd_combine(s, c(2, -1, 0))
#' e
#' attr(e, "moved")
#' # Several combinations at once, clipped to non-negative values.
#' w <- cbind(mean = c(1, 1, 1) / 3, trend = c(2, -1, 0))
#' wd_combine(s, w, lower = 0)
#' @export
wd_combine <- function(x, weights, project = TRUE, ...) {
  s <- check_set(if (is.list(x) && !is_wd_set(x)) as_column_set(x) else x, "x")
  n <- length(s)
  if (n == 0) stop_arg("x", "must hold at least one distribution.",
    class = "quorvel_error_size")
  check_flag(project, "project")
  bounds <- combine_bounds(list(...))
  single <- !is.matrix(weights)
  w <- combine_weights(weights, n)
  out <- combine_values(s, w, project, bounds)
  if (!project && any(out$projected)) {
    k <- which(out$projected)[1]
    stop_arg(
      "weights", "give a combination that is not a quantile function",
      if (ncol(w) > 1) paste0(" (column ", k, ")"), " and `project` is ",
      "FALSE; it falls at cumulative probability ",
      describe_value(out$falls[k]), "."
    )
  }
  items <- lapply(seq_len(ncol(w)), function(k) {
    steps_distribution(out$values[, k], out$grid)
  })
  if (single) {
    return(structure(
      items[[1]], moved = out$moved, projected = out$projected
    ))
  }
  names(items) <- colnames(w)
  structure(
    new_wd_set(items), moved = stats::setNames(out$moved, colnames(w)),
    projected = stats::setNames(out$projected, colnames(w))
  )
}

# The bounds among the extra arguments of wd_combine(); any other extra
# argument is a mistake, named.
combine_bounds <- function(dots) {
  unknown <- setdiff(names(dots), c("lower", "upper"))
  if (length(dots) > 0 && (is.null(names(dots)) || any(names(dots) == "") ||
    length(unknown) > 0)) {
    bad <- if (is.null(names(dots))) "" else unknown[1]
    stop_arg(
      "...", "may hold only `lower` and `upper`; it has ",
      if (is.null(bad) || is.na(bad) || bad == "") "an unnamed argument" else
        paste0("`", bad, "`"), "."
    )
  }
  check_bounds(dots$lower, dots$upper)
}

# The weights as a matrix with a column per combination.
combine_weights <- function(weights, n) {
  if (is.matrix(weights)) {
    if (!is.numeric(weights) || nrow(weights) != n || ncol(weights) == 0) {
      stop_arg(
        "weights", "must be a numeric matrix with one row per distribution (",
        n, ") and at least one column; it is ", describe_value(weights), ".",
        class = "quorvel_error_size"
      )
    }
    check_finite_numeric(as.vector(weights), "weights")
  } else {
    check_finite_numeric(weights, "weights", min_length = 0L)
    if (length(weights) != n) {
      stop_arg(
        "weights", "must have one value per distribution (", n, "); it has ",
        length(weights), ".",
        class = "quorvel_error_size"
      )
    }
    weights <- matrix(as.double(weights), ncol = 1)
  }
  zero <- which(colSums(weights != 0) == 0)
  if (length(zero) > 0) {
    stop_arg(
      "weights", "must not be all zero",
      if (ncol(weights) > 1) paste0(" (column ", zero[1], " is)"), "."
    )
  }
  storage.mode(weights) <- "double"
  weights
}

# The combinations of a validated set on its union grid, projected onto
# non-decreasing functions and clipped: the values (a row per cell, a column
# per combination), the grid, whether each was changed, how far (W2) and,
# for an unprojected fall, the cumulative probability where it falls.
combine_values <- function(s, w, project, bounds) {
  lists <- set_lists(s)
  values <- NULL
  grid <- NULL
  for (k in seq_len(ncol(w))) {
    # The routine sums w_i Q_i cell by cell on the union grid, as passed.
    b <- native_barycenter(NULL, w[, k], lists)
    if (is.null(values)) {
      grid <- b$cdf
      values <- matrix(0, length(grid), ncol(w))
    }
    values[, k] <- b$x
  }
  widths <- diff(c(0, grid))
  falls <- vapply(seq_len(ncol(w)), function(k) {
    at <- which(diff(values[, k]) < 0)
    if (length(at) > 0) grid[at[1]] else NA_real_
  }, numeric(1))
  fitted <- if (project) isotonic_columns(values, widths) else values
  lower <- if (is.null(bounds$lower)) -Inf else bounds$lower
  upper <- if (is.null(bounds$upper)) Inf else bounds$upper
  fitted <- pmin(pmax(fitted, lower), upper)
  # Both functions are steps on the same cells: the distance is one sum.
  moved <- sqrt(colSums(widths * (values - fitted)^2))
  list(
    values = fitted, grid = grid, falls = falls, moved = moved,
    projected = !is.na(falls) | colSums(values != fitted) > 0
  )
}

# Values on a grid's cells as a distribution: runs of equal values become
# one step (at the run's last cumulative probability).
steps_distribution <- function(values, grid) {
  m <- length(values)
  last <- c(which(values[-1] != values[-m]), m)
  new_wd_distribution(values[last], grid[last])
}
