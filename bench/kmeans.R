# wd_kmeans against an earlier build of QUORVEL, in the same run: the same
# data and seed clustered in two Rscript processes, one per library, with
# times, the ratio of times and whether clusters and sums agree.
# Data: nycflights13's flights, one object per aircraft (tail number, 4,037
# of them), its departure and arrival delays as two distribution-valued
# variables; prototypes grow to tens of thousands of points.
# Run from the repository root:
#   Rscript bench/kmeans.R OLD_LIBRARY [NEW_LIBRARY]
# where OLD_LIBRARY holds the build to compare against (install it with
# `R CMD INSTALL --library=OLD_LIBRARY <checkout>`) and NEW_LIBRARY (default:
# the first library of .libPaths() that has QUORVEL) holds this one.
# Environment: KMEANS_K (default 5), KMEANS_ITER (default 100).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 1, requireNamespace("nycflights13"))
old_lib <- normalizePath(args[1])
new_lib <- if (length(args) >= 2) {
  normalizePath(args[2])
} else {
  dirname(find.package("QUORVEL"))
}
k <- as.integer(Sys.getenv("KMEANS_K", "5"))
iter_max <- as.integer(Sys.getenv("KMEANS_ITER", "100"))

flights <- nycflights13::flights
flights <- as.data.frame(flights[
  !is.na(flights$tailnum) & !is.na(flights$arr_delay),
  c("tailnum", "dep_delay", "arr_delay")
])
data_file <- tempfile(fileext = ".rds")
saveRDS(flights, data_file)

# One clustering in a fresh process; the data set is built there, with the
# library's own wd_data(), and only the timed call is measured.
child <- function(lib) {
  out <- tempfile(fileext = ".rds")
  code <- sprintf(
    paste(
      "library(QUORVEL, lib.loc = '%s')",
      "d <- wd_data(readRDS('%s'), 'tailnum')",
      "set.seed(1)",
      "t <- system.time(fit <- wd_kmeans(d, %d, iter.max = %d))[['elapsed']]",
      paste0(
        "saveRDS(list(time = t, fit = unclass(fit)[c('cluster', 'size', ",
        "'iter', 'totss', 'withinss', 'betweenss')]), '%s')"
      ),
      sep = "; "
    ),
    lib, data_file, k, iter_max, out
  )
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)))
  stopifnot(status == 0)
  readRDS(out)
}

new <- child(new_lib)
old <- child(old_lib)
cat(sprintf(
  "%d objects, k = %d: old %.1f s, new %.1f s, old / new = %.1f\n",
  length(new$fit$cluster), k, old$time, new$time, old$time / new$time
))
cat(sprintf(
  "iterations: old %d, new %d; sizes: %s\n", old$fit$iter, new$fit$iter,
  paste(new$fit$size, collapse = ", ")
))
cat("same clusters:", identical(old$fit$cluster, new$fit$cluster), "\n")
cat(
  "same sums, bit for bit:",
  identical(old$fit[c("totss", "withinss")], new$fit[c("totss", "withinss")]),
  "\n"
)
cat(
  "largest relative difference of the sums:",
  max(abs(unlist(old$fit[c("totss", "withinss")]) -
    unlist(new$fit[c("totss", "withinss")])) /
    unlist(old$fit[c("totss", "withinss")])),
  "\n"
)
