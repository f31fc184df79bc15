# Reading raw observations: wd_data() of a data frame (exactly and with
# `resolution = 100`), one pair from raw samples, and the quantiles of a set,
# against what users would otherwise run, against the code they replaced
# (bench/reading_old.R, each object read by its own call) and against the
# previous revision's code (bench/previous_code.R: by default cefa06b, the
# first reader of sorted rows; QUORVEL_PREVIOUS=<revision> for another), in
# one run.
#
#   1. wd_data() on 1,000 to 100,000 objects of 100 values (10^5 to 10^7
#      rows): data.table's sorted values by group (the same information, on
#      2 threads), lapply(split(), sort), the old and the previous code; and
#      108,000 objects of about 17 values (1.9 million rows);
#   2. `resolution = 100` against the exact read, at the same sizes (the old
#      tiling up to 10^6 rows: it takes about 20 s there), and on 10,000
#      objects of 1,000 values, where the tiles summarise;
#   3. one pair of samples of 20, 100 and 1,000 values, from raw samples:
#      wd_sq(wd_sample(x), wd_sample(y)) against transport::wasserstein1d(p
#      = 2)^2, mean((sort(x) - sort(y))^2), the old wd_sample(), and wd_sq()
#      of prebuilt distributions; weighted too (the pair table of README.md);
#   4. wd_quantile() of a set at 101 probabilities, 1,000 to 32,000
#      distributions, against a split() of the raw rows and quantile(type =
#      1), and the old loop (to 16,000: it is quadratic).
#
# Contenders are alternated: each round times every contender once, in an
# order shuffled anew each round, so that a busy spell of the shared machine
# falls on all of them alike; medians and ranges (fastest - slowest round)
# over the rounds, ratios between medians (> 1: QUORVEL is faster), and
# growth exponents, the slope of log time against log size between the
# smallest and the largest size. The load average is printed with each
# table. Every result of the new code is checked identical() to the old
# one's where both run. At most 2 cores are busy: R itself and data.table's
# 2 threads. Run from the repository root (about 20 minutes), all sections
# or some of them (their numbers), the sizes cut down with `quick`:
#   Rscript bench/reading.R [quick] [1] [2] [3] [4]
suppressMessages(library(QUORVEL))
options(width = 250)
stopifnot(
  requireNamespace("data.table"), requireNamespace("transport")
)
source("bench/bench_timing.R")
source("bench/previous_code.R")
old <- new.env(parent = asNamespace("QUORVEL"))
sys.source("bench/reading_old.R", envir = old)
previous <- previous_code("cefa06b")
data.table::setDTthreads(2)
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% arguments
sections <- suppressWarnings(as.integer(arguments))
sections <- if (all(is.na(sections))) 1:4 else sections[!is.na(sections)]
set.seed(20270101)

load_average <- function() {
  if (file.exists("/proc/loadavg")) {
    paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
  } else {
    "unknown"
  }
}

# Seconds of one call of each contender in each round, in a fresh order
# every round; memory is collected before each call, outside the clock.
time_alternated <- function(contenders, rounds) {
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders))
  )
  for (r in seq_len(rounds)) {
    for (k in sample(length(contenders))) {
      invisible(gc(verbose = FALSE))
      start <- proc.time()[["elapsed"]]
      contenders[[k]]()
      times[r, k] <- proc.time()[["elapsed"]] - start
    }
  }
  times
}

# One table: a row per size, for each contender its median (range) and its
# ratio against `against`; then the growth exponents.
report_sizes <- function(title, sizes, timings, against, unit = "objects") {
  cat("\n==", title, " (load average ", load_average(), ")\n", sep = "")
  contenders <- unique(unlist(lapply(timings, colnames)))
  rows <- lapply(seq_along(sizes), function(i) {
    t <- timings[[i]]
    cells <- vapply(contenders, function(k) {
      if (!k %in% colnames(t)) {
        return("not run")
      }
      med <- stats::median(t[, k])
      base <- stats::median(t[, against])
      sprintf(
        "%s (%s-%s) x%.2f", format_time(med), format_time(min(t[, k])),
        format_time(max(t[, k])), med / base
      )
    }, "")
    c(format(sizes[i], big.mark = ",", scientific = FALSE), cells)
  })
  table <- as.data.frame(do.call(rbind, rows))
  names(table) <- c(unit, contenders)
  cat(sprintf("median (fastest-slowest of %d rounds) and time over %s's\n",
    nrow(timings[[1]]), against))
  print(table, row.names = FALSE, right = FALSE)
  growth <- vapply(contenders, function(k) {
    have <- which(vapply(timings, function(t) k %in% colnames(t), NA))
    if (length(have) < 2) {
      return(NA_real_)
    }
    first <- have[1]
    last <- have[length(have)]
    log(stats::median(timings[[last]][, k]) /
      stats::median(timings[[first]][, k])) / log(sizes[last] / sizes[first])
  }, 0)
  spans <- vapply(contenders, function(k) {
    have <- which(vapply(timings, function(t) k %in% colnames(t), NA))
    sprintf("%gx", sizes[max(have)] / sizes[min(have)])
  }, "")
  cat("growth exponent (over the span of sizes):",
    paste0(contenders, " ", sprintf("%.2f", growth), " (", spans, ")",
      collapse = ", "
    ), "\n"
  )
  invisible(table)
}

same_result <- function(a, b, what) {
  if (!identical(a, b, num.eq = FALSE)) stop("results differ: ", what)
}

# Observations: 100 values an object, each object its own scale, rounded so
# that values tie; rows in random order, integer ids.
observations <- function(objects, per_object) {
  id <- sample(rep.int(seq_len(objects), per_object))
  scale <- stats::rexp(objects) + 0.1
  data.frame(id = id, value = round(stats::rnorm(length(id)) * scale[id], 3))
}

object_counts <- if (quick) c(1000, 10000) else c(1000, 3162, 10000, 31623, 1e5)
rounds <- if (quick) 2 else 5

# The previous code's contender, where it could be read.
with_previous <- function(contenders, f) {
  if (!is.null(previous)) contenders$previous <- f
  contenders
}

# 1. wd_data() exactly -------------------------------------------------------
if (any(1:2 %in% sections)) {
  # Warm-up: the first calls load code.
  warm <- observations(100, 10)
  invisible(wd_data(warm, "id", "value"))
  invisible(old$wd_data(warm, "id", "value"))
  frames <- list()
  exact_times <- list()
  resolution_times <- list()
  for (objects in object_counts) {
    obs <- observations(objects, 100)
    dt <- data.table::as.data.table(obs)
    same_result(
      wd_data(obs, "id", "value"), old$wd_data(obs, "id", "value"),
      paste("wd_data at", objects, "objects")
    )
    if (!is.null(previous)) {
      same_result(
        wd_data(obs, "id", "value"), previous$wd_data(obs, "id", "value"),
        paste("wd_data at", objects, "objects, previous code")
      )
    }
    exact_times[[length(exact_times) + 1]] <- time_alternated(with_previous(
      list(
        wd_data = function() wd_data(obs, "id", "value"),
        data.table = function() {
          dt[order(id, value), list(list(value)), by = id]
        },
        split_sort = function() lapply(split(obs$value, obs$id), sort),
        old = function() old$wd_data(obs, "id", "value")
      ),
      function() previous$wd_data(obs, "id", "value")
    ), rounds)
    contenders <- with_previous(
      list(
        resolution = function() wd_data(obs, "id", "value", resolution = 100),
        exact = function() wd_data(obs, "id", "value")
      ),
      function() previous$wd_data(obs, "id", "value", resolution = 100)
    )
    if (objects <= 1e4) {
      same_result(
        wd_data(obs, "id", "value", resolution = 100),
        old$wd_data(obs, "id", "value", resolution = 100),
        paste("resolution at", objects, "objects")
      )
      if (!is.null(previous)) {
        same_result(
          wd_data(obs, "id", "value", resolution = 100),
          previous$wd_data(obs, "id", "value", resolution = 100),
          paste("resolution at", objects, "objects, previous code")
        )
      }
      contenders$old_resolution <- function() {
        old$wd_data(obs, "id", "value", resolution = 100)
      }
    }
    resolution_times[[length(resolution_times) + 1]] <- time_alternated(
      contenders, rounds
    )
}
report_sizes(
  "1. wd_data() of 100 values an object, exactly", object_counts,
  exact_times, "data.table"
)
report_sizes(
  "1. the same, over the old code", object_counts, exact_times, "old"
)
if (!is.null(previous)) {
  report_sizes(
    "1. the same, over the previous code", object_counts, exact_times,
    "previous"
  )
}
report_sizes(
  "2. resolution = 100 against the exact read, 100 values an object",
  object_counts, resolution_times, "exact"
)
rm(obs, dt)

# Many objects of few values: 108,000 objects from 1.9 million rows (about
# 17 values each; a tenth of that when quick), values rounded to 0.1 so that
# they tie.
many <- if (quick) 10800 else 108000
rows <- if (quick) 1.9e5 else 1.9e6
obs <- data.frame(
  id = sample.int(many, rows, replace = TRUE),
  value = round(stats::rnorm(rows) * 10, 1)
)
dt <- data.table::as.data.table(obs)
same_result(
  wd_data(obs, "id", "value"), old$wd_data(obs, "id", "value"),
  "wd_data of many small objects"
)
report_sizes(
  sprintf("1. wd_data() of %s objects from %s rows",
    format(many, big.mark = ","), format(rows, big.mark = ",")),
  many, list(time_alternated(with_previous(
    list(
      wd_data = function() wd_data(obs, "id", "value"),
      data.table = function() dt[order(id, value), list(list(value)), by = id],
      split_sort = function() lapply(split(obs$value, obs$id), sort),
      old = function() old$wd_data(obs, "id", "value")
    ),
    function() previous$wd_data(obs, "id", "value")
  ), rounds)), "data.table"
)
rm(obs, dt)

big_objects <- if (quick) 1000 else 10000
obs <- observations(big_objects, 1000)
same_result(
  wd_data(obs, "id", "value", resolution = 100),
  old$wd_data(obs, "id", "value", resolution = 100),
  "resolution of 1,000 values an object"
)
report_sizes(
  "2. resolution = 100 against the exact read, 1,000 values an object",
  big_objects, list(time_alternated(list(
    resolution = function() wd_data(obs, "id", "value", resolution = 100),
    exact = function() wd_data(obs, "id", "value"),
    old_resolution = function() {
      old$wd_data(obs, "id", "value", resolution = 100)
    },
    old_exact = function() old$wd_data(obs, "id", "value")
  ), rounds)), "exact"
)
rm(obs)
}

# 3. One pair from raw samples -----------------------------------------------
if (3 %in% sections) {
  native_sq <- get("native_sq", asNamespace("QUORVEL"))
  for (weighted in c(FALSE, TRUE)) {
    for (size in c(20, 100, 1000)) {
      x <- stats::rnorm(size)
      y <- stats::rexp(size)
      wx <- if (weighted) stats::runif(size)
      wy <- if (weighted) stats::runif(size)
      same_result(wd_sample(x, wx), old$wd_sample(x, wx), "wd_sample()")
      if (!is.null(previous)) {
        same_result(
          wd_sample(x, wx), previous$wd_sample(x, wx), "previous wd_sample()"
        )
      }
      a <- wd_sample(x, wx)
      b <- wd_sample(y, wy)
      from_previous <- function() {
        wd_sq(previous$wd_sample(x, wx), previous$wd_sample(y, wy))
      }
      contenders <- if (weighted) {
        list(
          transport = function() {
            transport::wasserstein1d(x, y, p = 2, wa = wx, wb = wy)^2
          },
          wd_sq_from_raw = function() wd_sq(wd_sample(x, wx), wd_sample(y, wy)),
          old_from_raw = function() {
            wd_sq(old$wd_sample(x, wx), old$wd_sample(y, wy))
          },
          wd_sq_prebuilt = function() wd_sq(a, b)
        )
      } else {
        list(
          transport = function() transport::wasserstein1d(x, y, p = 2)^2,
          sort_mean = function() mean((sort(x) - sort(y))^2),
          wd_sq_from_raw = function() wd_sq(wd_sample(x), wd_sample(y)),
          old_from_raw = function() wd_sq(old$wd_sample(x), old$wd_sample(y)),
          wd_sq_prebuilt = function() wd_sq(a, b),
          native_routine = function() native_sq(a, b)
        )
      }
      report_rounds(
        sprintf(
          "3. one pair of %d-value samples%s (load average %s)", size,
          if (weighted) ", weighted" else "", load_average()
        ),
        time_rounds(
          if (is.null(previous)) contenders else
            c(contenders, list(previous_from_raw = from_previous)),
          rounds = 15, target = 0.05
        ),
        against = "transport"
      )
    }
}
}

# 4. Quantiles of a set ------------------------------------------------------
if (4 %in% sections) {
  probs <- seq(0, 1, by = 0.01)
  set_sizes <- if (quick) {
    c(1000, 4000)
  } else {
    c(1000, 2000, 4000, 8000, 16000, 32000)
  }
  quantile_times <- list()
  for (n in set_sizes) {
    obs <- observations(n, 100)
    s <- wd_data(obs, "id", "value")$value
    contenders <- list(
      wd_quantile = function() wd_quantile(s, probs),
      split_quantile = function() {
        t(vapply(split(obs$value, obs$id), stats::quantile, numeric(101),
          probs = probs, type = 1, names = FALSE
        ))
      }
    )
    if (n <= 16000) {
      same_result(wd_quantile(s, probs), old$wd_quantile(s, probs), "quantiles")
      contenders$old <- function() old$wd_quantile(s, probs)
    }
    quantile_times[[length(quantile_times) + 1]] <- time_alternated(
      contenders, rounds
    )
}
report_sizes(
  "4. wd_quantile() of a set, 101 probabilities", set_sizes,
  quantile_times, "wd_quantile", unit = "distributions"
)
per_distribution <- stats::median(
  quantile_times[[length(quantile_times)]][, "wd_quantile"]
) / set_sizes[length(set_sizes)]
cat("wd_quantile():", format_time(per_distribution), "a distribution at",
  format(set_sizes[length(set_sizes)], big.mark = ","), "distributions\n")
}
cat("\nevery result identical() to the old code's where both ran\n")
