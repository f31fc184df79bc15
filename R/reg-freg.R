#' Global Fréchet regression of a distribution-valued response
#'
#' `wd_freg()` regresses distributions on ordinary covariates (Petersen and
#' Müller, 2019). The fit at covariate value \eqn{x} is the quantile function
#' nearest in \eqn{L^2(0, 1)} to \eqn{\sum_i s_i(x) Q_i}, with the weights
#' \eqn{s_i(x) = \frac{1}{n}[1 + (x_i - \bar x)^T \hat\Sigma^{-1} (x - \bar
#' x)]}: the least-squares fit of the quantile functions, projected onto the
#' non-decreasing functions, then clipped to `[lower, upper]` when bounds are
#' given.
#'
#' The least-squares fit is \eqn{\bar Q + \sum_j (x_j - \bar x_j)
#' \beta_j}, where \eqn{\bar Q} is the barycenter and each coefficient
#' function \eqn{\beta_j} is a signed combination of the quantile functions
#' (the barycenter routine with signed weights). All of them are step
#' functions on the union grid of the data's cumulative probabilities, so the
#' fit, its projection (a weighted isotonic regression with the cell widths as
#' weights) and every sum of squares are exact: there is no grid of quantiles
#' to choose. The fit keeps the \eqn{p + 1} coefficient functions, never one
#' function per object: memory grows with the number of objects plus the
#' number of grid cells. Fitted distributions are computed when asked for.
#'
#' @section Cost: With \eqn{n} objects, \eqn{p} design columns and \eqn{M}
#'   cells in the union grid (at most the number of support points of all
#'   the distributions together, and far fewer when they share cumulative
#'   probabilities, as samples of equal sizes do), the fit takes \eqn{p + 1}
#'   barycenters, each in time of the order of \eqn{nM}, and one projection
#'   of \eqn{M} cells per object, by the linear-time pool-adjacent-violators
#'   algorithm of the monotone package. The F test of [anova.wd_freg()]
#'   and [summary()] needs the sum of squares of the residual Gram matrix:
#'   with fewer cells than objects it is accumulated over the cells, in
#'   time of the order of \eqn{n M^2}; otherwise it comes from the matrix
#'   of squared distances between the responses (\eqn{n^2} pairs, each in
#'   time of the order of their sizes, and \eqn{n^2} memory), which also
#'   serves the default permutations at \eqn{n^2 q} each.
#'
#' @section Approximation: With weighted or unequal samples the union grid
#'   grows with the number of objects (up to all their support points), and
#'   the exact fit with it, as \eqn{n M}. `cells = K` fits instead the
#'   responses' averages over \eqn{K} equal cells of probability (their
#'   \eqn{L^2} projections \eqn{\Pi Q_j} onto the cells' step functions,
#'   quantile functions again). Averaging is linear and keeps monotonicity,
#'   so the approximate fit is the monotone projection of \eqn{\Pi} of the
#'   exact least-squares fit, and neither projection lengthens distances:
#'   each fit lies within \eqn{W_2} distance \eqn{\sqrt{h_{ii}} (\sum_j
#'   e_j^2)^{1/2}} of the exact one, with \eqn{e_j = W_2(Q_j, \Pi Q_j)}
#'   (computed exactly) and \eqn{h_{ii}} the leverage of object \eqn{i},
#'   and each residual distance within the same bound of the exact one. The
#'   element `approximation` holds the cells, the \eqn{e_j}
#'   (`discretisation`) and the bounds; `print()` reports the largest. The
#'   residual distances, \eqn{R^2} and the F test are then those of the
#'   approximate fits (measured against the responses themselves); the
#'   default permutations use the exact distances between the responses.
#'
#' @section Ids and covariates: Objects are labelled by the id columns that
#'   [wd_data()] recorded, or by the row names of `data` when it records
#'   none. Ids are never covariates: a column the formula names is a
#'   covariate even when it is an id column, and a `.` on the right side
#'   stands for the columns that are neither ids nor distribution-valued.
#'   A `.` that would take in an unrecorded column holding a different
#'   label in every row (an id column in all but name) is refused.
#'   Distribution-valued covariates are refused: summarise them first (by
#'   their means, for instance).
#'
#' @param formula A model formula: on the left the name of a
#'   distribution-valued column of `data` (a [wd_set], or a list of
#'   distributions), on the right covariates among its
#'   other columns (numbers, factors, interactions, transformations, as in
#'   [stats::lm()]). The model always has an intercept.
#' @param data A data set holding a [wd_set] column (see [wd_data()]), such
#'   as a data frame or tibble to which covariates were joined.
#' @param lower,upper `NULL`, or bounds of the support of the response (such
#'   as 0 for durations): fitted quantile functions are clipped to them. The
#'   data must lie within them.
#' @param na.action What to do with rows whose covariates are missing, as in
#'   [stats::lm()]: by default `getOption("na.action")`, which drops them;
#'   with [stats::na.exclude()], `fitted()` and `residuals()` give their rows
#'   as missing entries.
#' @param cells `NULL` (the default) for the exact fit on the union grid, or
#'   a number \eqn{K} of equal cells of probability for the stated
#'   approximation (see "Approximation"), whose cost does not grow with the
#'   union grid.
#' @return An object of class `wd_freg`, with methods for [print()],
#'   [summary()], [fitted()], [residuals()], [predict()], [coef()],
#'   [nobs()], [formula()], [plot()], `ggplot2::autoplot()` and [anova()].
#'   Its elements include `r.squared` (the Wasserstein \eqn{R^2 = 1 - \sum_i
#'   W_2^2(Q_i, \hat Q_i) / \sum_i W_2^2(Q_i, \bar Q)}), `rss` and `tss`
#'   (these sums, 0 when within rounding of the data's scale; `r.squared` is
#'   `NA` for responses without spread), `df.residual`, `n.projected` (how many least-squares fits
#'   had to be projected) and `grid` (the union grid's cumulative
#'   probabilities).
#' @references Petersen, A. and Müller, H.-G. (2019). Fréchet regression for
#'   random objects with Euclidean predictors. *The Annals of Statistics*,
#'   47(2), 691--719.
#'
#'   Petersen, A., Liu, X. and Divani, A. A. (2021). Wasserstein F-tests and
#'   confidence bands for the Fréchet regression of density response curves.
#'   *The Annals of Statistics*, 49(1), 590--611.
#' @seealso [anova.wd_freg()] for the Wasserstein F tests.
#' @examples
#' regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
#' regions$mean_depth <- vapply(regions$depth, mean, numeric(1))
#' fit <- wd_freg(mag ~ mean_depth, regions, lower = 0)
#' fit
#' summary(fit)
#' predict(fit, data.frame(mean_depth = c(100, 500)))
#' plot(fit)
#' @export
wd_freg <- function(formula, data, lower = NULL, upper = NULL, na.action,
                    cells = NULL) {
  call <- match.call()
  if (missing(na.action)) na.action <- getOption("na.action")
  cells <- check_cells(cells)
  model <- freg_model(formula, data, na.action)
  bounds <- check_bounds(lower, upper)
  check_support_within(model$response, bounds)
  design <- centred_design(model$x)
  engine <- freg_engine(model$response, design$centred, bounds, cells)
  fits <- freg_pass(engine, design$centred)
  # Sums of squares are kept in the engine's units (the data divided by a
  # power of two), where they cannot overflow, and reported in the data's.
  engine$rss_parts <- fits$rss
  engine$tss_parts <- fits$tss
  engine$explained_parts <- fits$explained
  e2 <- 2 * engine$exponent
  structure(
    list(
      call = call, formula = formula, terms = model$terms,
      response_name = model$response_name, labels = names(model$response),
      xlevels = model$xlevels, contrasts = model$contrasts,
      na.action = model$na.action, model = model$frame,
      covariates = model$covariates,
      response = model$response, columns = colnames(model$x)[-1],
      xbar = design$means, design = design$centred, engine = engine,
      lower = bounds$lower, upper = bounds$upper,
      rss_parts = times_power_of_two(fits$rss, e2),
      tss_parts = times_power_of_two(fits$tss, e2),
      rss = times_power_of_two(sum(fits$rss), e2),
      tss = times_power_of_two(sum(fits$tss), e2),
      r.squared = freg_r_squared(sum(fits$rss), sum(fits$tss)),
      n.projected = fits$projected, df.residual = nrow(design$centred) -
        ncol(design$centred) - 1L, grid = engine$grid,
      approximation = engine$approximation
    ),
    class = "wd_freg"
  )
}

# Responses without spread (to rounding) have no R-squared, as lm() has
# none for a constant response.
freg_r_squared <- function(rss, tss) if (tss > 0) 1 - rss / tss else NA_real_

# The response set, the model frame and the design matrix of a formula on a
# data set; rows dropped by `na.action` are dropped from the response too.
#
# The objects' ids label the fits and are never covariates: they are the id
# columns recorded by wd_data() that the formula does not use; a data set
# that records none labels its objects by row names (or the response's
# names), so that the labels never depend on the formula. A `.` on the
# right stands for the columns that are neither ids nor distributions.
freg_model <- function(formula, data, na.action) {
  check_freg_call(formula, data)
  is_set <- vapply(
    seq_along(data),
    function(k) {
      is_distribution_column(.subset2(data, k), "data", names(data)[k])
    },
    logical(1)
  )
  response_name <- formula_response(formula, data, "formula", is_set)
  named <- setdiff(all.vars(formula[[3]]), ".")
  check_covariates_not_sets(named, names(data)[is_set])
  dot <- "." %in% all.vars(formula[[3]])
  ids <- freg_ids(data, is_set, named)
  labels <- data_labels(data, ids, is_set, "data")
  response <- check_set(
    as_column_set(data[[response_name]]), paste0("data$", response_name)
  )
  names(response) <- labels
  covariates <- as.data.frame(as.list(data)[!is_set], optional = TRUE)
  attr(covariates, "row.names") <- seq_len(nrow(data))
  swept <- covariates[setdiff(names(covariates), ids)]
  rhs <- stats::delete.response(stats::terms(formula, data = swept))
  if (attr(rhs, "intercept") == 0) {
    stop_arg(
      "formula", "must keep the intercept; Fr\u00e9chet regression always has ",
      "one."
    )
  }
  if (dot) check_swept_columns(swept, rhs)
  design <- freg_design_matrix(rhs, covariates, na.action)
  frame <- design$frame
  x <- design$x
  rows <- as.integer(row.names(frame))
  omitted <- attr(frame, "na.action")
  if (!is.null(omitted)) names(omitted) <- labels[omitted]
  list(
    covariates = covariates[rows, all.vars(rhs), drop = FALSE],
    response = response[rows], response_name = response_name,
    terms = stats::terms(frame), frame = frame, x = x,
    xlevels = stats::.getXlevels(stats::terms(frame), frame),
    contrasts = attr(x, "contrasts"), na.action = omitted
  )
}

# A two-sided formula and a data frame of a shape wd_data() reads.
check_freg_call <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3) {
    stop_arg(
      "formula", "must be a two-sided formula such as `depth ~ x`, not ",
      describe_value(formula), ".",
      class = "quorvel_error_type"
    )
  }
  if (!is.data.frame(data)) {
    stop_arg(
      "data", "must be a data frame holding a distribution-valued column, ",
      "not ", describe_value(data), ".",
      class = "quorvel_error_type"
    )
  }
  check_data_shape(data, "data")
}

# The model frame of the right-hand side `rhs` on the covariates, and its
# design matrix, whose entries must be finite.
freg_design_matrix <- function(rhs, covariates, na.action) {
  frame <- tryCatch(
    stats::model.frame(rhs, data = covariates, na.action = na.action,
      drop.unused.levels = TRUE),
    error = function(e) stop_arg("formula", "cannot be evaluated on `data`: ",
      conditionMessage(e))
  )
  x <- tryCatch(
    stats::model.matrix(rhs, frame),
    error = function(e) stop_arg("formula", "gives no design matrix: ",
      conditionMessage(e))
  )
  check_finite_design(x, frame)
  list(frame = frame, x = x)
}

# The id columns of a regression's data set (see freg_model()).
freg_ids <- function(data, is_set, named) {
  columns <- names(data)
  for (set in as.list(data)[is_set]) {
    recorded <- attr(set, "id_columns", exact = TRUE)
    if (!is.null(recorded) && all(recorded %in% columns[!is_set])) {
      return(setdiff(recorded, named))
    }
  }
  character()
}

check_covariates_not_sets <- function(named, set_columns) {
  bad <- intersect(named, set_columns)
  if (length(bad) > 0) {
    stop_arg(
      "formula", "must have ordinary covariates (numbers, factors) on its ",
      "right side; ", quote_few(bad), if (length(bad) == 1) " is" else " are",
      " distribution-valued. Summarise ", if (length(bad) == 1) "it" else
        "them", " first, for instance by the means (`mean()` of each ",
      "distribution)."
    )
  }
}

# A `.` that takes in a column with a different label for every object
# (an id column the data set does not record as one) would make a factor
# with a level per object.
check_swept_columns <- function(swept, rhs) {
  used <- intersect(all.vars(rhs), names(swept))
  for (name in used) {
    column <- swept[[name]]
    if ((is.character(column) || is.factor(column)) && nrow(swept) > 1 &&
      !anyDuplicated(column)) {
      stop_arg(
        "formula", "takes in the column \"", name, "\" through `.`, but it ",
        "has a different value in every row, as ids do. Name the covariates ",
        "on the right side, or drop \"", name, "\" from `data`."
      )
    }
  }
}

check_finite_design <- function(x, frame) {
  bad <- which(is.infinite(x), arr.ind = TRUE)
  if (length(bad) > 0) {
    row <- bad[1, 1]
    stop_arg(
      "data", "must have finite covariates; the design column `",
      colnames(x)[bad[1, 2]], "` is ", describe_value(x[bad[1, 1], bad[1, 2]]),
      " in row ",
      row.names(frame)[row], "."
    )
  }
}

# The distribution-valued column of `data` that the left side of a formula
# names.
# `is_set` tells which columns are distribution-valued (sets, or lists of
# distributions); without it, only sets are.
formula_response <- function(formula, data, arg, is_set = NULL) {
  name <- deparse(formula[[2]])
  ok <- is.name(formula[[2]]) && name %in% names(data) && if (is.null(is_set)) {
    is_wd_set(data[[name]])
  } else {
    is_set[match(name, names(data))]
  }
  if (!ok) {
    stop_arg(
      arg, "must name a distribution-valued column of `data` on its left ",
      "side; `", name, "` is not one."
    )
  }
  name
}

# Every distribution's support (its points of positive mass) within the
# bounds.
check_support_within <- function(s, bounds) {
  if (is.null(bounds$lower) && is.null(bounds$upper)) {
    return(invisible())
  }
  ends <- vapply(unclass(s), function(d) {
    support <- d$x[point_masses(d) > 0]
    c(support[1], support[length(support)])
  }, numeric(2))
  labels <- names(s)
  if (is.null(labels)) labels <- as.character(seq_along(s))
  for (side in c("lower", "upper")) {
    bound <- bounds[[side]]
    if (is.null(bound)) next
    bad <- if (side == "lower") ends[1, ] < bound else ends[2, ] > bound
    if (any(bad)) {
      first <- which(bad)[1]
      stop_arg(
        side, "must bound the support of the data; ",
        name_objects(labels[bad]), if (sum(bad) == 1) " reaches " else
          " reach ", "beyond it (",
        describe_value(ends[if (side == "lower") 1 else 2, first]),
        " for \"", labels[first], "\")."
      )
    }
  }
}

# What every fit of one response shares: a common reference location, by
# which the response is moved while signed combinations of it are formed (so
# that large locations keep their digits), its barycenter on the union grid
# (moved) and the grid's cell widths. Values far from 1 in size are also
# divided by a power of two (`exponent`), which is exact, so that squares,
# and the squares of squared distances the tests sum, stay within double
# precision; within the ordinary range nothing is divided and the results
# are bit for bit those without the division. The response itself is kept
# as given; moved copies live only while they are used.
freg_engine <- function(response, centred, bounds, cells = NULL) {
  n <- length(response)
  means <- set_means(response)
  reference <- mean(means)
  # Moving costs a copy of the data while the coefficients are formed; it
  # pays only where the common location dwarfs the differences.
  if (abs(reference) <= 16 * max(abs(means - reference))) reference <- 0
  values <- flat_layout(response, cdf = FALSE)$x
  top <- max(abs(values - reference))
  exponent <- if (top > 2^60 || (top > 0 && top < 2^-60)) {
    floor(log2(top))
  } else {
    0
  }
  engine <- list(
    response = unclass(response), reference = reference, exponent = exponent,
    # What rounding alone makes of a spread, in the engine's units: a few
    # units in the last place of the largest value, growing as the root of
    # the number of objects (as for the variance of a set).
    rounding = 4 * sqrt(n) * .Machine$double.eps *
      times_power_of_two(max(abs(values)), -exponent),
    same = all(vapply(unclass(response), identical, logical(1),
      unclass(response)[[1]]))
  )
  moved <- set_lists(moved_response(engine))
  bound <- function(b) {
    times_power_of_two(b - reference, -exponent)
  }
  engine$lower <- if (is.null(bounds$lower)) -Inf else bound(bounds$lower)
  engine$upper <- if (is.null(bounds$upper)) Inf else bound(bounds$upper)
  if (!is.null(cells)) {
    return(cells_engine(engine, moved, centred, cells))
  }
  center <- native_barycenter(NULL, normalise_weights(rep(1, n)), moved)
  c(engine, list(
    grid = center$cdf, widths = diff(c(0, center$cdf)), center = center$x,
    slopes = coefficient_functions(NULL, centred, center$cdf, moved)
  ))
}

moved_response <- function(engine) {
  s <- new_wd_set(engine$response)
  if (engine$reference == 0 && engine$exponent == 0) {
    return(s)
  }
  new_wd_set(lapply(seq_along(engine$response), moved_distribution,
    engine = engine))
}

# The least-squares coefficient functions of a centred design: column j is
# the signed barycenter sum_i a_ji Q_i on the union grid, where a is the
# design's (X'X)^-1 X'. One column per covariate.
#
# When the objects' values on the grid fit in one block of fitted values,
# they are read at once and each cell's coefficients are one product of
# them with a': a matrix product sums over the objects in their order, one
# rounded product added at a time, as the barycenter routine does for one
# weight vector, so the values are those of the barycenter calls (bit for
# bit with the reference BLAS, to rounding with a tuned one), without
# sorting the grid again for every column. Larger sets take the barycenter
# routine, one call per column, whose memory stays that of the grid.
coefficient_functions <- function(moved, centred, grid,
                                  lists = set_lists(moved)) {
  out <- matrix(0, length(grid), ncol(centred))
  if (ncol(centred) == 0) {
    return(out)
  }
  a <- least_squares_weights(centred)
  if (length(freg_blocks(length(lists$x), length(grid))) == 1) {
    out[] <- grid_values(lists, grid) %*% t(a)
    return(out)
  }
  for (j in seq_len(ncol(centred))) {
    out[, j] <- native_barycenter(NULL, a[j, ], lists)$x
  }
  out
}

# The fitted quantile values, on the grid, of the objects whose centred
# covariates are the rows of `rows_design`: least squares, projected onto
# non-decreasing functions, clipped. A matrix with one column per object.
freg_values <- function(engine, slopes, rows_design) {
  v <- isotonic_columns(
    slopes %*% t(rows_design) + engine$center, engine$widths
  )
  if (engine$lower > -Inf || engine$upper < Inf) {
    v[] <- pmin(pmax(v, engine$lower), engine$upper)
  }
  v
}

# One pass over the objects, block by block: the squared distances of each
# object to its fit (an exact integral over the merged step functions) and
# of the object to the barycenter.
freg_pass <- function(engine, centred) {
  n <- nrow(centred)
  rss <- tss <- explained <- numeric(n)
  projected <- 0L
  center <- list(x = engine$center, cdf = engine$grid)
  # The fit of the mean alone, as freg_values() gives it: the barycenter,
  # clipped.
  base <- pmin(pmax(engine$center, engine$lower), engine$upper)
  for (rows in freg_blocks(n, length(engine$grid))) {
    # The fitted columns as freg_values() gives them, left as a list: the
    # residual integrals read them one by one, and no matrix is rebuilt.
    v <- isotonic_column_list(
      engine$slopes %*% t(centred[rows, , drop = FALSE]) + engine$center,
      engine$widths, engine$lower, engine$upper
    )
    projected <- projected + sum(v$projected)
    block <- lapply(rows, moved_distribution, engine = engine)
    rss[rows] <- native_sq_to_columns(block, v$columns, engine$grid)
    # The squared distances of the fits to the mean's fit, whose sum is
    # the global test's statistic.
    explained[rows] <- vapply(v$columns, function(y) {
      sum(engine$widths * (y - base)^2)
    }, numeric(1))
    # The same integral as native_sq() for each object, in one call.
    tss[rows] <- native_dist_to_protos(list(block), list(list(center)), 1)
  }
  # Spreads within rounding of the data's scale are none: equal responses
  # have no spread about their mean, and a fit that reaches every response
  # leaves none.
  if (engine$same || within_freg_rounding(sum(tss), n, engine)) tss[] <- 0
  if (within_freg_rounding(sum(rss), n, engine)) rss[] <- 0
  list(rss = rss, tss = tss, explained = explained, projected = projected)
}

within_freg_rounding <- function(total, n, engine) {
  sqrt(total / n) <= engine$rounding
}

# The residual step functions Q_i - fit_i of a block on the grid, from the
# barycenter routine with weights 1 and -1 (one rounding per cell).
residual_block <- function(engine, rows, v) {
  r <- matrix(0, length(engine$grid), length(rows))
  for (k in seq_along(rows)) {
    pair <- list(
      moved_distribution(engine, rows[k]), list(x = v[, k], cdf = engine$grid)
    )
    r[, k] <- native_barycenter(pair, c(1, -1))$x
  }
  r
}

moved_distribution <- function(engine, i) {
  d <- engine$response[[i]]
  if (engine$reference == 0 && engine$exponent == 0) {
    return(d)
  }
  list(
    x = times_power_of_two(d$x - engine$reference, -engine$exponent),
    cdf = d$cdf
  )
}

# Values on the grid in the engine's units back in the data's.
engine_values <- function(values, engine) {
  times_power_of_two(values, engine$exponent) + engine$reference
}

# A fitted column of values on the grid as a distribution: runs of equal
# values become one step, and the common reference is added back.
grid_distribution <- function(values, engine) {
  m <- length(values)
  last <- c(which(values[-1] != values[-m]), m)
  new_wd_distribution(engine_values(values[last], engine), engine$grid[last])
}
