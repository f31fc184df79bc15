# Every exported function, every argument, every kind of bad value: each call
# must either fail with an error of the package's own class that names one of
# the function's arguments in backticks, or return a well-formed result. No
# call may warn (a warning would mean bad input reached native code) or bring
# R down.

good_d <- wd_distribution(c(1, 2, 4), c(.25, .5, 1))
good_s <- wd_set(a = good_d, b = wd_sample(c(0, 3)), c = wd_sample(5))
good_data <- wd_data(
  data.frame(
    id = rep(c("p", "q", "r"), each = 2), v = c(1, 2, 2, 3, 5, 8), w = 1:6
  ),
  "id", c("v", "w")
)

freg_data <- data.frame(x = c(1, 2, 4, 7, 8, 11))
freg_data$y <- wd_set(
  a = wd_sample(c(1, 2)), b = wd_sample(c(2, 4, 5)), c = wd_sample(c(3, 7)),
  d = wd_sample(c(6, 9, 10)), e = wd_sample(c(8, 12)), f = wd_sample(c(7, 15))
)

otreg_data <- freg_data
otreg_data$z <- wd_set(lapply(freg_data$y, function(d) {
  wd_distribution(2 * d$x + 1, d$cdf)
}))
freg_fit <- wd_freg(y ~ x, freg_data)
series_s <- wd_set(lapply(1:12, function(i) {
  wd_sample(c(i %% 4, i %% 3 + 2, 5 + i %% 2))
}))

forge <- function(x, cdf) {
  structure(
    list(x = x, cdf = cdf),
    class = "wd_distribution"
  )
}
bad_set <- structure(list(good_d, 5), class = "wd_set")
ragged_data <- structure(
  list(v = good_s, w = good_s[1:2]),
  class = "data.frame", row.names = c(NA, -3L)
)
unnamed_data <- structure(
  list(good_s, good_s),
  class = "data.frame", row.names = c(NA, -3L)
)
na_named_data <- structure(
  list(v = good_s, w = good_s),
  names = c("v", NA), class = "data.frame", row.names = c(NA, -3L)
)
bad_data <- good_data
bad_data$v <- structure(
  list(good_d, forge(c(2, 1), c(.5, 1)), good_d),
  class = "wd_set"
)

hostile <- list(
  # Wrong types.
  character = "a", list = list(1, 2), null = NULL, closure = function() 1,
  data_frame = data.frame(a = 1:3), matrix = matrix(c(.5, 1, .5, 1), 2),
  factor = factor(c("a", "b")), complex = c(1i, 2i), raw = as.raw(1:3),
  environment = globalenv(), date = Sys.Date() + 0:2,
  # Missing and non-finite values.
  na = NA, na_real = c(1, NA, 3), nan = c(.5, NaN, 1), inf = c(1, Inf),
  neg_inf = c(-Inf, 1), all_na = c(NA, NA),
  # Bad shapes and orders.
  empty = numeric(), unsorted = c(3, 1, 2), decreasing_cdf = c(.5, .2, 1),
  cdf_out_of_range = c(-.5, .5, 1.5), cdf_short_of_one = c(.2, .5, .9),
  negative = c(-1, 2, 3), zeros = c(0, 0, 0),
  long_logical = c(TRUE, FALSE, TRUE),
  huge = as.double(seq_len(2e6)), big = c(1e308, 1e308, 1e308),
  largest = rep(.Machine$double.xmax, 3), denormal = c(5e-324, 5e-324, 0),
  string_flag = "yes", na_flag = NA, two_flags = c(TRUE, FALSE),
  # Objects of the package's classes that were tampered with.
  forged_type = forge("a", 1), forged_cdf = forge(1:2, c(.9, .1)),
  forged_short = forge(1:3, 1),
  forged_fields = structure(list(1), class = "wd_distribution"),
  forged_partial = structure(
    list(xx = c(1, 2), cdf = c(.5, 1)),
    class = "wd_distribution"
  ),
  forged_atomic = structure(c(1, 2), class = "wd_distribution"),
  bad_set = bad_set, bad_data = bad_data,
  # Data sets that disagree with the others.
  data_missing_var = good_data[c("id", "w")],
  data_no_sets = data.frame(id = 1:3),
  ragged_data = ragged_data, unnamed_data = unnamed_data,
  na_named_data = na_named_data,
  empty_set = wd_set(), one_row = good_data[1, ],
  # Valid values of the wrong kind for the argument.
  set = good_s, distribution = good_d
)

calls <- list(
  wd_distribution = list(x = c(1, 2, 3), cdf = c(.2, .5, 1)),
  wd_sample = list(x = c(3, 1, 2), weights = c(1, 1, 2), na.rm = FALSE),
  wd_quantile_table = list(probs = c(.2, .5, 1), values = c(1, 2, 3)),
  wd_quantile_table = list(
    probs = c(.1, .5, .9), values = c(1, 2, 3), reading = "linear",
    lower = 0, upper = 4, steps = 3
  ),
  wd_histogram = list(
    breaks = c(0, 1, 3), counts = c(2, 5), steps = 4, reading = "uniform",
    lower = -1, upper = 5
  ),
  wd_binned = list(
    data = data.frame(g = c("a", "a", "b"), lo = c(0, 1, 0), hi = 1:3, n = 3:1),
    id = "g", lower = "lo", upper = "hi", count = "n", variable = NULL,
    steps = 2
  ),
  wd_bound = list(x = good_data),
  as_wd_set = list(x = list(a = c(1, 2), b = 3)),
  wd_set = list(..1 = good_d, ..2 = good_s),
  wd_data = list(
    data = data.frame(id = c("a", "a", "b"), v = c(1, 2, 3)), id = "id",
    vars = "v", na.rm = FALSE
  ),
  wd_sq = list(a = good_d, b = good_d),
  wd_distance = list(a = good_d, b = good_d),
  wd_dot = list(a = good_d, b = good_d),
  wd_quantile = list(d = good_d, probs = c(.1, .9)),
  quantile = list(x = good_d, probs = c(.1, .9)),
  quantile = list(x = good_s, probs = c(.1, .9)),
  wd_gram = list(s1 = good_s, s2 = good_s),
  wd_distmat = list(data = good_data, weights = c(1, 1), squared = TRUE),
  wd_dist_to_protos = list(
    data = good_data, protos = good_data, weights = c(1, 1), squared = FALSE
  ),
  wd_barycenter = list(s = good_s, object_weights = c(1, 2, 1)),
  mean = list(x = good_s, object_weights = c(1, 2, 1)),
  mean = list(x = good_d),
  median = list(x = good_d),
  summary = list(object = good_d),
  summary = list(object = good_s),
  format = list(x = good_d),
  format = list(x = good_s),
  is_wd_distribution = list(object = good_d),
  is_wd_set = list(object = good_s),
  wd_long = list(x = good_data),
  as_wd_data = list(x = good_data),
  wd_weights = list(data = good_data, weights = c(1, 1)),
  wd_var = list(x = good_data, weights = c(1, 1), object_weights = c(1, 2, 1)),
  wd_cov = list(x = good_data, object_weights = c(1, 2, 1)),
  wd_cor = list(x = good_data, object_weights = c(1, 2, 1)),
  wd_decompose = list(x = good_data, weights = c(1, 1)),
  wd_decompose = list(x = good_d, y = good_d),
  wd_pca = list(data = good_data, weights = c(1, 1), rank = 2),
  wd_kmeans = list(
    data = good_data, centers = 2, weights = c(1, 1), iter.max = 10,
    nstart = 2, adaptive = "none", object_weights = c(1, 2, 1)
  ),
  wd_cmeans = list(
    data = good_data, centers = 2, m = 2, weights = c(1, 1), iter.max = 500,
    tol = 1e-6, nstart = 1, object_weights = c(1, 2, 1)
  ),
  wd_choose_k = list(
    data = good_data, k = 1:2, weights = c(1, 1), iter.max = 10, nstart = 1
  ),
  wd_freg = list(formula = y ~ x, data = freg_data, lower = -100, upper = 100),
  wd_anova = list(x = freg_data$y, group = rep(c("g", "h"), each = 3), nperm = 9),
  wd_dispersion_test = list(
    x = freg_data$y, group = rep(c("g", "h"), each = 3), nperm = 9
  ),
  wd_welch_test = list(
    x = freg_data$y, group = rep(c("g", "h"), each = 3), nperm = 9
  ),
  wd_test = list(
    x = c(1, 2, 3), y = c(2, 5), nperm = 9, weights_x = c(1, 1, 2),
    weights_y = c(1, 3)
  ),
  as_distributional = list(x = good_s),
  wd_threads = list(n = 2),
  wd_median = list(
    x = good_s, method = "geometric", object_weights = c(1, 2, 1), tol = 1e-10,
    iter.max = 100
  ),
  wd_trimmed_barycenter = list(
    x = good_s, trim = 0.3, object_weights = c(1, 2, 1), iter.max = 10
  ),
  wd_trimmed_kmeans = list(
    data = good_data, centers = 1, trim = 0.3, weights = c(1, 1),
    iter.max = 10, nstart = 2
  ),
  wd_otreg = list(formula = z ~ y, data = otreg_data, object_weights = 1:6),
  wd_otreg = list(
    formula = z ~ y, data = otreg_data, object_weights = 1:6, smooth = TRUE,
    bandwidth = c(0.5, 2)
  ),
  wd_otreg = list(
    formula = z ~ y, data = otreg_data, method = "logmap", ncomp = 1
  ),
  wd_locreg = list(
    formula = y ~ x, data = freg_data, bandwidth = NULL, kernel = "gaussian",
    bandwidths = c(1, 2), lower = -100, upper = 100
  ),
  wd_band = list(
    fit = freg_fit, newdata = data.frame(x = 3), level = 0.9, method = "pld",
    nboot = 20, nsim = 100, bias = NULL
  ),
  wd_combine = list(x = good_s, weights = c(1, -0.5, 0.5), project = TRUE,
    lower = -100),
  wd_series = list(x = series_s, time = seq_len(12), var = NULL),
  wd_acf = list(x = series_s, lag.max = 3, correct = FALSE, plot = FALSE),
  wd_ar = list(x = series_s, order = 1, order.max = 3, correct = FALSE,
    lower = -100, upper = 100),
  wd_cpd = list(x = series_s, method = "binary", statistic = "frechet",
    min.size = 3, alpha = 0.05, p.value = "permutation", nperm = 9,
    block = 2),
  wd_cpd = list(x = series_s, method = "seeded", statistic = "energy",
    min.size = 3, nperm = 399, exponent = 1),
  wd_cpd = list(x = series_s, method = "optimal", min.size = 3, changes = 1,
    nperm = 9),
  wd_cpd = list(x = series_s, method = "optimal", min.size = 3,
    penalty = 0.5, nperm = 9)
)

# What a successful call may return.
well_formed <- function(value) {
  if (is_wd_distribution(value)) {
    return(
      length(value$x) == length(value$cdf) && !anyNA(value$x) &&
        value$cdf[length(value$cdf)] == 1
    )
  }
  if (is_wd_set(value)) {
    return(all(vapply(value, is_wd_distribution, logical(1))))
  }
  if (is.logical(value) && length(value) == 1) {
    return(!is.na(value))
  }
  if (is.character(value)) {
    return(!anyNA(value))
  }
  if (inherits(value, c("wd_kmeans", "wd_cmeans"))) {
    return(!anyNA(value$cluster) && is.finite(value$totss))
  }
  if (inherits(value, "wd_pca")) {
    return(all(is.finite(value$values)))
  }
  if (inherits(value, "htest")) {
    return(is.finite(value$statistic) && value$p.value > 0 &&
      value$p.value <= 1)
  }
  if (inherits(value, "wd_trimmed_kmeans")) {
    return(!anyNA(value$cluster) && is.finite(value$tot.withinss))
  }
  if (inherits(value, "wd_otreg")) {
    return(is.finite(value$rss) && !is.unsorted(value$map))
  }
  if (inherits(value, "wd_band")) {
    return(is_wd_set(value$lower) && is_wd_set(value$upper))
  }
  if (inherits(value, c("wd_freg", "wd_locreg"))) {
    return(is_wd_set(stats::fitted(value)))
  }
  if (inherits(value, "wd_series")) {
    return(is_wd_set(value$set) && length(value$time) == length(value$set))
  }
  if (inherits(value, "wd_acf")) {
    return(all(is.finite(value$autocovariance)))
  }
  if (inherits(value, "wd_ar")) {
    return(all(is.finite(c(value$coefficients, value$se))))
  }
  if (inherits(value, "wd_cpd")) {
    return(is_wd_set(value$centers) && !anyNA(value$changes))
  }
  if (inherits(value, "distribution")) {
    # distributions3, when loaded, takes over length() of these vectors.
    return(vctrs::vec_is(value))
  }
  if (inherits(value, "wd_decomposition")) {
    return(is.list(value) && length(value) > 0)
  }
  summary_columns <- c(
    "mean", "sd", "median", "min", "max", "points", "nobs", "weight"
  )
  if (is.data.frame(value)) {
    # Long tables and data sets of no objects are sound.
    return(nrow(value) > 0 || identical(names(value), summary_columns) ||
      "cdf" %in% names(value) || inherits(value, "wd_data"))
  }
  # A summary says NA where a distribution has no observation count.
  known <- setdiff(names(value), c("nobs", "weight"))
  is.numeric(value) && (is.null(names(value)) || !anyNA(value[known])) &&
    (!is.null(names(value)) || !anyNA(value))
}

run_case <- function(fun, args) {
  outcome <- "ok"
  tryCatch(
    withCallingHandlers(
      {
        value <- do.call(fun, unname_dots(args))
        if (!well_formed(value)) outcome <- "malformed result"
      },
      warning = function(w) {
        outcome <<- paste("warning:", conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    ),
    error = function(e) {
      if (!inherits(e, "quorvel_error")) {
        outcome <<- paste("error of R's own:", conditionMessage(e))
        return()
      }
      named <- any(
        vapply(
          names(args),
          function(a) grepl(paste0("`", a), conditionMessage(e), fixed = TRUE),
          logical(1)
        )
      )
      outcome <<- if (named) {
        "error naming an argument"
      } else {
        paste("unclear error:", conditionMessage(e))
      }
    }
  )
  outcome
}

unname_dots <- function(args) {
  dots <- grepl("^\\.\\.[0-9]+$", names(args))
  names(args)[dots] <- ""
  args
}

# quantile(), mean() and summary() are generics: only objects of the
# package's classes reach its methods, so only forged ones are tried as their
# first argument.
forged_kinds <- c(
  "forged_type", "forged_cdf", "forged_short", "forged_fields",
  "forged_partial", "forged_atomic", "bad_set", "empty_set"
)
# Calls whose faults are known and being mended on their own; each entry
# goes once its fix is in.
pending <- character()

pending_kinds <- function(fun, arg) {
  prefix <- paste(fun, arg, "")
  sub(prefix, "", pending[startsWith(pending, prefix)], fixed = TRUE)
}

kinds_for <- function(fun, arg) {
  generics <- c("quantile", "mean", "median", "summary", "format")
  if (fun %in% generics && arg %in% c("x", "object")) {
    forged_kinds
  } else {
    names(hostile)
  }
}

test_that("hostile input gets a clear error or a sound result", {
  threads <- wd_threads()
  on.exit(wd_threads(threads))
  withr::local_seed(1)
  outcomes <- character()
  for (k in seq_along(calls)) {
    fun <- names(calls)[k]
    base <- calls[[k]]
    expect_identical(run_case(fun, base), "ok", label = fun)
    for (arg in names(base)) {
      for (kind in setdiff(kinds_for(fun, arg), pending_kinds(fun, arg))) {
        args <- base
        args[arg] <- list(hostile[[kind]])
        outcome <- run_case(fun, args)
        outcomes[paste(k, fun, arg, kind)] <- outcome
        expect_true(
          outcome %in% c("ok", "error naming an argument"),
          label = sprintf("%s(%s = <%s>): %s", fun, arg, kind, outcome)
        )
      }
    }
  }
  expect_gt(length(outcomes), 1000)
  message(
    sprintf(
      "hostile input: %d cases, %d clear errors, %d sound results",
      length(outcomes), sum(outcomes == "error naming an argument"),
      sum(outcomes == "ok")
    )
  )
})

test_that("the hostile table covers every exported function", {
  exported <- getNamespaceExports("QUORVEL")
  # Old names that only warn and call their replacement, which is covered.
  deprecated <- "wd_quantiles"
  expect_setequal(
    intersect(names(calls), exported), setdiff(exported, deprecated)
  )
})
