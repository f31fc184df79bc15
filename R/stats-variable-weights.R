#' Weights of distribution-valued variables
#'
#' Every function that combines several distribution-valued variables (the
#' distances of [wd_distmat()] and [wd_dist_to_protos()], [wd_kmeans()],
#' [wd_var()], [wd_decompose()] and [wd_pca()]) sums each variable's squared
#' 2-Wasserstein distances times the variable's weight. This page describes
#' the `weights` argument they share.
#'
#' Variables measured in different units (depth in km, magnitude on the
#' Richter scale) contribute squared distances of very different sizes, and
#' with equal weights the one with the largest spread decides everything.
#' `weights = "standardize"` (or `"standardise"`) gives each variable the
#' inverse of its Fréchet variance ([wd_var()]) over the objects of `data`,
#' so that every variable has an inertia of 1 and counts alike; it is the
#' distributional counterpart of scaling columns to unit variance before a
#' Euclidean analysis (Irpino and Verde, 2015). A variable whose
#' distributions are all the same (whatever the sample sizes behind them),
#' or whose Fréchet variance is zero up to the rounding of its values, has
#' no spread to standardise and is an error; so is one whose variance lies
#' beyond double precision, whose inverse would be 0 or infinite.
#'
#' @param weights The weights of the distribution-valued variables: `NULL`
#'   for a weight of 1 each; `"standardize"` (or `"standardise"`) for the
#'   inverse of each variable's Fréchet variance over the objects of `data`,
#'   so that every variable counts alike; or non-negative finite numbers, one
#'   per distribution-valued column. Named numbers are matched to the columns
#'   by name (every column needs one, and a name that matches no column is an
#'   error); unnamed ones are taken in column order.
#' @references Irpino, A. and Verde, R. (2015). Basic statistics for
#'   distributional symbolic variables: a new metric-based approach.
#'   *Advances in Data Analysis and Classification*, 9(2), 143--175.
#' @seealso [wd_var()] for the Fréchet variances the standardisation uses.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' w <- wd_weights(regions, "standardize")
#' w
#' # Every variable now has an inertia of 1.
#' attr(wd_var(regions, weights = w), "parts")
#' wd_weights(regions, c(mag = 1, depth = 1e-4))
#' d <- wd_distmat(regions, weights = "standardize", squared = FALSE)
#' @param data A data set (see [wd_data()]) or a lone [wd_set].
#' @return `wd_weights()` returns the weights the computations use, one per
#'   distribution-valued column, named after the columns.
#' @export
wd_weights <- function(data, weights = "standardize") {
  cols <- distribution_columns(data, "data")
  out <- variable_weights(weights, cols$variables)
  if (is.null(names(cols$variables))) out else
    stats::setNames(out, names(cols$variables))
}

# The weights of validated variables as the native routines take them: one
# plain number per variable, in the order of `variables`.
variable_weights <- function(weights, variables) {
  n <- length(variables)
  if (is.null(weights)) {
    return(rep(1, n))
  }
  if (is.character(weights)) {
    if (length(weights) != 1 || is.na(weights) ||
      !weights %in% c("standardize", "standardise")) {
      stop_arg(
        "weights", "must be NULL, \"standardize\" or one non-negative number ",
        "per distribution-valued variable; it is ",
        describe_value(weights), ".",
        class = scalar_class(weights, is.character)
      )
    }
    return(standardizing_weights(variables))
  }
  objects <- length(variables[[1]])
  if (length(weights) != n && length(weights) == objects && objects > 1) {
    # `weights` weighs variables; a weight per object belongs elsewhere.
    stop_arg(
      "weights", "must have one weight per distribution-valued variable (",
      n, "); it has one per object (", objects, "). Objects are weighted ",
      "with `object_weights`.",
      class = "quorvel_error_size"
    )
  }
  weights <- match_weight_names(weights, variables)
  check_weights(
    weights, n,
    what = "distribution-valued variable"
  )
}

# Named weights are put in the order of the variables; unnamed ones stay in
# column order.
match_weight_names <- function(weights, variables) {
  given <- names(weights)
  if (is.null(given)) {
    return(unname(weights))
  }
  known <- names(variables)
  if (is.null(known)) known <- rep("", length(variables))
  unknown <- setdiff(given, known)
  if (anyNA(given) || any(given == "") || length(unknown) > 0) {
    bad <- if (length(unknown) > 0) unknown[1] else ""
    stop_arg(
      "weights", "must be named after the distribution-valued variables (",
      paste0("\"", known, "\"", collapse = ", "), "); it names \"", bad, "\"."
    )
  }
  if (anyDuplicated(given)) {
    stop_arg(
      "weights", "must name each variable once; \"",
      given[anyDuplicated(given)], "\" comes twice."
    )
  }
  absent <- setdiff(known, given)
  if (length(absent) > 0) {
    stop_arg("weights", "has no weight for the variable \"", absent[1], "\".")
  }
  unname(weights[known])
}

# One over each variable's Fréchet variance, so that every variable's inertia
# is 1.
standardizing_weights <- function(variables) {
  if (length(variables[[1]]) == 0) {
    stop_arg(
      "weights", "= \"standardize\" needs objects to standardise over; ",
      "there are none."
    )
  }
  spreads <- lapply(variables, barycenter_spread)
  spread <- vapply(spreads, `[[`, numeric(1), "variance")
  flat <- which(vapply(spreads, `[[`, logical(1), "flat"))
  if (length(flat) > 0) {
    label <- names(variables)[flat[1]]
    stop_arg(
      "weights", "= \"standardize\" needs every variable to vary across the ",
      "objects; ",
      if (is.null(label)) "the set" else sprintf("\"%s\"", label),
      " has a Fr\u00e9chet variance of 0."
    )
  }
  weights <- 1 / spread
  extreme <- which(!is.finite(spread) | !(weights > 0) | !is.finite(weights))
  if (length(extreme) > 0) {
    label <- names(variables)[extreme[1]]
    stop_arg(
      "weights", "= \"standardize\" cannot weigh ",
      if (is.null(label)) "the set" else sprintf("\"%s\"", label),
      ": its Fr\u00e9chet variance, ", describe_value(spread[[extreme[1]]]),
      ", or its inverse lies beyond double precision; rescale its values."
    )
  }
  unname(weights)
}
