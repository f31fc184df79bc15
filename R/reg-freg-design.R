# The design of a regression on covariates: centred, checked for constant
# and collinear columns, and the least-squares weights of its fit.

# The design without its intercept, centred, after checks that name the
# columns at fault: constant columns, collinear ones, too few objects.
centred_design <- function(x) {
  n <- nrow(x)
  columns <- colnames(x)[-1]
  x <- x[, -1, drop = FALSE]
  p <- ncol(x)
  if (n <= p + 1) {
    stop_arg(
      "data", "must have more objects than coefficients; it has ", n,
      " objects for ", p + 1, " coefficients (",
      paste0("`", c("(Intercept)", columns), "`", collapse = ", "), ")."
    )
  }
  means <- colMeans(x)
  centred <- sweep(x, 2, means)
  constant <- which(vapply(
    seq_len(p), function(j) all(x[, j] == x[1, j]), logical(1)
  ))
  if (length(constant) > 0) {
    stop_arg(
      "formula", "has a constant covariate column: ",
      paste0("`", columns[constant], "`", collapse = ", "), "."
    )
  }
  qr_x <- qr(centred)
  if (qr_x$rank < p) {
    aliased <- columns[qr_x$pivot[seq(qr_x$rank + 1, p)]]
    stop_arg(
      "formula", "has collinear covariate columns: ",
      paste0("`", aliased, "`", collapse = ", "),
      if (length(aliased) == 1) " is a combination" else
        " are combinations", " of the others."
    )
  }
  attr(centred, "assign") <- NULL
  attr(centred, "contrasts") <- NULL
  list(centred = centred, means = means)
}

# The design's (X'X)^-1 X': the weights of the objects in each coefficient.
least_squares_weights <- function(centred) {
  qr_x <- qr(centred)
  a <- backsolve(qr.R(qr_x), t(qr.Q(qr_x)))
  a[qr_x$pivot, ] <- a
  a
}
