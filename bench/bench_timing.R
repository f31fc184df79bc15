# Timing shared by the bench/ scripts, with nothing beyond base R.
#
# On a shared machine the load changes while a benchmark runs, so the
# contenders are timed in rounds: every round runs each of them once (or a
# calibrated number of times, for calls too short for the clock), in an order
# shuffled anew each round, so that a busy spell falls on all of them alike.
# Reported per contender: the median time per call over the rounds and the
# range (fastest and slowest round); ratios are taken between medians.

# Seconds per call of f(), as the mean of `reps` back-to-back calls.
time_per_call <- function(f, reps) {
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(reps)) f()
  (proc.time()[["elapsed"]] - start) / reps
}

# Calls of f() that take about `target` seconds in all (at least one).
calibrate <- function(f, target) {
  reps <- 1
  repeat {
    t <- time_per_call(f, reps) * reps
    if (t >= target / 4 || reps >= 2^20) break
    reps <- reps * 4
  }
  max(1, ceiling(reps * target / max(t, 1e-6)))
}

# `contenders`: a named list of functions of no arguments. Returns a data
# frame with one row per contender: median, min and max seconds per call.
time_rounds <- function(contenders, rounds = 9, target = 0.05) {
  for (f in contenders) f() # warm-up: first calls load code and fill caches
  reps <- vapply(contenders, calibrate, numeric(1), target = target)
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders))
  )
  for (r in seq_len(rounds)) {
    for (k in sample(length(contenders))) {
      times[r, k] <- time_per_call(contenders[[k]], reps[k])
    }
  }
  data.frame(
    contender = names(contenders),
    median = apply(times, 2, stats::median),
    min = apply(times, 2, min),
    max = apply(times, 2, max),
    calls_per_round = reps,
    row.names = NULL
  )
}

# A time in the unit that suits it.
format_time <- function(seconds) {
  unit <- if (seconds >= 1) {
    c(1, "s")
  } else if (seconds >= 1e-3) {
    c(1e3, "ms")
  } else if (seconds >= 1e-6) {
    c(1e6, "us")
  } else {
    c(1e9, "ns")
  }
  paste(format(signif(seconds * as.numeric(unit[1]), 3)), unit[2])
}

# Prints a table of time_rounds() results with each median's ratio to the
# contender named `against` (how many times faster than it: > 1 is faster).
report_rounds <- function(title, result, against = result$contender[1]) {
  base <- result$median[result$contender == against]
  table <- data.frame(
    contender = result$contender,
    median = vapply(result$median, format_time, ""),
    range = paste(
      vapply(result$min, format_time, ""), "-",
      vapply(result$max, format_time, "")
    ),
    ratio = sprintf("%.2f", base / result$median)
  )
  names(table)[4] <- paste("x vs", against)
  cat("\n==", title, "\n")
  print(table, row.names = FALSE, right = FALSE)
  invisible(result)
}

# Thread counts to try: 1, 2, 4, ... up to the cores of the machine, and the
# count of cores itself.
thread_counts <- function(cores = parallel::detectCores()) {
  counts <- 2^(0:floor(log2(max(cores, 1))))
  unique(c(counts, cores))
}
