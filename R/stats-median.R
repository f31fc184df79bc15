#' Fréchet medians of a set of distributions
#'
#' `wd_median()` gives a robust centre of a set of distributions, in one of
#' two senses:
#'
#' * `"geometric"`, the 2-Wasserstein (Fréchet) median: the distribution
#'   \eqn{m} that minimises \eqn{\sum_i w_i W_2(Q_i, m)}, the weighted sum
#'   of distances, not of squared distances as the barycenter does. Through
#'   quantile functions it is the geometric median in \eqn{L^2(0, 1)}, and
#'   it is found by Weiszfeld's iterations: each step is the exact barycenter
#'   of the data with weights \eqn{w_i / W_2(Q_i, m)}. When an iterate lands
#'   on a distribution of the set, the step of Vardi and Zhang (2000) is
#'   taken instead, which stops there exactly when that distribution is the
#'   median. The objective is convex, so the iterations converge to the
#'   median from any start; they start from the quantile median.
#' * `"quantile"`: at every level \eqn{t} the weighted median of the
#'   quantiles \eqn{Q_i(t)} (the midpoint of the interval of medians when
#'   the weights split evenly). It is a quantile function, it minimises
#'   \eqn{\int_0^1 \sum_i w_i |Q_i(t) - m(t)| dt}, and it is computed exactly
#'   on the union grid of the data's cumulative probabilities.
#'
#' Both resist gross outliers: fewer than half of the weight can move them
#' only a bounded distance, where a single outlier moves the barycenter as
#' far as it likes. `median()` of a set is `wd_median()` with its defaults,
#' so `dplyr::summarise(centre = median(depth))` gives a median per group.
#'
#' @param x A [wd_set] with at least one distribution.
#' @param method `"geometric"` or `"quantile"`.
#' @param object_weights `NULL` for equal weights, or one non-negative finite weight
#'   per distribution, not all zero.
#' @param tol For `"geometric"`: the iterations stop when a step moves the
#'   median by less than `tol` times the root mean squared distance of the
#'   data to their barycenter.
#' @param iter.max For `"geometric"`: the largest number of iterations.
#' @param na.rm Unused; a set holds no missing distributions.
#' @param ... Passed on to `wd_median()`.
#' @return A [wd_distribution] with the attribute `"convergence"`: a list of
#'   `method`, `iterations`, `converged` (`TRUE` when the last step moved
#'   less than `tol`, or stopped on a data distribution that is the median;
#'   always `TRUE` for `"quantile"`), `objective` (\eqn{\sum_i w_i W_2(Q_i,
#'   m)} with the weights scaled to sum to 1) and `at_object` (the position
#'   of the data distribution the median is, or `NA`).
#' @references Vardi, Y. and Zhang, C.-H. (2000). The multivariate L1-median
#'   and associated data depth. *Proceedings of the National Academy of
#'   Sciences*, 97(4), 1423--1426.
#' @seealso [wd_barycenter()] for the mean, [wd_trimmed_barycenter()].
#' @examples
#' s <- wd_set(
#'   a = wd_sample(c(1, 2, 3)), b = wd_sample(c(2, 3, 5)),
#'   c = wd_sample(c(1, 4, 4)), far = wd_sample(c(100, 120))
#' )
#' m <- wd_median(s)
#' m
#' attr(m, "convergence")$iterations
#' wd_median(s, method = "quantile")
#' # The outlier drags the mean, not the median.
#' wd_distance(mean(s), s[["a"]])
#' wd_distance(m, s[["a"]])
#' @export
wd_median <- function(x, method = c("geometric", "quantile"),
                      object_weights = NULL, tol = 1e-10, iter.max = 1000) {
  weights <- object_weights
  max_iter <- iter.max
  method <- check_choice(method, c("geometric", "quantile"), "method")
  x <- check_set(x, "x")
  n <- length(x)
  if (n == 0) stop_arg("x", "must hold at least one distribution.",
    class = "quorvel_error_size")
  weights <- object_weights_or_ones(weights, n, what = "distribution")
  tol <- check_positive_number(tol, "tol", above = 0)
  max_iter <- check_count(max_iter, "iter.max")
  lists <- set_lists(x)
  start <- quantile_median(lists, weights)
  if (method == "quantile") {
    d <- sqrt(pmax(sq_to_one(x, start), 0))
    return(with_convergence(start, list(
      method = method, iterations = 0L, converged = TRUE,
      objective = sum(normalise_weights(weights) * d), at_object = NA_integer_
    )))
  }
  weiszfeld(x, lists, normalise_weights(weights), start, tol, max_iter)
}

#' @rdname wd_median
#' @importFrom stats median
#' @export
median.wd_set <- function(x, na.rm = FALSE, ...) wd_median(x, ...)

with_convergence <- function(d, info) {
  attr(d, "convergence") <- info
  d
}

# The pointwise weighted median of the quantile functions on the union grid.
# At each cell the values are sorted; the lower median is the first whose
# cumulative weight reaches half the total, the upper the first that passes
# it. Each is non-decreasing along the grid (the count of quantile functions
# at or below a level can only fall as t grows), and so is their midpoint.
# The comparisons are of twice the cumulative weight with the total, exact
# for whole-number weights.
quantile_median <- function(lists, weights) {
  n <- length(lists$x)
  grid <- union_grid(lists)
  m <- length(grid)
  v <- grid_values(lists, grid)
  total <- sum(weights)
  out <- numeric(m)
  for (rows in freg_blocks(m, n)) {
    block <- v[rows, , drop = FALSE]
    # Sort the objects within each cell: order by cell, then by value.
    o <- order(rep(seq_along(rows), n), block)
    sorted <- matrix(block[o], n)
    cumulative <- matrix(weights[(o - 1L) %/% length(rows) + 1L], n)
    cumulative <- apply(cumulative, 2, cumsum)
    if (n == 1) cumulative <- matrix(cumulative, 1)
    lower <- colSums(2 * cumulative < total) + 1L
    upper <- pmin(colSums(2 * cumulative <= total) + 1L, n)
    # Weights of zero after the upper median must not push it past the
    # objects that carry weight: the upper median is the first value whose
    # cumulative weight exceeds half, which is a weighted object.
    index <- (seq_along(rows) - 1L) * n
    out[rows] <- (sorted[index + lower] + sorted[index + upper]) / 2
  }
  grid_steps(out, grid)
}

# Weiszfeld's iterations in L2(0, 1), with Vardi and Zhang's step at data
# points: with T the barycenter of the others with weights w_i / d_i and
# r = sum_i (w_i / d_i) W2(T, m) the length of the pull of the others, an
# iterate on object j is the median when r <= w_j, and otherwise moves to
# (1 - w_j / r) T + (w_j / r) m. Every step is an exact barycenter, and the
# distances are exact integrals.
weiszfeld <- function(x, lists, weights, start, tol, max_iter) {
  n <- length(x)
  center <- native_barycenter(NULL, weights, lists)
  scale <- sqrt(sum(weights * pmax(sq_to_one(x, center), 0)))
  info <- list(
    method = "geometric", iterations = 0L, converged = FALSE,
    objective = NA_real_, at_object = NA_integer_
  )
  m <- start
  d <- sqrt(pmax(sq_to_one(x, m), 0))
  if (scale == 0) {
    info$converged <- TRUE
    info$objective <- 0
    return(with_convergence(new_wd_distribution(center$x, center$cdf), info))
  }
  # Distances this small are rounding: the iterate is that object.
  at_tol <- 1e-12 * scale
  for (iter in seq_len(max_iter)) {
    step <- weiszfeld_step(m, d, weights, lists, at_tol)
    if (step$stop) {
      info$converged <- TRUE
      info$at_object <- step$at_object
      break
    }
    moved <- sqrt(max(native_sq(step$m, m), 0))
    m <- step$m
    d <- sqrt(pmax(sq_to_one(x, m), 0))
    info$iterations <- iter
    if (moved <= tol * scale) {
      info$converged <- TRUE
      break
    }
  }
  # Near a median that is a data object the iterations close in only
  # linearly; that object is tested directly, and taken when it is the
  # median.
  if (is.na(info$at_object)) {
    j <- which.min(ifelse(weights > 0, d, Inf))
    if (object_is_median(x, lists, weights, j, at_tol)) {
      info$at_object <- j
      info$converged <- TRUE
      m <- unclass(x)[[j]]
      d <- sqrt(pmax(sq_to_one(x, m), 0))
    }
  }
  info$objective <- sum(weights * d)
  m <- grid_steps(m$x, m$cdf)
  with_convergence(m, info)
}

# One step of Vardi and Zhang's modified Weiszfeld iteration from `m`,
# whose distances to the objects are `d`: the next iterate `m`, or `stop`
# when `m` is the median, because every weighted object sits on it or
# because the pull of the others is no longer than the weight of the object
# it sits on (`at_object`).
weiszfeld_step <- function(m, d, weights, lists, at_tol) {
  on <- which(d <= at_tol & weights > 0)
  on <- if (length(on) > 0) on[which.min(d[on])] else integer()
  pull <- ifelse(d > at_tol, weights / pmax(d, at_tol), 0)
  if (length(on) > 0) pull[on] <- 0
  if (!(sum(pull) > 0)) {
    return(list(stop = TRUE, at_object = NA_integer_))
  }
  t_step <- native_barycenter(NULL, pull / sum(pull), lists)
  t_step <- new_wd_distribution(t_step$x, t_step$cdf)
  if (length(on) > 0) {
    r <- sum(pull) * sqrt(max(native_sq(t_step, m), 0))
    eta <- weights[on]
    if (r <= eta) {
      return(list(stop = TRUE, at_object = on))
    }
    pair <- set_lists(list(t_step, m))
    step <- native_barycenter(NULL, c(1 - eta / r, eta / r), pair)
    t_step <- new_wd_distribution(step$x, step$cdf)
  }
  list(stop = FALSE, m = t_step)
}

# Vardi and Zhang's test: object j is the median when the pull of the others,
# sum_i w_i (Q_i - Q_j) / d_ij, is no longer than w_j.
object_is_median <- function(x, lists, weights, j, at_tol) {
  qj <- unclass(x)[[j]]
  d <- sqrt(pmax(sq_to_one(x, qj), 0))
  pull <- ifelse(d > at_tol, weights / pmax(d, at_tol), 0)
  if (!(sum(pull) > 0)) {
    return(TRUE)
  }
  t_step <- native_barycenter(NULL, pull / sum(pull), lists)
  r <- sum(pull) * sqrt(max(native_sq(t_step, qj), 0))
  r <= weights[j]
}
