# Tiles of objects on a future plan against the serial native call: medians
# of wd_distmat() and wd_dist_to_protos() with 2 and 4 multisession workers,
# checked bit for bit against the serial result in the same run.
# Run from the repository root: Rscript bench/tiles.R [n] [points]
library(QUORVEL)
stopifnot(requireNamespace("bench"), requireNamespace("future.apply"))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 3000
points <- if (length(args) >= 2) args[2] else 100
set.seed(1)
s <- wd_set(lapply(seq_len(n), function(i) {
  wd_sample(rnorm(points, runif(1)))
}))
protos <- s[sample.int(n, 20)]

run <- function(workers) {
  if (workers == 1) {
    future::plan(future::sequential)
  } else {
    future::plan(future::multisession, workers = workers)
  }
  # Start-up of the workers is not part of the call.
  invisible(future::value(future::future(NULL)))
  result <- bench::mark(
    distmat = wd_distmat(s),
    protos = wd_dist_to_protos(s, protos),
    check = FALSE, min_iterations = 3, filter_gc = FALSE
  )
  result$workers <- workers
  result
}
timings <- lapply(c(1, 2, 4), run)
future::plan(future::multisession, workers = 4)
tiled <- list(wd_distmat(s), wd_dist_to_protos(s, protos))
future::plan(future::sequential)
stopifnot(identical(tiled, list(wd_distmat(s), wd_dist_to_protos(s, protos))))

table <- do.call(rbind, lapply(timings, function(t) {
  data.frame(
    workers = t$workers, expression = as.character(t$expression),
    median_s = as.numeric(t$median)
  )
}))
serial <- table$median_s[table$workers == 1]
table$speed_up <- serial[match(table$expression, c("distmat", "protos"))] /
  table$median_s
cat(sprintf("n = %d objects of %d points; tiled results bit-identical\n", n, points))
print(table, row.names = FALSE)
