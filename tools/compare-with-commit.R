# Whether the exports give what an earlier commit gave, bit for bit, on the
# benchmark data sets: the package's fiji_quakes, the generators of the
# benchmarks (clusters, regression and ANOVA sets), and the vignette's
# nycflights13 data and SQLite database. The earlier commit is checked out
# with `git worktree add` into a temporary folder and installed, with the
# working tree, each into a temporary library; each library runs the same
# calls in a child process of its own, and the results are compared with
# identical().
#
# A difference is either one of the changes made on purpose since then
# (listed in `expected` below, each with its reason, and printed as such) or
# unexpected; the script exits with status 1 on an unexpected one.
#
# Run from the repository root:
#   Rscript tools/compare-with-commit.R [COMMIT] [--old-lib DIR]
#     [--new-lib DIR] [--keep]
# COMMIT defaults to a995717. --old-lib and --new-lib use libraries already
# installed (of that commit and of the working tree) instead of installing;
# --keep leaves the temporary folder in place. Installing compiles the
# native library twice (MAKEFLAGS=-j2), a few minutes each.

args <- commandArgs(trailingOnly = TRUE)
option_value <- function(name) {
  at <- match(name, args)
  if (is.na(at)) NULL else args[at + 1]
}
flags <- c("--old-lib", "--new-lib")
positional <- args[!args %in% c(flags, "--keep") &
  !seq_along(args) %in% (match(flags, args) + 1)]
commit <- if (length(positional) > 0) positional[1] else "a995717"
root <- normalizePath(".")
stopifnot(file.exists(file.path(root, "DESCRIPTION")))
# Beside R's own temporary folder, which goes when this process ends.
work <- tempfile("quorvel-compare-", tmpdir = dirname(tempdir()))
dir.create(work)
finish <- function(status = 0) {
  if (!"--keep" %in% args) unlink(work, recursive = TRUE)
  quit(status = status)
}

# Installs a source tree into a new library below `work`.
install_tree <- function(tree, name) {
  lib <- file.path(work, name)
  dir.create(lib)
  log <- file.path(work, paste0(name, ".log"))
  status <- system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "--no-test-load", paste0("--library=", lib), tree),
    stdout = log, stderr = log, env = "MAKEFLAGS=-j2"
  )
  if (status != 0) stop("installing ", tree, " failed; see ", log)
  lib
}

old_lib <- option_value("--old-lib")
if (is.null(old_lib)) {
  tree <- file.path(work, "old-tree")
  status <- system2("git", c("-C", root, "worktree", "add", "--detach",
    tree, commit), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("`git worktree add` of ", commit, " failed")
  old_lib <- install_tree(tree, "old-lib")
  system2("git", c("-C", root, "worktree", "remove", "--force", tree))
}
new_lib <- option_value("--new-lib")
if (is.null(new_lib)) new_lib <- install_tree(root, "new-lib")

# The calls, run alike in each child. Each case is run from the same seed;
# its value, its warnings and its error (if any) are kept.
child <- c(
  "args <- commandArgs(TRUE)",
  ".libPaths(c(args[1], .libPaths()))",
  "suppressMessages(library(QUORVEL))",
  "options(QUORVEL.threads = 2)",
  "set.seed(1)",
  "regions <- wd_data(fiji_quakes, 'region', c('depth', 'mag'))",
  # The clustering benchmarks' objects around three centres.
  "clusters <- local({",
  "  group <- sample(1:3, 120, replace = TRUE)",
  "  obs <- do.call(rbind, lapply(1:120, function(i) {",
  "    size <- sample(3:25, 1)",
  "    data.frame(id = sprintf('o%03d', i),",
  "      a = rnorm(size, c(0, 2, 5)[group[i]], 1.5),",
  "      b = rexp(size, 1 / (1 + group[i])))",
  "  }))",
  "  wd_data(obs, 'id', c('a', 'b'))",
  "})",
  # The regression benchmark's zero-inflated gamma responses.
  "freg_data <- local({",
  "  n <- 200",
  "  x <- matrix(runif(n * 3), n, 3, dimnames = list(NULL, paste0('x', 1:3)))",
  "  s <- wd_set(lapply(seq_len(n), function(i) {",
  "    m <- sample(5:60, 1)",
  "    zero <- runif(m) < 0.2 + 0.5 * x[i, 1]",
  "    wd_sample(ifelse(zero, 0, rgamma(m, 1 + 2 * x[i, 2], 1 + x[i, 3])))",
  "  }))",
  "  data.frame(id = seq_len(n), x, y = s)",
  "})",
  # The ANOVA calibration's normal and tied sets, 10 + 10.
  "normal <- wd_set(lapply(1:20, function(i) wd_sample(rnorm(20, rnorm(1), exp(rnorm(1, 0, 0.3))))))",
  "ties <- wd_set(lapply(1:20, function(i) wd_sample(sample(1:5, 4, TRUE, c(1, 2, 3, 2, 1)))))",
  "groups <- rep(1:2, each = 10)",
  # The vignette's flights.
  "flights <- as.data.frame(nycflights13::flights)",
  "flights <- flights[!is.na(flights$arr_delay), ]",
  "dests <- wd_data(flights, 'dest', 'arr_delay')",
  "covariates <- aggregate(cbind(distance, hour) ~ dest, flights, mean)",
  "covariates$flights <- as.vector(table(flights$dest)[covariates$dest])",
  "dests <- merge(dests, covariates)",
  "dests <- dests[dests$flights >= 50, ]",
  "dests$haul <- cut(dests$distance, c(0, 600, 1200, Inf), labels = c('short', 'medium', 'long'))",
  "delays <- split(flights$arr_delay, flights$dest)",
  "con <- DBI::dbConnect(RSQLite::SQLite(), ':memory:')",
  "DBI::dbWriteTable(con, 'quakes', fiji_quakes)",
  "breaks <- seq(-4, 4, by = 0.5)",
  "bins <- data.frame(region = rep(c('a', 'b'), each = 3), from = c(0, 1, 2, 0, 1, 2), to = c(1, 2, 3, 1, 2, 3), n = c(5, 3, 2, 1, 4, 5))",
  "w <- seq(1, 2, length.out = 15)",
  "probs <- c(0, 0.1, 0.25, 0.5, 0.9, 1)",
  "cases <- list(",
  "  wd_data = quote(regions),",
  "  wd_data_weights = quote(wd_data(transform(fiji_quakes, w = stations), 'region', 'depth', weights = 'w')),",
  "  wd_data_sql = quote(wd_data(con, 'region', c('depth', 'mag'), table = 'quakes')),",
  "  wd_data_sql_resolution = quote(wd_data(con, 'region', c('depth', 'mag'), table = 'quakes', resolution = 10)),",
  "  wd_data_resolution = quote(wd_data(fiji_quakes, 'region', c('depth', 'mag'), resolution = 10)),",
  "  wd_data_flights = quote(dests),",
  "  wd_distribution = quote(wd_distribution(c(1, 2, 4), c(0.2, 0.5, 1))),",
  "  wd_sample = quote(wd_sample(fiji_quakes$depth, weights = fiji_quakes$stations)),",
  "  wd_set = quote(wd_set(a = wd_sample(1:3), b = wd_sample(c(2, 2, 7)))),",
  "  wd_histogram = quote(wd_histogram(breaks, round(1e4 * diff(pnorm(breaks))))),",
  "  wd_histogram_midpoint = quote(wd_histogram(breaks, round(1e4 * diff(pnorm(breaks))), reading = 'midpoint')),",
  "  wd_binned = quote(wd_binned(bins, 'region', 'from', 'to', 'n')),",
  "  wd_quantiles = quote(wd_quantiles(c(0.1, 0.5, 0.9, 1), c(1, 2, 5, 8))),",
  "  wd_quantiles_linear = quote(wd_quantiles(seq(0.1, 0.9, by = 0.1), qnorm(seq(0.1, 0.9, by = 0.1)), reading = 'linear', lower = -5, upper = 5)),",
  "  wd_bound = quote(wd_bound(wd_data(con, 'region', c('depth', 'mag'), table = 'quakes', resolution = 10))),",
  "  wd_var = quote(wd_var(regions)),",
  "  wd_var_standardize = quote(wd_var(regions, weights = 'standardize')),",
  "  wd_var_objects = quote(wd_var(regions, object_weights = w)),",
  "  wd_weights = quote(wd_weights(regions)),",
  "  wd_cov = quote(wd_cov(regions)),",
  "  wd_cor = quote(wd_cor(regions, object_weights = w)),",
  "  wd_decompose_pair = quote(wd_decompose(regions$depth[[1]], regions$depth[[2]])),",
  "  wd_decompose = quote(wd_decompose(regions, weights = 'standardize')),",
  "  wd_distmat = quote(wd_distmat(regions, weights = c(1e-4, 1))),",
  "  wd_distmat_squared = quote(wd_distmat(clusters, squared = TRUE)),",
  "  wd_distmat_flights = quote(wd_distmat(dests$arr_delay)),",
  "  wd_dist_to_protos = quote(wd_dist_to_protos(regions, regions[1:3, ], weights = 'standardize')),",
  "  wd_distance = quote(wd_distance(regions$depth[[1]], regions$depth[[2]])),",
  "  wd_sq = quote(wd_sq(regions$depth[[1]], regions$depth[[2]])),",
  "  wd_dot = quote(wd_dot(regions$depth[[1]], regions$depth[[2]])),",
  "  wd_gram = quote(wd_gram(regions$depth)),",
  "  wd_quantile = quote(wd_quantile(regions$depth, probs)),",
  "  wd_barycenter = quote(wd_barycenter(regions$depth)),",
  "  wd_barycenter_weighted = quote(wd_barycenter(regions$depth, w)),",
  "  mean = quote(mean(dests$arr_delay)),",
  "  summary_set = quote(summary(regions$depth)),",
  "  wd_pca = quote(wd_pca(regions, weights = 'standardize')),",
  "  wd_pca_clusters = quote(wd_pca(clusters, rank = 3)),",
  "  wd_kmeans_vignette = quote(wd_kmeans(regions, centers = 3, weights = 'standardize', nstart = 10)),",
  "  wd_kmeans = quote(wd_kmeans(clusters, 3, nstart = 3, iter.max = 20)),",
  "  wd_kmeans_adaptive = quote(wd_kmeans(clusters, 3, adaptive = 'global', iter.max = 20)),",
  "  wd_kmeans_weighted = quote(wd_kmeans(clusters, 4, object_weights = seq(1, 3, length.out = 120), iter.max = 20)),",
  "  wd_cmeans = quote(wd_cmeans(clusters, centers = 3, m = 2, iter.max = 100)),",
  "  wd_choose_k = quote(wd_choose_k(clusters, 2:4, nstart = 2, iter.max = 20)),",
  # The earlier path, which the option keeps (an earlier build ignores it).
  "  wd_kmeans_matrix_path = quote(withr::with_options(list(QUORVEL.cluster_path = 'matrix'), wd_kmeans(clusters, 3, nstart = 3, iter.max = 20))),",
  "  wd_kmeans_vignette_matrix_path = quote(withr::with_options(list(QUORVEL.cluster_path = 'matrix'), wd_kmeans(regions, centers = 3, weights = 'standardize', nstart = 10, iter.max = 20))),",
  "  wd_cmeans_matrix_path = quote(withr::with_options(list(QUORVEL.cluster_path = 'matrix'), wd_cmeans(clusters, centers = 3, m = 2, iter.max = 100))),",
  "  wd_choose_k_matrix_path = quote(withr::with_options(list(QUORVEL.cluster_path = 'matrix'), wd_choose_k(clusters, 2:4, nstart = 2, iter.max = 20))),",
  "  wd_long = quote(wd_long(regions)),",
  "  as_data_frame = quote(as.data.frame(regions$depth)),",
  "  as_distributional = quote(as_distributional(regions$depth[1:3])),",
  "  as_wd_set = quote(as_wd_set(distributional::dist_normal(0:1, 1))),",
  "  as_wd_data = quote(as_wd_data(data.frame(id = c('a', 'b'), v = I(list(wd_sample(1:3), wd_sample(c(2, 5))))))),",
  "  error_message = quote(wd_freg(depth ~ 1, 'a')),",
  "  wd_freg_vignette = quote(wd_freg(arr_delay ~ log(distance) + hour, dests)),",
  "  wd_freg_summary = quote(summary(wd_freg(arr_delay ~ log(distance) + hour, dests))),",
  "  wd_freg_anova = quote(anova(wd_freg(arr_delay ~ hour, dests), wd_freg(arr_delay ~ log(distance) + hour, dests))),",
  "  wd_freg_predict = quote(predict(wd_freg(arr_delay ~ hour, dests), data.frame(hour = c(8, 14, 20)))),",
  "  wd_freg_bench = quote(wd_freg(y ~ x1 + x2 + x3, freg_data)),",
  "  wd_anova_vignette = quote(wd_anova(arr_delay ~ haul, dests, nperm = 999)),",
  "  wd_anova_normal = quote(wd_anova(normal, groups, nperm = 199)),",
  "  wd_anova_ties = quote(wd_anova(ties, groups, nperm = 199)),",
  "  wd_test_vignette = quote(wd_test(delays$BOS, delays$DCA, nperm = 999)),",
  "  wd_test_weighted = quote(wd_test(fiji_quakes$depth[1:40], fiji_quakes$depth[41:90], nperm = 199, weights_x = fiji_quakes$stations[1:40])),",
  # Exports that an earlier build may lack (reported as new there).
  "  wd_median = quote(wd_median(clusters$a)),",
  "  wd_median_weighted = quote(wd_median(regions$depth, object_weights = w)),",
  "  wd_median_quantile = quote(wd_median(clusters$a, method = 'quantile')),",
  "  wd_trimmed_barycenter = quote(wd_trimmed_barycenter(clusters$a, trim = 0.2)),",
  "  wd_trimmed_kmeans = quote(wd_trimmed_kmeans(regions, 2, trim = 0.1, nstart = 5)),",
  "  wd_combine = quote(wd_combine(regions$depth[1:3], c(2, -1, 0))),",
  "  wd_series = quote(wd_series(normal, as.Date('2024-01-01') + 0:19)),",
  "  wd_acf = quote(wd_acf(wd_series(normal, 1:20), lag.max = 4)),",
  "  wd_ar = quote(wd_ar(wd_series(freg_data$y[1:80], 1:80), order = 2)),",
  "  wd_ar_predict = quote(predict(wd_ar(wd_series(freg_data$y[1:80], 1:80), order = 1), n.ahead = 3)),",
  "  wd_cpd = quote(wd_cpd(wd_set(lapply(rep(c(0, 1.5, 0), c(20, 15, 20)), function(m) wd_sample(rnorm(30, m)))), nperm = 99)),",
  "  wd_locreg = quote(wd_locreg(y ~ x1, freg_data[1:80, ])),",
  "  wd_band = quote(wd_band(wd_freg(y ~ x1, freg_data[1:80, ]), nboot = 50)),",
  "  wd_otreg = quote(wd_otreg(y ~ x, transform(data.frame(id = 1:15), x = regions$depth, y = regions$mag))),",
  "  wd_welch_test = quote(wd_welch_test(normal, groups, nperm = 199)),",
  "  wd_dispersion_test = quote(wd_dispersion_test(ties, groups, nperm = 199)),",
  "  wd_pca_predict = quote(predict(wd_pca(regions))),",
  "  wd_long_clusters = quote(wd_long(clusters[1:10, ]))",
  ")",
  "run <- function(expr) {",
  "  set.seed(1)",
  "  warnings <- character()",
  "  value <- tryCatch(withCallingHandlers(suppressMessages(eval(expr, globalenv())),",
  "    warning = function(w) {",
  "      warnings <<- c(warnings, conditionMessage(w))",
  "      invokeRestart('muffleWarning')",
  "    }), error = function(e) structure(conditionMessage(e), class = 'failed'))",
  "  list(value = value, warnings = warnings)",
  "}",
  "saveRDS(lapply(cases, run), args[2])"
)
script <- file.path(work, "child.R")
writeLines(child, script)
run_child <- function(lib) {
  out <- tempfile(tmpdir = work, fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, lib, out))
  if (status != 0) stop("the child process on ", lib, " failed")
  readRDS(out)
}
old <- run_child(old_lib)
new <- run_child(new_lib)
if ("--keep" %in% args) {
  saveRDS(list(old = old, new = new), file.path(work, "results.rds"))
  cat("Results kept in", file.path(work, "results.rds"), "\n")
}

# The changes made on purpose since a995717: a pattern matched against
# "case$part" ("case$(value)" for the whole value, "case$warnings" for the
# warnings), and why the part differs.
expected <- list(
  c("^wd_quantiles(_linear)?[$]warnings$",
    "wd_quantiles() is deprecated for wd_quantile_table(), with a warning; the value is the same"),
  c("^(wd_kmeans|wd_cmeans|wd_choose_k)[a-z_]*[$](attr:fits[$][0-9]+[$])?path$",
    "clustering fits record the path chosen by cost (a new field)"),
  c("^(wd_kmeans|wd_kmeans_vignette|wd_cmeans|wd_choose_k)[$]",
    "the default clustering path starts from Hartigan-Wong on a 100-quantile grid, refined exactly, and k-means allows iter.max = 100 (was 20) by default; with options(QUORVEL.cluster_path = \"matrix\") the earlier path gives the earlier fits (the *_matrix_path cases differ only by `path`)"),
  c("^error_message[$]",
    "a bad value is now described by describe_value(), as typed when it is a short vector (\"a\" in place of \"a character vector\")"),
  c("^wd_freg[a-z_]*[$]engine[$]",
    "the fit's internal engine keeps the responses' scale exponent, the rounding level below which a sum of squares counts as zero, and the parts of the sums of squares (new fields)"),
  c("^wd_freg_(summary[$]test|anova)[$](F|Satt[.]df|Pr[(]>F[)]|Den[.]df|Sum of Sq)$",
    "the F test takes residual degrees of freedom, with an F reference on q k and (n - p - 1) k (Den.df is new), and sums the squares from the fit's exact parts (rounding-level change of Sum of Sq)"),
  c("^wd_freg_bench[$](labels|response)",
    "objects of a data frame built by hand are labelled by the fewest leading columns that tell them apart (the id column), no longer by every column joined with \".\""),
  c("^wd_anova[a-z_]*[$](statistic|null|Fn|Un|variances|permanova[$]statistic|permanova[$]null)$",
    "the tests of groups form their statistics on distances rescaled by a power of two and from the exact distance matrix, in another order of summation: rounding-level differences (printed above)"),
  c("^wd_anova[a-z_]*[$]asymptotic[.]p[.]value$",
    "the chi-squared p-value is removed: it rejected above its level; p.value is the permutation p-value"),
  c("^wd_anova[a-z_]*[$](degenerate|flat|T[.]parts)$",
    "new fields: relabellings at T's limit, groups without spread, and the two terms of T"),
  c("^wd_test[a-z_]*[$](samples|attr:class)$",
    "a two-sample test keeps its samples and has class wd_test before htest, for plot() and autoplot()"),
  c("^wd_pca_predict[$]",
    "predict() of a PCA without new data gives the scores, as prcomp's does; it failed for want of `newdata`"),
  c("^wd_test_weighted[$](statistic|p[.]value|null)$",
    "relative weights keep the shapes of the samples, so that weights scaled by any constant give the same p-value; the statistic is formed on rescaled data (rounding-level change)")
)

# The parts of two values that differ, as paths such as "engine$grid" or
# "attr:class": the first few leaves that are not identical, looking into
# lists (and their attributes) down to `depth` levels; "" for the whole
# value.
differing_parts <- function(a, b, path = "", depth = 4, most = 6) {
  if (identical(a, b)) {
    return(character())
  }
  join <- function(name) if (path == "") name else paste0(path, "$", name)
  lists <- is.list(a) && is.list(b) && !inherits(a, "failed") &&
    !inherits(b, "failed")
  fields <- if (!lists) {
    NULL
  } else if (!is.null(names(a)) && !is.null(names(b))) {
    union(names(a), names(b))
  } else if (is.null(names(a)) && is.null(names(b)) &&
    length(a) == length(b)) {
    seq_along(a)
  }
  out <- character()
  if (depth > 0 && length(fields) > 0) {
    for (f in fields) {
      out <- c(out, differing_parts(a[[f]], b[[f]], join(f), depth - 1, most))
      if (length(out) >= most) break
    }
  }
  extra <- setdiff(union(names(attributes(a)), names(attributes(b))),
    c("names", "row.names"))
  for (f in extra) {
    out <- c(out, differing_parts(attr(a, f), attr(b, f),
      join(paste0("attr:", f)), depth - 1, most))
  }
  if (length(out) == 0) out <- path
  utils::head(unique(out), most)
}

# The part at a path.
part_at <- function(value, path) {
  if (path == "") {
    return(value)
  }
  for (step in strsplit(path, "$", fixed = TRUE)[[1]]) {
    value <- if (startsWith(step, "attr:")) {
      attr(value, sub("^attr:", "", step))
    } else if (is.list(value) && !inherits(value, "failed")) {
      if (is.null(names(value)) && grepl("^[0-9]+$", step)) {
        value[[as.integer(step)]]
      } else {
        value[[step]]
      }
    } else {
      NULL
    }
  }
  value
}

# A line on how a part differs.
how_differs <- function(a, b) {
  if (inherits(b, "failed")) return(paste("new fails:", b))
  if (inherits(a, "failed")) return(paste("old failed:", a))
  if (is.null(a)) return("new part")
  if (is.null(b)) return("removed part")
  equal <- all.equal(a, b, check.attributes = FALSE)
  if (isTRUE(equal) && is.numeric(a) && is.numeric(b) &&
    length(a) == length(b) && !isTRUE(all(a == b | (is.na(a) & is.na(b))))) {
    gap <- max(abs(a - b) / pmax(abs(a), abs(b)), na.rm = TRUE)
    return(sprintf("differs in rounding: largest relative difference %.2g",
      gap))
  }
  if (isTRUE(equal)) {
    return(paste0(
      "the same values, but ", if (!identical(typeof(a), typeof(b))) {
        sprintf("stored as %s, not %s", typeof(b), typeof(a))
      } else if (!identical(class(a), class(b))) {
        sprintf("of class %s, not %s", paste(class(b), collapse = "/"),
          paste(class(a), collapse = "/"))
      } else {
        sprintf("other attributes (%s)", paste(setdiff(
          union(names(attributes(a)), names(attributes(b))),
          names(attributes(a))[vapply(names(attributes(a)), function(f) {
            identical(attr(a, f), attr(b, f))
          }, logical(1))]
        ), collapse = ", "))
      }
    ))
  }
  paste(utils::head(equal, 2), collapse = "; ")
}

# Cases whose function the earlier build does not have.
absent <- vapply(old, function(r) {
  inherits(r$value, "failed") &&
    grepl("could not find function", unclass(r$value), fixed = TRUE)
}, logical(1))

rows <- list()
for (case in names(old)[!absent]) {
  a <- old[[case]]
  b <- new[[case]]
  parts <- differing_parts(a$value, b$value)
  if (!identical(a$warnings, b$warnings)) parts <- c(parts, "warnings")
  for (part in parts) {
    key <- paste0(case, "$", if (part == "") "(value)" else part)
    why <- Filter(function(e) grepl(e[[1]], key), expected)
    detail <- if (part == "warnings") {
      paste0("old: ", paste(a$warnings, collapse = " | "), "; new: ",
        paste(b$warnings, collapse = " | "))
    } else {
      how_differs(part_at(a$value, part), part_at(b$value, part))
    }
    rows[[length(rows) + 1]] <- data.frame(
      case = case, part = if (part == "") "(value)" else part,
      verdict = if (length(why) > 0) "expected" else "UNEXPECTED",
      reason = if (length(why) > 0) why[[1]][[2]] else "",
      detail = substr(detail, 1, 160),
      stringsAsFactors = FALSE
    )
  }
}
same <- vapply(names(old), function(case) {
  identical(old[[case]], new[[case]])
}, logical(1))
cat(sprintf(
  "Commit %s against the working tree: %d cases, %d identical, %d new.\n",
  commit, length(same), sum(same), sum(absent)
))
cat("Identical:", paste(names(same)[same], collapse = ", "), "\n")
if (any(absent)) {
  cat("Not in the earlier build:", paste(names(old)[absent], collapse = ", "),
    "\n")
}
failing <- vapply(new, function(r) inherits(r$value, "failed"), logical(1))
if (any(failing & !absent)) {
  cat("Errors (compared by their messages):",
    paste(names(new)[failing & !absent], collapse = ", "), "\n")
}
cat("\n")
if (length(rows) > 0) {
  table <- do.call(rbind, rows)
  cat(sprintf("%-10s %s$%s: %s%s\n", table$verdict, table$case, table$part,
    table$detail, ifelse(table$reason == "", "", paste0("\n             (", table$reason, ")"))),
    sep = "")
  unexpected <- sum(table$verdict == "UNEXPECTED")
  cat(sprintf("\n%d differences, %d of them unexpected.\n", nrow(table),
    unexpected))
  if (unexpected > 0) finish(1)
}
finish()
