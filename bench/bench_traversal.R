# The distance matrix routine's cost per pair as the matrix grows, on one
# thread, against an earlier build of QUORVEL in the same run: n = 1000 and
# n = 6000 objects of 100 weighted points (no two cdf vectors alike). With
# the pairs traversed so that a block of objects stays in cache, the cost
# per pair stays flat as n grows; streaming every column object from memory
# for every row, it grows with n. Each round runs both builds in fresh R
# processes, in shuffled order; the table gives the median and range of the
# nanoseconds per pair and checks that both builds agree bit for bit.
# With GRID "shared", the objects are equal-size samples instead (one cdf
# vector for all, the cheaper merge), where memory counts for more.
# Run from the repository root:
#   Rscript bench/bench_traversal.R OLD_LIBRARY [NEW_LIBRARY] [rounds] [GRID]
# where OLD_LIBRARY holds the build to compare against (install it with
# `R CMD INSTALL --library=OLD_LIBRARY <checkout>`) and NEW_LIBRARY (default:
# the first library of .libPaths() that has QUORVEL) holds this one.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 1)
libs <- c(
  old = normalizePath(args[1]),
  new = if (length(args) >= 2) {
    normalizePath(args[2])
  } else {
    dirname(find.package("QUORVEL"))
  }
)
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3
grid <- if (length(args) >= 4) args[4] else "distinct"
stopifnot(grid %in% c("distinct", "shared"))
sizes <- c(1000, 6000)
points <- 100

child <- '
args <- commandArgs(trailingOnly = TRUE)
library(QUORVEL, lib.loc = args[1])
n <- as.integer(args[2])
L <- as.integer(args[3])
set.seed(1)
xs <- replicate(n, sort(rnorm(L)), simplify = FALSE)
cdfs <- if (args[5] == "shared") {
  rep(list(seq_len(L) / L), n)
} else {
  lapply(replicate(n, cumsum(runif(L)), simplify = FALSE), function(c) c / c[L])
}
options(QUORVEL.threads = 1)
f <- get("_QUORVEL_wd_distmat_c", asNamespace("QUORVEL"))
seconds <- system.time(m <- .Call(f, list(xs), list(cdfs), 1))[["elapsed"]]
saveRDS(m, args[4])
cat(seconds)
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
run <- function(lib, n) {
  out <- tempfile(fileext = ".rds")
  seconds <- system2(
    file.path(R.home("bin"), "Rscript"),
    c(script, shQuote(lib), n, points, out, grid),
    stdout = TRUE
  )
  list(seconds = as.numeric(seconds[length(seconds)]), file = out)
}

per_pair <- array(NA_real_, c(rounds, length(libs), length(sizes)),
  dimnames = list(NULL, names(libs), sizes)
)
identical_results <- TRUE
for (r in seq_len(rounds)) {
  for (size in sample(seq_along(sizes))) {
    results <- list()
    for (l in sample(names(libs))) {
      results[[l]] <- run(libs[[l]], sizes[size])
      pairs <- sizes[size] * (sizes[size] - 1) / 2
      per_pair[r, l, size] <- 1e9 * results[[l]]$seconds / pairs
    }
    identical_results <- identical_results &&
      identical(readRDS(results$old$file), readRDS(results$new$file))
  }
}

cat(sprintf(
  "one thread, %d points per object, %s grids; results identical: %s\n",
  points, grid, identical_results
))
table <- do.call(rbind, lapply(names(libs), function(l) {
  med <- apply(per_pair[, l, , drop = FALSE], 3, stats::median)
  data.frame(
    build = l,
    n = sizes,
    ns_per_pair = sprintf("%.0f", med),
    range = apply(per_pair[, l, , drop = FALSE], 3, function(v) {
      sprintf("%.0f - %.0f", min(v), max(v))
    }),
    growth = c("", sprintf("%.2fx", med[2] / med[1]))
  )
}))
print(table, row.names = FALSE, right = FALSE)
