# What the tests between groups of objects share: the squared distances on a
# scale of their own, the groups, the blocks of the permutations, the memory
# they may take, and the sums over groups from which every statistic comes.

# The peak memory of a test between groups, in doubles per entry of its
# n x n matrix of squared distances, as bench/calibration-anova.R measures it
# (the resident high-water mark above the size before the call, rounded up):
# from a set or data set the matrix comes from the distance routine; from a
# `dist` the full matrix is laid out and squared in R.
group_test_peak <- c(set = 2.4, dist = 3.4)

# Doubles held per permutation: the permuted statistics and the comparisons
# that count them.
group_test_per_permutation <- 4

# Relative size below which a spread or a distance between groups counts as
# zero: rounding leaves about 1e-16 of the data's scale in them, a true
# spread that small is none for any purpose.
degenerate_tol <- 1e-8

# The formula interface shared by the tests: the response, a
# distribution-valued column named on the left, and the groups, the crossed
# levels of the terms on the right as model.frame() evaluates them (so that
# `I(x > 2)`, `cut(x, 2)` or `factor(x %% 2)` group by their values).
group_formula <- function(x, data, strata) {
  if (!inherits(x, "formula") || length(x) != 3 || !is.data.frame(data)) {
    stop_arg(
      "x", "must be a formula `variable ~ group` on a data frame `data`.",
      class = "quorvel_error_type"
    )
  }
  check_data_shape(data, "data")
  variable <- formula_response(x, data, "x")
  rhs <- x[-2]
  is_set <- check_grouping_terms(rhs, x, data)
  covariates <- as.data.frame(as.list(data)[!is_set], optional = TRUE)
  attr(covariates, "row.names") <- seq_len(nrow(data))
  frame <- tryCatch(
    stats::model.frame(
      stats::terms(rhs, data = covariates), data = covariates,
      na.action = stats::na.pass
    ),
    error = function(e) {
      stop_arg("x", "cannot be evaluated on `data`: ", conditionMessage(e))
    }
  )
  if (ncol(frame) == 0) {
    stop_arg("x", "must have a grouping on its right side.")
  }
  columns <- lapply(frame, check_grouping_column)
  if (is.character(strata) && length(strata) == 1 && strata %in% names(data)) {
    strata <- data[[strata]]
  }
  list(
    data = data[variable], group = interaction(columns, drop = TRUE),
    strata = strata, name = paste(deparse(x), collapse = " ")
  )
}

# The right side `rhs` of formula `x` must name columns of `data` (or
# objects of the formula's environment) that are not distributions; the
# columns that hold distributions are returned, marked.
check_grouping_terms <- function(rhs, x, data) {
  used <- all.vars(rhs)
  in_data <- used %in% names(data)
  env <- environment(x)
  if (is.null(env)) env <- globalenv()
  known <- in_data | vapply(used, exists, logical(1), envir = env)
  if (!any(in_data) || !all(known)) {
    stop_arg(
      "x", "must name columns of `data` on its right side",
      if (!all(known)) paste0("; `", used[!known][1], "` is not one"), "."
    )
  }
  is_set <- vapply(
    seq_along(data),
    function(k) is_wd_set(.subset2(data, k)),
    logical(1)
  )
  valued <- intersect(used, names(data)[is_set])
  if (length(valued) > 0) {
    stop_arg(
      "x", "must group by columns that are not distributions; `", valued[1],
      "` is one."
    )
  }
  is_set
}

# Each evaluated term of the right side gives one group per object.
check_grouping_column <- function(column) {
  if (!is.null(dim(column)) || is.list(column)) {
    stop_arg(
      "x", "must give one group per object on its right side; a term ",
      "gives ", describe_type(column), ".",
      class = "quorvel_error_type"
    )
  }
  if (anyNA(column)) {
    stop_arg(
      "x", "must give a group to every object; its right side is NA at ",
      "row ", which(is.na(column))[1], "."
    )
  }
  column
}

# The squared distances of the objects of `x` (a set, a data set or a
# `dist`) as `matrix / unit * scale`: the statistics read the matrix through
# `1 / unit`, so that every quantity they form is of order one however large
# or small the data, and `scale` brings sums back to the data's units. The
# memory for the matrix and for `nperm` permutations (`per_permutation`
# doubles each, and `extra` n x n matrices) is checked before anything of that
# size is allocated.
group_distances <- function(x, weights, nperm, per_permutation, extra = 0) {
  if (inherits(x, "dist")) {
    if (!is.null(weights)) {
      stop_arg("weights", "must be NULL for a `dist`; it weighs variables.")
    }
    check_group_memory(attr(x, "Size"), "dist", nperm, per_permutation, extra)
    return(dist_squared_distances(x))
  }
  cols <- distribution_columns(x, "x")
  weights <- variable_weights(weights, cols$variables)
  n <- length(cols$variables[[1]])
  check_group_memory(n, "set", nperm, per_permutation, extra)
  m <- native_distmat(cols$variables, weights)
  dimnames(m) <- NULL
  # Distances are never negative: a non-finite one is NaN or Inf, and
  # neither test lays out an n x n logical matrix.
  if (anyNA(m) || max(m) == Inf) {
    stop_arg(
      "x", "must have values whose squared distances double precision can ",
      "hold; some overflow. Rescale the values."
    )
  }
  unit <- max(m)
  if (!(unit > 0)) unit <- 1
  if (!is.finite(1 / unit)) {
    # Distances so small that their reciprocal overflows: the matrix itself
    # is rescaled (a rare copy).
    m <- m / unit
    return(list(matrix = m, unit = 1, scale = unit, columns = cols, n = n))
  }
  list(matrix = m, unit = unit, scale = unit, columns = cols, n = n)
}

# The squared distances of a `dist` (of distances, or of squared distances
# when its method says "squared ..."), divided by the largest.
dist_squared_distances <- function(x) {
  n <- attr(x, "Size")
  values <- as.vector(x)
  if (!is.numeric(values) || anyNA(values) || any(values < 0) ||
    any(!is.finite(values))) {
    stop_arg("x", "must hold finite non-negative distances.")
  }
  method <- attr(x, "method")
  squared <- is.character(method) && length(method) == 1 &&
    startsWith(method, "squared")
  largest <- if (length(values) > 0) max(values) else 0
  if (largest == 0) largest <- 1
  # Distances are brought to at most 1 before they are squared, so that
  # no square overflows or underflows.
  values <- values / largest
  if (!squared) values <- values * values
  m <- as.matrix(structure(values, Size = n, class = "dist"))
  dimnames(m) <- NULL
  rm(values)
  scale <- if (squared) largest else largest * largest
  list(matrix = m, unit = 1, scale = scale, columns = NULL, n = n)
}

check_group_memory <- function(n, kind, nperm, per_permutation, extra) {
  check_result_size(
    (group_test_peak[[kind]] + extra) * as.double(n) * n +
      as.double(nperm) * per_permutation,
    if (as.double(nperm) * per_permutation > as.double(n) * n) "nperm" else
      "x",
    what = sprintf(
      "the squared distances of %s objects and %s permutations",
      count_label(n), count_label(nperm)
    ),
    instead = "Use fewer objects or fewer permutations."
  )
}

# Per object, the sum of its squared distances to each group (n x k), in
# units of `unit`: one product of the matrix with the scaled indicators.
group_sums <- function(squared, g, k) {
  n <- length(g)
  indicator <- matrix(0, n, k)
  indicator[cbind(seq_len(n), g)] <- 1 / squared$unit
  squared$matrix %*% indicator
}

# Squared distances of the objects to their group's barycenter, and per
# group its size, its Fréchet variance (the mean of those squared
# distances) and its total: flat quantile functions make the squared
# distance of object i to the barycenter of its group the mean of its
# squared distances to the group less half the group's mean squared
# distance, so no barycenter is formed.
group_parts <- function(sums, g, k) {
  n <- length(g)
  sizes <- tabulate(g, k)
  own <- sums[cbind(seq_len(n), g)]
  totals <- as.vector(rowsum(own, g, reorder = TRUE))
  to_center <- pmax(own / sizes[g] - totals[g] / (2 * sizes[g]^2), 0)
  list(
    to_center = to_center, own = own, sizes = sizes, totals = totals,
    variances = totals / (2 * sizes^2)
  )
}

# Cochran's weighted heterogeneity (1 / W) sum_{j < l} w_j w_l D_jl of k
# groups of weights w (inverse variances) and squared differences D (k x k),
# extended to groups of no variance (`flat`, infinite weight) by its limit:
# infinite when two such groups differ, otherwise the sum of w_l D_lj over
# the other groups l, measured from the flat groups' common value.
weighted_heterogeneity <- function(w, d, flat) {
  if (!any(flat)) {
    pairs <- utils::combn(length(w), 2)
    return(sum(w[pairs[1, ]] * w[pairs[2, ]] * d[t(pairs)]) / sum(w))
  }
  within <- d[flat, flat, drop = FALSE]
  if (any(within > 0)) {
    return(Inf)
  }
  anchor <- which(flat)[1]
  sum(w[!flat] * d[!flat, anchor])
}

# Permutations of the n objects: free, or within each block of `strata`.
permutation_order <- function(blocks, n) {
  if (is.null(blocks)) {
    return(sample.int(n))
  }
  order <- seq_len(n)
  for (block in blocks) {
    order[block] <- block[sample.int(length(block))]
  }
  order
}

permutation_blocks <- function(strata, n) {
  if (is.null(strata)) NULL else split(seq_len(n), strata)
}

# The permutation p-value (b + 1) / (B + 1); infinite statistics tie with
# each other.
permutation_p <- function(null, observed) {
  (sum(null >= observed) + 1) / (length(null) + 1)
}

# What every test of groups starts from: the squared distances (checked
# against memory with the permutations and `extra` doubles per pair), the
# groups and strata checked against the objects, and the groups as codes.
group_test_input <- function(x, group, strata, weights, nperm, extra = 0) {
  squared <- group_distances(
    x, weights, nperm, group_test_per_permutation, extra = extra
  )
  n <- squared$n
  group <- check_groups(group, n, "group")
  if (!is.null(strata)) {
    strata <- check_groups(strata, n, "strata", min_size = 1L)
  }
  levels <- levels(group)
  list(
    squared = squared, n = n, group = group, strata = strata,
    levels = levels, g = as.integer(group), k = length(levels)
  )
}

# Groups (or strata) as a factor with one value per object, no missing
# values, every level used and at least `min_size` objects in each.
check_groups <- function(group, n, arg, min_size = 2L) {
  if (is.null(group) || !is.null(dim(group)) || is.list(group) ||
    !(is.atomic(group) && typeof(group) %in%
      c("logical", "integer", "double", "character"))) {
    stop_arg(
      arg, "must be a vector with one value per object (", n, "), not ",
      describe_type(group), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(group) != n) {
    stop_arg(
      arg, "must have one value per object (", n, "); it has ", length(group),
      ".",
      class = "quorvel_error_size"
    )
  }
  check_no_missing(group, arg)
  group <- droplevels(as.factor(group))
  if (arg == "group" && nlevels(group) < 2) {
    stop_arg(arg, "must have at least two groups; it has ", nlevels(group), ".")
  }
  sizes <- table(group)
  small <- names(sizes)[sizes < min_size]
  if (length(small) > 0) {
    stop_arg(
      arg, "must have at least ", min_size, " objects in every group; ",
      quote_few(small), if (length(small) == 1) " has" else " have", " fewer."
    )
  }
  group
}
