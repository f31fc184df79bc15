# Clustering at the scale of real data: wd_kmeans() (k = 5, nstart = 10),
# wd_cmeans() (k = 3) and wd_choose_k() (k = 2..8) on nycflights13's flights,
# one object per aircraft (tail number, 4,037 objects) and per aircraft and
# month (37,876), departure and arrival delays as two distribution-valued
# variables. Each contender runs in a fresh Rscript process:
#   new   this build of QUORVEL;
#   old   an earlier build (the code before the distance-matrix path), from
#         its own library, so that both run the same data in the same run;
#   grid  what a user would write without QUORVEL's clustering: 100
#         quantiles per variable (at the midpoints (i - 0.5) / 100) and
#         stats::kmeans() on them, timed with and without building the grid.
# Then the answers are compared: the clusters (adjusted Rand index) and the
# exact objective (the sum of squared 2-Wasserstein distances of the objects
# to their clusters' barycenters) of each partition.
# Run from the repository root:
#   Rscript bench/clustering_processes.R OLD_LIBRARY [NEW_LIBRARY]
# The contenders of each comparison (new, old and grid k-means; new and old
# c-means and choice of k) run BENCH_ROUNDS times in shuffled order, and the
# ratios are those of their medians, with the ranges beside them; the
# explicit-prototype runs, there for the accuracy, run once, as does
# everything on the 37,876 objects. The machine's load average is printed
# at the start and the end.
# Environment: BENCH_THREADS (QUORVEL_NUM_THREADS of every process, default
# 4), BENCH_TIMEOUT (seconds an old run may take before it is stopped and
# reported as longer, default 900), BENCH_LARGE (0 to skip the 37,876
# objects), BENCH_ROUNDS (default 3), BENCH_PARTS (the comparisons to run,
# comma-separated among kmeans_1500, kmeans, cmeans, choose_k; default
# all).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 1, requireNamespace("nycflights13"))
old_lib <- normalizePath(args[1])
new_lib <- if (length(args) >= 2) {
  normalizePath(args[2])
} else {
  dirname(find.package("QUORVEL"))
}
threads <- Sys.getenv("BENCH_THREADS", "4")
timeout <- as.numeric(Sys.getenv("BENCH_TIMEOUT", "900"))
large <- Sys.getenv("BENCH_LARGE", "1") != "0"
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "3"))
parts <- strsplit(
  Sys.getenv("BENCH_PARTS", "kmeans_1500,kmeans,cmeans,choose_k"), ","
)[[1]]

flights <- nycflights13::flights
flights <- as.data.frame(flights[
  !is.na(flights$tailnum) & !is.na(flights$dep_delay) &
    !is.na(flights$arr_delay),
  c("tailnum", "month", "dep_delay", "arr_delay")
])
by_tail <- flights[c("tailnum", "dep_delay", "arr_delay")]
first_1500 <- by_tail[by_tail$tailnum %in% sort(unique(by_tail$tailnum))[1:1500], ]
files <- list(
  tail_1500 = list(data = first_1500, ids = "tailnum"),
  tail = list(data = by_tail, ids = "tailnum"),
  tail_month = list(data = flights, ids = c("tailnum", "month"))
)
for (name in names(files)) {
  files[[name]]$file <- tempfile(fileext = ".rds")
  saveRDS(files[[name]]$data, files[[name]]$file)
}

# One timed call in a fresh process with `lib` first on the library path;
# the data set is built there (outside the timing) with that library's
# wd_data(). NULL when the run took longer than `limit` seconds.
child <- function(lib, data, call, limit = Inf, setup = "") {
  out <- tempfile(fileext = ".rds")
  code <- paste(
    sprintf(".libPaths(c('%s', .libPaths()))", lib),
    "suppressMessages(library(QUORVEL))",
    sprintf(
      "d <- suppressMessages(wd_data(readRDS('%s'), %s))", data$file,
      deparse(data$ids)
    ),
    setup,
    "set.seed(1)",
    sprintf("t <- system.time(fit <- %s)[['elapsed']]", call),
    sprintf("saveRDS(list(time = t, fit = fit), '%s')", out),
    sep = "\n"
  )
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  command <- if (is.finite(limit)) "timeout" else file.path(R.home("bin"), "Rscript")
  arguments <- if (is.finite(limit)) {
    c(limit, file.path(R.home("bin"), "Rscript"), script)
  } else {
    script
  }
  log <- tempfile(fileext = ".log")
  status <- system2(command, arguments,
    env = paste0("QUORVEL_NUM_THREADS=", threads), stdout = log,
    stderr = log
  )
  if (status != 0 || !file.exists(out)) {
    if (status != 124) {
      cat("A run failed:", call, "\n", utils::tail(readLines(log), 5), sep = "\n")
    }
    return(NULL)
  }
  readRDS(out)
}

# The grid a user would build: 100 quantiles per variable, one row per
# object, ids as row names.
grid_call <- function(k, nstart) {
  sprintf(
    paste0(
      "{ g <- system.time(x <- do.call(cbind, lapply(Filter(is_wd_set, d), ",
      "quantile, probs = (1:100 - 0.5) / 100)))[['elapsed']]; ",
      "km <- system.time(f <- stats::kmeans(x, %d, nstart = %d, ",
      "iter.max = 20))[['elapsed']]; list(grid = g, kmeans = km, ",
      "cluster = f$cluster, withinss = f$tot.withinss / 100) }"
    ), k, nstart
  )
}

adjusted_rand <- function(a, b) {
  counts <- table(a, b)
  pairs <- function(x) sum(x * (x - 1) / 2)
  index <- pairs(counts)
  expected <- pairs(rowSums(counts)) * pairs(colSums(counts)) / pairs(length(a))
  top <- (pairs(rowSums(counts)) + pairs(colSums(counts))) / 2
  (index - expected) / (top - expected)
}

# The exact objective of a partition: squared distances of the objects to
# the barycenters of their clusters, computed with explicit barycenters.
exact_objective <- function(data, cluster) {
  suppressMessages(library(QUORVEL, lib.loc = new_lib))
  d <- suppressMessages(wd_data(data$data, data$ids))
  exact_kmeans(d, cluster[row.names(d)])
}

report <- function(...) cat(sprintf(...), "\n", sep = "")
ratio <- function(old, new) {
  if (is.null(old)) sprintf("> %.0f (old stopped at %.0f s)", timeout / new, timeout) else
    sprintf("%.1f", old$time / new)
}
source("bench/clustering_common.R")

# Runs each contender (a function of no arguments returning child()'s
# result) `times` times, the contenders in a new shuffled order every round.
# Each contender's first result is kept, its time replaced by the median,
# with the times beside it; NULL if any run failed or was stopped.
shuffled_rounds <- function(contenders, times) {
  runs <- lapply(contenders, function(f) list())
  for (r in seq_len(times)) {
    for (who in sample(names(contenders))) runs[[who]][[r]] <- contenders[[who]]()
  }
  lapply(runs, function(results) {
    if (any(vapply(results, is.null, logical(1)))) {
      return(NULL)
    }
    out <- results[[1]]
    out$times <- vapply(results, `[[`, numeric(1), "time")
    out$time <- stats::median(out$times)
    out$results <- results
    out
  })
}
spread <- function(x) {
  sprintf(
    "%.2f s (range %.2f-%.2f over %d rounds)", x$time, min(x$times),
    max(x$times), length(x$times)
  )
}

report("QUORVEL_NUM_THREADS = %s in every process; load average at the start: %s", threads, load_average())
kmeans_call <- "wd_kmeans(d, 5, nstart = 10)"
kmeans_sets <- c(
  if ("kmeans_1500" %in% parts) "tail_1500", if ("kmeans" %in% parts) "tail",
  if (large && "kmeans" %in% parts) "tail_month"
)
for (name in kmeans_sets) {
  data <- files[[name]]
  # The contenders alternate, in shuffled rounds (one round, without the
  # old code, for the largest data set).
  contenders <- list(
    new = function() child(new_lib, data, kmeans_call),
    grid = function() child(new_lib, data, grid_call(5, 10))
  )
  if (name != "tail_month") {
    contenders$old <- function() child(old_lib, data, kmeans_call, timeout)
  }
  timed <- shuffled_rounds(contenders, if (name == "tail_month") 1 else rounds)
  new <- timed$new
  new_times <- new$times
  grid <- timed$grid
  grid_times <- vapply(grid$results, function(g) g$fit$kmeans, numeric(1))
  quantile_times <- vapply(grid$results, function(g) g$fit$grid, numeric(1))
  grid$fit$kmeans <- stats::median(grid_times)
  grid$fit$grid <- stats::median(quantile_times)
  old <- timed$old
  # The same build with explicit prototypes, as when the matrix does not
  # fit: the accuracy of the matrix path against it.
  explicit <- if (name != "tail_month") {
    child(new_lib, data, kmeans_call, timeout, "options(QUORVEL.available_memory = 1)")
  }
  n <- length(new$fit$cluster)
  report("\n== wd_kmeans(k = 5, nstart = 10), %s objects (%s) ==", format(n, big.mark = ","), name)
  report(
    "new %.2f s (range %.2f-%.2f over %d rounds; %d iterations, ifault %d)",
    new$time, min(new_times), max(new_times), length(new_times),
    new$fit$iter, new$fit$ifault
  )
  if (!is.null(explicit)) {
    report(
      "explicit prototypes %.2f s; matrix vs explicit: same clusters %s, same prototypes %s, largest relative difference of the sums %.2e",
      explicit$time, identical(new$fit$cluster, explicit$fit$cluster),
      identical(new$fit$centers, explicit$fit$centers),
      max(abs(c(new$fit$withinss, new$fit$totss) - c(explicit$fit$withinss, explicit$fit$totss)) /
        c(explicit$fit$withinss, explicit$fit$totss))
    )
  }
  if (!is.null(old)) {
    # Starts are now drawn among distinct objects, so where objects repeat
    # the two builds start from different prototypes.
    report("old %s; old / new = %s", spread(old), ratio(old, new$time))
    report(
      "new vs old: same clusters %s, adjusted Rand %.4f; tot.withinss relative difference %.2e",
      identical(new$fit$cluster, old$fit$cluster),
      adjusted_rand(new$fit$cluster, old$fit$cluster),
      abs(new$fit$tot.withinss - old$fit$tot.withinss) / old$fit$tot.withinss
    )
  } else if (name != "tail_month") {
    report("old did not finish in %.0f s; old / new > %.1f", timeout, timeout / new$time)
  }
  report(
    "grid: quantiles %.2f s + stats::kmeans %.2f s (range %.2f-%.2f); new / kmeans = %.1f, new / (quantiles + kmeans) = %.1f",
    grid$fit$grid, grid$fit$kmeans, min(grid_times), max(grid_times),
    new$time / grid$fit$kmeans, new$time / (grid$fit$grid + grid$fit$kmeans)
  )
  grid_cluster <- stats::setNames(grid$fit$cluster, names(new$fit$cluster))
  exact_new <- new$fit$tot.withinss
  exact_grid <- exact_objective(data, grid_cluster)
  report(
    "exact vs grid: adjusted Rand %.4f; exact objective of the grid's clusters %.6g vs %.6g (%+.2f %%); the grid's own objective %.6g (%+.2f %% from its exact one)",
    adjusted_rand(new$fit$cluster, grid_cluster), exact_grid, exact_new,
    100 * (exact_grid / exact_new - 1), grid$fit$withinss,
    100 * (grid$fit$withinss / exact_grid - 1)
  )
}

data <- files$tail
if ("cmeans" %in% parts) {
  report("\n== wd_cmeans(k = 3), 4,037 objects ==")
  # The native distance matrix alone, beside the call that starts with it.
  distmat_call <- paste(
    "{ m <- QUORVEL:::native_distmat(Filter(is_wd_set, d), c(1, 1));",
    "dim(m) }"
  )
  timed <- shuffled_rounds(list(
    new = function() child(new_lib, data, "wd_cmeans(d, 3)"),
    old = function() child(old_lib, data, "wd_cmeans(d, 3)", timeout),
    distmat = function() child(new_lib, data, distmat_call)
  ), rounds)
  new <- timed$new
  old <- timed$old
  report("new %s; %d iterations, ifault %d", spread(new), new$fit$iter, new$fit$ifault)
  report(
    "of which the native distance matrix %s, %.0f %%",
    spread(timed$distmat), 100 * timed$distmat$time / new$time
  )
  if (!is.null(old)) {
    report("old %s; %d iterations, ifault %d; old / new = %s", spread(old), old$fit$iter, old$fit$ifault, ratio(old, new$time))
    report(
      "per iteration (the whole call over its iterations): old %.3f s, new %.3f s",
      old$time / old$fit$iter, new$time / new$fit$iter
    )
    # Starts are drawn among distinct objects now, so the clusters may come
    # in another order: memberships are compared in the order that fits best.
    k <- ncol(new$fit$membership)
    orders <- as.matrix(expand.grid(rep(list(seq_len(k)), k)))
    orders <- orders[apply(orders, 1, function(o) length(unique(o)) == k), ,
      drop = FALSE
    ]
    gaps <- apply(orders, 1, function(o) {
      max(abs(new$fit$membership[, o] - old$fit$membership))
    })
    report(
      "largest membership difference %.2e (clusters matched); objective relative difference %.2e",
      min(gaps), abs(new$fit$objective - old$fit$objective) / old$fit$objective
    )
  } else {
    report("old did not finish in %.0f s; old / new > %.1f", timeout, timeout / new$time)
  }
}

if ("choose_k" %in% parts) {
  report("\n== wd_choose_k(k = 2:8), 4,037 objects ==")
  timed <- shuffled_rounds(list(
    new = function() child(new_lib, data, "wd_choose_k(d, 2:8)"),
    old = function() child(old_lib, data, "wd_choose_k(d, 2:8)", timeout)
  ), rounds)
  new <- timed$new
  old <- timed$old
  report("new %s", spread(new))
  print(as.data.frame(unclass(new$fit)[c("k", "tot.withinss", "silhouette")]), row.names = FALSE)
  if (!is.null(old)) {
    report("old %s; old / new = %s", spread(old), ratio(old, new$time))
    report(
      "largest relative difference of tot.withinss %.2e, of silhouettes %.2e",
      max(abs(new$fit$tot.withinss - old$fit$tot.withinss) / old$fit$tot.withinss),
      max(abs(new$fit$silhouette - old$fit$silhouette), na.rm = TRUE)
    )
  } else {
    report("old did not finish in %.0f s; old / new > %.1f", timeout, timeout / new$time)
  }
}
report("\nLoad average at the end: %s", load_average())
