# Whether the clustering's kept paths give what an earlier build gave, bit
# for bit: k-means (fixed, global and per-cluster adaptive weights, object
# weights, given prototypes), c-means and wd_choose_k(), each from the
# matrix and from explicit prototypes, with 3 and 20 iterations, the
# earlier choice of path asked for (options(QUORVEL.cluster_path =
# "matrix"), or "prototypes" for the explicit one). The fits compared leave
# out `path`, which earlier fits did not record (and builds that record it
# name alike).
# The union grid (new, so without an earlier build to match) is compared in
# the new build with the exact path it replaces: k-means and c-means with
# fixed weights from the same first prototypes ("union" against
# "prototypes"): the same clusters, and sums and memberships equal to
# 1e-12 and 1e-6 (the c-means stop at `tol`, from either side).
# Run from the repository root:
#   Rscript bench/clustering_identical.R OLD_LIBRARY [NEW_LIBRARY]
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 1)
old_lib <- normalizePath(args[1])
new_lib <- if (length(args) >= 2) {
  normalizePath(args[2])
} else {
  dirname(find.package("QUORVEL"))
}
helper <- normalizePath("tests/testthat/helper-clusters.R")
# What both scripts below start with: the build's library, the data.
preamble <- c(
  "args <- commandArgs(TRUE)",
  ".libPaths(c(args[1], .libPaths()))",
  "suppressMessages(library(QUORVEL))",
  sprintf("source('%s')", helper),
  "d <- suppressMessages(random_clusters(120, 3))",
  "regions <- wd_data(fiji_quakes, 'region', c('depth', 'mag'))",
  "w <- seq(1, 3, length.out = 120)"
)
script <- tempfile(fileext = ".R")
writeLines(c(
  preamble,
  "cases <- list(",
  "  km = function(it) wd_kmeans(d, 3, nstart = 3, iter.max = it),",
  "  km_glob = function(it) wd_kmeans(d, 3, adaptive = 'global', iter.max = it),",
  "  km_clu = function(it) wd_kmeans(d, 3, adaptive = 'cluster', iter.max = it),",
  "  km_w = function(it) wd_kmeans(d, 4, object_weights = w, iter.max = it),",
  "  km_reg = function(it) wd_kmeans(regions, 3, weights = c(1e-4, 1),",
  "    nstart = 4, iter.max = it),",
  "  km_given = function(it) wd_kmeans(d, d[c(1, 50, 90), ], iter.max = it),",
  "  cm = function(it) wd_cmeans(d, 3, iter.max = it),",
  "  cm_w = function(it) wd_cmeans(d, 2, object_weights = w, nstart = 2,",
  "    iter.max = it),",
  "  cm_reg = function(it) wd_cmeans(regions, centers = 2,",
  "    weights = c(1e-4, 1), iter.max = it),",
  "  ck = function(it) wd_choose_k(d, 2:4, nstart = 2, iter.max = it)",
  ")",
  "out <- list()",
  "for (p in c('matrix', 'explicit')) for (nm in names(cases)) for (it in c(3, 20)) {",
  "  old <- options(QUORVEL.available_memory = if (p == 'explicit') 1,",
  "    QUORVEL.cluster_path = if (p == 'explicit') 'prototypes' else 'matrix')",
  "  set.seed(7)",
  "  out[[paste(p, nm, it)]] <- suppressWarnings(cases[[nm]](it))",
  "  options(old)",
  "}",
  "saveRDS(out, args[2])"
), script)
run <- function(lib) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, lib, out))
  stopifnot(status == 0)
  readRDS(out)
}
old <- run(old_lib)
new <- run(new_lib)
strip <- function(fit) {
  if (inherits(fit, "wd_choose_k")) {
    attr(fit, "fits") <- lapply(attr(fit, "fits"), strip)
    return(fit)
  }
  fit$path <- NULL
  fit
}
same <- vapply(names(old), function(name) {
  identical(strip(old[[name]]), strip(new[[name]]))
}, logical(1))
print(data.frame(case = names(same), identical = same), row.names = FALSE)
cat(sprintf("%d of %d fits identical\n", sum(same), length(same)))

# The union grid against the explicit prototypes, in the new build.
union_script <- tempfile(fileext = ".R")
writeLines(c(
  preamble,
  "cases <- list(",
  "  km = function() wd_kmeans(d, 3, nstart = 3),",
  "  km_w = function() wd_kmeans(d, 4, object_weights = w),",
  "  km_reg = function() wd_kmeans(regions, 3, weights = c(1e-4, 1), nstart = 4),",
  "  km_given = function() wd_kmeans(d, d[c(1, 50, 90), ]),",
  "  cm = function() wd_cmeans(d, 3),",
  "  cm_w = function() wd_cmeans(d, 2, object_weights = w, nstart = 2),",
  "  cm_reg = function() wd_cmeans(regions, centers = 2, weights = c(1e-4, 1))",
  ")",
  "rows <- lapply(names(cases), function(nm) {",
  "  fits <- lapply(c('union', 'prototypes'), function(p) {",
  "    old <- options(QUORVEL.cluster_path = p)",
  "    on.exit(options(old))",
  "    set.seed(7)",
  "    cases[[nm]]()",
  "  })",
  "  a <- fits[[1]]",
  "  b <- fits[[2]]",
  "  fuzzy <- inherits(a, 'wd_cmeans')",
  "  sums <- if (fuzzy) c(a$objective, b$objective) else c(a$tot.withinss, b$tot.withinss)",
  "  data.frame(case = nm, path = a$path,",
  "    same_clusters = identical(unname(a$cluster), unname(b$cluster)),",
  "    sum_rel = sums[1] / sums[2] - 1,",
  "    membership = if (fuzzy) max(abs(a$membership - b$membership)) else NA)",
  "})",
  "print(do.call(rbind, rows), row.names = FALSE, digits = 3)"
), union_script)
cat("\nThe union grid against explicit prototypes (new build)\n")
status <- system2(
  file.path(R.home("bin"), "Rscript"), c(union_script, new_lib)
)
stopifnot(status == 0)
