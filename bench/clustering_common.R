# What the clustering benchmarks share: their settings from the environment
# (BENCH_THREADS native threads, default 2; BENCH_ROUNDS; BENCH_SIZES, the
# numbers of objects), the machine's load, and the exact objective of a
# partition: the sum of squared 2-Wasserstein distances of the objects to
# their clusters' barycenters, built explicitly.
bench_settings <- function(rounds) {
  threads <- Sys.getenv("BENCH_THREADS", "2")
  Sys.setenv(QUORVEL_NUM_THREADS = threads)
  list(
    threads = threads,
    rounds = as.integer(Sys.getenv("BENCH_ROUNDS", rounds)),
    sizes = as.integer(strsplit(
      Sys.getenv("BENCH_SIZES", "500,1000,2000,4000,8000,16000"), ","
    )[[1]])
  )
}

load_average <- function() {
  if (file.exists("/proc/loadavg")) readLines("/proc/loadavg") else "unknown"
}

set_columns <- function(d) names(d)[vapply(d, is_wd_set, logical(1))]

exact_kmeans <- function(d, cluster) {
  k <- max(cluster)
  protos <- d[seq_len(k), ]
  for (v in set_columns(d)) {
    protos[[v]] <- wd_set(lapply(seq_len(k), function(j) {
      wd_barycenter(d[[v]][cluster == j])
    }))
  }
  to <- wd_dist_to_protos(d, protos, squared = TRUE)
  sum(to[cbind(seq_along(cluster), cluster)])
}

# nycflights13's flights with both delays known, one object per aircraft and
# month (`id`).
flight_delays <- function() {
  flights <- nycflights13::flights
  flights <- as.data.frame(flights[
    !is.na(flights$tailnum) & !is.na(flights$dep_delay) &
      !is.na(flights$arr_delay),
    c("tailnum", "month", "dep_delay", "arr_delay")
  ])
  flights$id <- paste(flights$tailnum, flights$month)
  flights
}
