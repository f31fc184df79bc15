# wd_kmeans() and wd_cmeans() against what a user would run without them:
# 100 quantiles per variable (at the midpoints (i - 0.5) / 100, built with
# quantile() on the sets) and stats::kmeans() or e1071::cmeans() on that
# grid, from the same first prototypes (the objects wd_kmeans() draws), and
# against the previous defaults (the matrix, iter.max 20 or 100), and
# against the code before the union grid (revision 17e72ce, read by
# bench/previous_code.R; QUORVEL_PREVIOUS picks another) as `before`.
# Data: nycflights13's flights, one object per aircraft and month (departure
# and arrival delays, 1 to 400 flights an object), n objects drawn at random
# for n = 500 to 16,000 (a 32-fold range), and the first 1,500 aircraft by
# tail number (the objects of the earlier review); and samples of one size
# (20 and 100 values, see equal_samples()) at the same n. k = 5 for k-means,
# 3 for c-means, one start.
# In one process, the contenders of each size alternate in shuffled order,
# BENCH_ROUNDS times (default 3); printed first is the grid's time over
# QUORVEL's (above 1: QUORVEL faster; the grid's build counted, as a user
# must), median and range over the rounds, then medians and ranges, the
# ratio QUORVEL / grid ("fit only" without the build), previous / QUORVEL,
# the path wd_*() chose,
# whether it converged, and the exact objectives of the partitions: for
# k-means the sum of squared
# 2-Wasserstein distances of the objects to their clusters' barycenters,
# for c-means the memberships to the power m times the squared distances to
# the barycenters weighted by them, relative to the grid's and the previous
# defaults' (negative: QUORVEL's lower). The growth exponents are the slopes of
# log time on log n over the sizes. At most BENCH_THREADS (default 2)
# native threads; BENCH_METHODS ("kmeans,cmeans") and BENCH_SIZES pick the
# rows.
# Run from the repository root: Rscript bench/clustering.R
suppressMessages(library(QUORVEL))
stopifnot(requireNamespace("nycflights13"), requireNamespace("e1071"))
source("bench/clustering_common.R")
source("bench/previous_code.R")
# The code before the union grid, for its time in the same run.
earlier <- previous_code("17e72ce")
settings <- bench_settings(rounds = 3)
threads <- settings$threads
rounds <- settings$rounds
sizes <- settings$sizes
cat("Load average at the start:", load_average(), "\n")
cat("QUORVEL", format(utils::packageVersion("QUORVEL")), "with", threads,
  "threads;", rounds, "rounds\n\n")

flights <- flight_delays()
set.seed(9)
ids <- sample(unique(flights$id))
tails <- sort(unique(flights$tailnum))[1:1500]
data_sets <- c(
  list(tail_1500 = suppressMessages(wd_data(
    flights[flights$tailnum %in% tails, c("tailnum", "dep_delay", "arr_delay")],
    "tailnum"
  ))),
  stats::setNames(lapply(sizes, function(n) {
    suppressMessages(wd_data(
      flights[
        flights$id %in% ids[seq_len(n)], c("id", "dep_delay", "arr_delay")
      ],
      "id"
    ))
  }), paste0("n_", sizes))
)
# Samples of one size L without weights, whose objects all step at i / L:
# two variables (a normal and a gamma sample) around four groups of
# objects. BENCH_EQUAL sets the sizes L ("20,100"; "" for none).
equal_sizes <- as.integer(strsplit(Sys.getenv("BENCH_EQUAL", "20,100"), ",")[[1]])
equal_samples <- function(n, L) {
  group <- sample(1:4, n, replace = TRUE)
  suppressMessages(wd_data(data.frame(
    id = rep(seq_len(n), each = L),
    a = stats::rnorm(n * L, rep(group, each = L), rep(1 + group / 4, each = L)),
    b = stats::rgamma(n * L, rep(1 + group %% 2, each = L))
  ), "id"))
}
set.seed(10)
for (L in equal_sizes) {
  data_sets[paste0("L", L, "_n_", sizes)] <- lapply(sizes, equal_samples, L = L)
}
probs <- (seq_len(100) - 0.5) / 100
grid_of <- function(d) {
  do.call(cbind, lapply(Filter(is_wd_set, d), quantile, probs = probs))
}
# The objects wd_kmeans() and wd_cmeans() draw as first prototypes with the
# same seed.
first_objects <- function(d, k, seed) {
  set.seed(seed)
  QUORVEL:::first_prototypes(k, QUORVEL:::cluster_input(d), 1)[[1]]
}

# Exact objectives: hard clusters and fuzzy memberships, with explicit
# barycenters.
exact_cmeans <- function(d, u, m = 2) {
  vars <- set_columns(d)
  mass <- u^m
  protos <- d[seq_len(ncol(u)), ]
  for (v in vars) {
    protos[[v]] <- wd_set(lapply(seq_len(ncol(u)), function(j) {
      wd_barycenter(d[[v]], object_weights = mass[, j])
    }))
  }
  sum(mass * wd_dist_to_protos(d, protos, squared = TRUE))
}

# The previous defaults, for the same data in the same run: every start from
# its first objects on the distance matrix (where it fits), with the earlier
# iter.max (20 for k-means, 100 for c-means).
previous <- function(code) {
  old <- options(QUORVEL.cluster_path = "matrix")
  on.exit(options(old))
  suppressWarnings(code)
}

contenders <- list(
  kmeans = list(
    previous = function(d, start) {
      set.seed(1)
      fit <- previous(wd_kmeans(d, 5, iter.max = 20))
      list(cluster = unname(fit$cluster), converged = fit$ifault == 0)
    },
    before = function(d, start) {
      set.seed(1)
      fit <- earlier$wd_kmeans(d, 5)
      list(cluster = unname(fit$cluster), converged = fit$ifault == 0)
    },
    quorvel = function(d, start) {
      set.seed(1)
      fit <- wd_kmeans(d, 5)
      list(cluster = unname(fit$cluster), path = fit$path,
        converged = fit$ifault == 0, iter = fit$iter)
    },
    grid = function(d, start) {
      grid_time <- system.time(x <- grid_of(d), gcFirst = FALSE)[["elapsed"]]
      fit <- stats::kmeans(x, x[start, ], iter.max = 100)
      list(cluster = unname(fit$cluster), grid_time = grid_time,
        converged = fit$ifault == 0, iter = fit$iter)
    }
  ),
  cmeans = list(
    previous = function(d, start) {
      set.seed(1)
      fit <- previous(wd_cmeans(d, 3, iter.max = 100))
      list(u = unname(fit$membership), converged = fit$ifault == 0)
    },
    before = function(d, start) {
      set.seed(1)
      fit <- earlier$wd_cmeans(d, 3)
      list(u = unname(fit$membership), converged = fit$ifault == 0)
    },
    quorvel = function(d, start) {
      set.seed(1)
      fit <- wd_cmeans(d, 3)
      list(u = unname(fit$membership), path = fit$path,
        converged = fit$ifault == 0, iter = fit$iter)
    },
    grid = function(d, start) {
      grid_time <- system.time(x <- grid_of(d), gcFirst = FALSE)[["elapsed"]]
      fit <- e1071::cmeans(x, x[start, ], iter.max = 300)
      list(u = unname(fit$membership), grid_time = grid_time,
        converged = fit$iter < 300, iter = fit$iter)
    }
  )
)
ks <- c(kmeans = 5, cmeans = 3)

methods <- strsplit(Sys.getenv("BENCH_METHODS", "kmeans,cmeans"), ",")[[1]]
rows <- list()
for (method in methods) {
  for (name in names(data_sets)) {
    d <- data_sets[[name]]
    start <- first_objects(d, ks[[method]], 1)
    times <- matrix(NA_real_, rounds, 5,
      dimnames = list(NULL, c(
        "quorvel", "grid_total", "grid_fit", "previous", "before"
      ))
    )
    results <- list()
    # The previous defaults are timed on the flights objects only.
    who_runs <- names(contenders[[method]])
    if (!grepl("^(n_|tail)", name)) who_runs <- setdiff(who_runs, "previous")
    if (is.null(earlier)) who_runs <- setdiff(who_runs, "before")
    for (r in seq_len(rounds)) {
      for (who in sample(who_runs)) {
        t <- system.time(
          res <- contenders[[method]][[who]](d, start)
        )[["elapsed"]]
        if (who %in% c("quorvel", "previous", "before")) {
          times[r, who] <- t
        } else {
          times[r, "grid_total"] <- t
          times[r, "grid_fit"] <- t - res$grid_time
        }
        results[[who]] <- res
      }
    }
    med <- apply(times, 2, stats::median)
    # Per round, the grid's time (with its build) over QUORVEL's: above 1,
    # QUORVEL faster.
    speed <- times[, "grid_total"] / times[, "quorvel"]
    span <- apply(times, 2, function(x) sprintf("%.3f-%.3f", min(x), max(x)))
    exact <- if (method == "kmeans") {
      function(res) exact_kmeans(d, res$cluster)
    } else {
      function(res) exact_cmeans(d, res$u)
    }
    objective <- vapply(results[c("quorvel", "grid", "previous")], function(res) {
      if (is.null(res)) NA_real_ else exact(res)
    }, 1)
    rows[[length(rows) + 1]] <- data.frame(
      method = method, data = name, n = nrow(d),
      path = results$quorvel$path,
      iter = results$quorvel$iter, conv = results$quorvel$converged,
      quorvel_s = med[["quorvel"]], quorvel_range = span[["quorvel"]],
      grid_s = med[["grid_total"]], grid_range = span[["grid_total"]],
      fit_only_s = med[["grid_fit"]],
      grid_over_quorvel = stats::median(speed),
      grid_over_quorvel_range = sprintf("%.2f-%.2f", min(speed), max(speed)),
      ratio_with_grid = med[["quorvel"]] / med[["grid_total"]],
      ratio_fit_only = med[["quorvel"]] / med[["grid_fit"]],
      before_s = med[["before"]],
      before_over_new = med[["before"]] / med[["quorvel"]],
      previous_s = med[["previous"]],
      previous_over_new = med[["previous"]] / med[["quorvel"]],
      previous_conv = if (is.null(results$previous)) NA else results$previous$converged,
      grid_iter = results$grid$iter,
      exact_quorvel = objective[[1]], exact_grid = objective[[2]],
      vs_grid = objective[[1]] / objective[[2]] - 1,
      vs_previous = objective[[1]] / objective[[3]] - 1
    )
    cat(".")
  }
}
cat("\n\n")
table <- do.call(rbind, rows)
cat("Grid peer (with its build) / QUORVEL, median and range over the rounds",
  "(above 0.5: within 2x; above 1: QUORVEL faster), and the exact objective",
  "of QUORVEL's result relative to the grid's (negative: lower)\n")
print(table[c(
  "method", "data", "n", "path", "grid_over_quorvel",
  "grid_over_quorvel_range", "quorvel_s", "grid_s", "before_s",
  "before_over_new", "vs_grid"
)], row.names = FALSE, digits = 4)
cat("\nEvery column\n")
print(table, row.names = FALSE, digits = 4)

cat("\nGrowth exponents, slope of log time on log n over n =",
  paste(range(sizes), collapse = " to "), "\n")
growth <- do.call(rbind, lapply(methods, function(method) {
  do.call(rbind, lapply(c("n_", paste0("L", equal_sizes, "_n_")), function(family) {
    part <- table[table$method == method & startsWith(table$data, family), ]
    if (nrow(part) < 2) return(NULL)
    slope <- function(t) {
      if (anyNA(t)) return(NA_real_)
      unname(stats::coef(stats::lm(log(t) ~ log(part$n)))[2])
    }
    data.frame(
      method = method, data = paste0(family, "*"),
      quorvel = slope(part$quorvel_s), previous = slope(part$previous_s),
      grid_with_build = slope(part$grid_s), grid_fit_only = slope(part$fit_only_s)
    )
  }))
}))
print(growth, row.names = FALSE, digits = 3)
cat("\nLoad average at the end:", load_average(), "\n")
