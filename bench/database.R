# wd_data() on a table in a database: exact, and at a resolution of K = 100
# tiles an object, against wd_data() on the same rows in a data frame (the
# previous way in). duckdb is the engine for data larger than memory; where
# it is not installed the benchmark runs on an SQLite file with RSQLite,
# scaled down to 2 million observations in 2,000 objects (1,000 an object,
# as in 10^8 observations in 10^5 objects) so that it runs in a minute.
# Observations are heavy-tailed (Student t with 3 degrees of freedom times a
# per-object scale), where a summary loses most in the tails. Peak R memory
# is the largest heap R held during the call beyond what it held before, as
# gc(reset = TRUE) and gc() report it. Run from the repository root:
# Rscript bench/database.R [observations] [objects]
library(QUORVEL)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n_obs <- if (length(args) >= 1) args[1] else 2e6
n_objects <- if (length(args) >= 2) args[2] else 2e3

use_duckdb <- requireNamespace("duckdb", quietly = TRUE)
path <- tempfile(fileext = if (use_duckdb) ".duckdb" else ".sqlite")
con <- if (use_duckdb) {
  DBI::dbConnect(duckdb::duckdb(), path)
} else {
  DBI::dbConnect(RSQLite::SQLite(), path)
}
cat(
  "engine:", if (use_duckdb) "duckdb" else "RSQLite (duckdb not installed)",
  "|", format(n_obs, big.mark = ","), "observations in",
  format(n_objects, big.mark = ","), "objects\n"
)

set.seed(1)
object <- sample.int(n_objects, n_obs, replace = TRUE)
rows <- data.frame(
  id = object, value = stats::rt(n_obs, df = 3) * (1 + object %% 7)
)
DBI::dbWriteTable(con, "obs", rows)

# Seconds, and the peak of R's heap during the call above what was held
# before it (MB).
measure <- function(expr) {
  held <- sum(gc(reset = TRUE)[, 2])
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  elapsed <- proc.time()[["elapsed"]] - start
  peak <- sum(gc()[, 6]) - held
  list(value = value, seconds = elapsed, peak_mb = peak)
}

in_memory <- measure(wd_data(rows, "id", "value"))
# The rows are gone from R before the database is read, so that the peaks
# below are what reading the table costs.
rm(rows, object)
exact <- measure(wd_data(con, "id", "value", table = "obs"))
tiled <- measure(wd_data(con, "id", "value", table = "obs", resolution = 100))
stopifnot(identical(exact$value, in_memory$value))

points <- function(data) sum(vapply(data$value, function(d) length(d$x), 1))
bounds <- wd_bound(tiled$value)[, "value"]
report <- data.frame(
  reading = c("data frame (exact)", "database, exact", "database, K = 100"),
  seconds = c(in_memory$seconds, exact$seconds, tiled$seconds),
  peak_r_mb = c(NA, exact$peak_mb, tiled$peak_mb),
  points = c(points(in_memory$value), points(exact$value), points(tiled$value)),
  largest_bound = c(0, 0, max(bounds))
)
report$peak_r_mb[1] <- in_memory$peak_mb
print(format(report, digits = 4), row.names = FALSE)
cat(sprintf(
  "database exact / data frame time: %.2f; K = 100 / exact time: %.2f\n",
  exact$seconds / in_memory$seconds, tiled$seconds / exact$seconds
))

# Distances among 300 objects, exact and from the tiles; the largest bound
# relative to the object's variance says how close each summary is.
pick <- seq_len(min(300, nrow(exact$value)))
d_exact <- wd_distmat(exact$value[pick, ])
d_tiled <- wd_distmat(tiled$value[pick, ])
error <- abs(d_tiled - d_exact) / d_exact
variance <- vapply(exact$value$value, function(d) summary(d)[["sd"]]^2, 1)
cat(sprintf(
  paste0(
    "relative error of W2 distances among %d objects: median %.2g, ",
    "largest %.2g; largest bound / variance: %.2g\n"
  ),
  length(pick), stats::median(error), max(error), max(bounds / variance)
))
DBI::dbDisconnect(con)
unlink(path)
