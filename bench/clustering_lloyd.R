# wd_kmeans() on the flights objects (unequal, weighted samples whose union
# grids grow with n) against the grid peer and against the code of an
# earlier revision, in one run: 100 quantiles per variable (midpoints,
# quantile() on the sets, the build counted) and stats::kmeans() from the
# objects wd_kmeans() draws; the earlier revision's R files are loaded
# beside the installed ones (bench/previous_code.R; QUORVEL_PREVIOUS, default
# 2f66a88, whose exact steps after the grid were the plain bounded Lloyd
# iterations). The three alternate in shuffled order, BENCH_ROUNDS times
# (default 5). Printed: grid / QUORVEL and earlier / QUORVEL (above 1:
# QUORVEL faster), median and range over the rounds, the exact iterations,
# and the exact sums of squares relative to the grid's and the earlier
# code's (negative: lower). k = 5, one start, BENCH_THREADS (default 2)
# native threads, BENCH_SIZES the n.
# Run from the repository root: Rscript bench/clustering_lloyd.R
suppressMessages(library(QUORVEL))
stopifnot(requireNamespace("nycflights13"))
source("bench/previous_code.R")
source("bench/clustering_common.R")
settings <- bench_settings(rounds = 5)
threads <- settings$threads
rounds <- settings$rounds
sizes <- settings$sizes
cat("Load average at the start:", load_average(), "\n")
earlier <- previous_code("2f66a88")
stopifnot(!is.null(earlier))

flights <- flight_delays()
set.seed(9)
ids <- sample(unique(flights$id))
probs <- (seq_len(100) - 0.5) / 100
grid_of <- function(d) {
  do.call(cbind, lapply(Filter(is_wd_set, d), quantile, probs = probs))
}

contenders <- list(
  quorvel = function(d, start) {
    set.seed(1)
    fit <- wd_kmeans(d, 5)
    list(cluster = unname(fit$cluster), iter = fit$iter, ok = fit$ifault == 0)
  },
  earlier = function(d, start) {
    set.seed(1)
    fit <- earlier$wd_kmeans(d, 5)
    list(cluster = unname(fit$cluster), iter = fit$iter, ok = fit$ifault == 0)
  },
  grid = function(d, start) {
    x <- grid_of(d)
    fit <- stats::kmeans(x, x[start, ], iter.max = 100)
    list(cluster = unname(fit$cluster), iter = fit$iter, ok = fit$ifault == 0)
  }
)

rows <- list()
for (n in sizes) {
  d <- suppressMessages(wd_data(
    flights[flights$id %in% ids[seq_len(n)], c("id", "dep_delay", "arr_delay")],
    "id"
  ))
  set.seed(1)
  start <- QUORVEL:::first_prototypes(5, QUORVEL:::cluster_input(d), 1)[[1]]
  times <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, names(contenders)))
  results <- list()
  for (r in seq_len(rounds)) {
    for (who in sample(names(contenders))) {
      times[r, who] <- system.time(
        results[[who]] <- contenders[[who]](d, start)
      )[["elapsed"]]
    }
  }
  ratio <- function(a, b) {
    x <- times[, a] / times[, b]
    c(stats::median(x), range(x))
  }
  vs_grid <- ratio("grid", "quorvel")
  vs_earlier <- ratio("earlier", "quorvel")
  objective <- vapply(results, function(res) exact_kmeans(d, res$cluster), 1)
  rows[[length(rows) + 1]] <- data.frame(
    n = nrow(d),
    grid_over_quorvel = vs_grid[1],
    grid_range = sprintf("%.2f-%.2f", vs_grid[2], vs_grid[3]),
    earlier_over_quorvel = vs_earlier[1],
    earlier_range = sprintf("%.2f-%.2f", vs_earlier[2], vs_earlier[3]),
    quorvel_s = stats::median(times[, "quorvel"]),
    earlier_s = stats::median(times[, "earlier"]),
    grid_s = stats::median(times[, "grid"]),
    iter = results$quorvel$iter, iter_earlier = results$earlier$iter,
    converged = results$quorvel$ok,
    vs_grid = objective[["quorvel"]] / objective[["grid"]] - 1,
    vs_earlier = objective[["quorvel"]] / objective[["earlier"]] - 1,
    same_as_earlier = identical(
      results$quorvel$cluster, results$earlier$cluster
    )
  )
  cat(".")
}
cat("\n\nk-means on the flights objects: grid peer (with its build) / QUORVEL",
  "and earlier code / QUORVEL (above 0.5: within 2x; above 1: QUORVEL",
  "faster); exact sums of squares relative (negative: QUORVEL's lower)\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 4)
cat("\nLoad average at the end:", load_average(), "\n")
