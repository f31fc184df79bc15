# Weighted isotonic regression: the non-decreasing vector nearest to `y` in
# the weighted least-squares sense. For a step function on a grid, with the
# step widths as weights, this is the L2(0, 1) projection onto non-decreasing
# step functions, i.e. back onto the quantile functions.
#
# monotone::monotone() runs the pool-adjacent-violators algorithm in C in
# linear time (Busing, 2022); the union grid of a data set has as many cells
# as all its distributions together, and a quadratic algorithm would spend
# minutes there. Cells of zero weight carry no mass: they are left out of the
# fit and take the level of the cell before them (or, at the start, after
# them), which keeps the result non-decreasing. Callers fitting many
# vectors with one set of weights pass `keep` once.
isotonic_fit <- function(y, w, keep = w > 0) {
  n <- length(y)
  if (n == 0) {
    return(numeric())
  }
  if (all(keep)) {
    return(monotone::monotone(y, w))
  }
  if (!any(keep)) {
    return(monotone::monotone(y, rep(1, n)))
  }
  fitted <- monotone::monotone(y[keep], w[keep])
  at <- cumsum(keep)
  at[at == 0L] <- 1L
  fitted[at]
}

# isotonic_fit() of each column of `v` that is not already non-decreasing,
# all with the weights `w`; the attribute "projected" tells which were
# projected. The columns are taken out once and the matrix is rebuilt once,
# rather than assigned into column by column.
isotonic_columns <- function(v, w) {
  parts <- isotonic_column_list(v, w)
  out <- unlist(parts$columns, use.names = FALSE)
  if (is.null(out)) out <- numeric()
  attributes(out) <- list(
    dim = dim(v), dimnames = dimnames(v), projected = parts$projected
  )
  out
}

# The same as a list of columns, for callers that use them one by one and
# need no matrix rebuilt; clipped to [lower, upper] where these are finite.
isotonic_column_list <- function(v, w, lower = -Inf, upper = Inf) {
  keep <- w > 0
  columns <- lapply(seq_len(ncol(v)), function(i) v[, i])
  projected <- vapply(columns, is.unsorted, logical(1))
  columns[projected] <- lapply(
    columns[projected], isotonic_fit, w = w, keep = keep
  )
  if (lower > -Inf || upper < Inf) {
    columns <- lapply(columns, function(y) pmin(pmax(y, lower), upper))
  }
  list(columns = columns, projected = projected)
}
