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
      paste0("`", c("(Intercept)", columns), "`", collapse = ", "), ").",
      class = "quorvel_error_size"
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

# The model matrix of `newdata` for a fit's terms, checked as predict.lm()
# checks it: a data frame holding the model's covariates, each of the class
# it was fitted with (characters are refused, not read as factor codes;
# columns of missing values alone are left to the check for missing
# covariates), none missing.
newdata_design <- function(object, newdata) {
  if (!is.data.frame(newdata)) {
    stop_arg(
      "newdata", "must be a data frame of covariates, not ",
      describe_value(newdata), ".",
      class = "quorvel_error_type"
    )
  }
  rhs <- stats::delete.response(object$terms)
  x <- tryCatch(
    {
      frame <- stats::model.frame(
        rhs, newdata, na.action = stats::na.pass, xlev = object$xlevels
      )
      # As predict.lm(): a covariate of another type is refused, rather
      # than coerced (characters to factor codes); columns of missing values
      # alone are left to the check for missing covariates.
      classes <- attr(rhs, "dataClasses")
      given <- vapply(frame, function(v) !all(is.na(v)), logical(1))
      if (!is.null(classes) && any(given)) {
        stats::.checkMFClasses(classes, frame[given])
      }
      stats::model.matrix(rhs, frame, contrasts.arg = object$contrasts)
    },
    error = function(e) stop_arg(
      "newdata", "must hold the covariates of the model: ", conditionMessage(e),
      class = "quorvel_error_data"
    )
  )
  missing_rows <- which(!stats::complete.cases(x))
  if (length(missing_rows) > 0) {
    stop_arg(
      "newdata", "must have no missing covariates; row ", missing_rows[1],
      " has one."
    )
  }
  x
}
