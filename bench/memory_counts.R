# Peak memory of the calls whose size is set by a count rather than by the
# number of objects, in doubles per unit of that count: the factors the
# up-front checks of R/memory.R multiply by (peak_factors). Each call runs in
# a fresh R process; its peak is the resident high-water mark during the call
# (reset just before it, Linux's /proc/self/clear_refs) above the resident
# size before it, so that memory outside R's heap counts too. Two sizes per
# call give the peak per unit at each and the slope between them, the peak
# that each further unit adds: a fixed overhead of a few MiB (a package
# loaded on first use, the progress bar) weighs at the small sizes and not
# at those the checks refuse, so the factor kept is the slope, rounded up.
# wd_distmat() is measured here too, at sizes where its fixed overhead no
# longer counts.
#
# Run from the repository root, with QUORVEL installed (Linux only); the
# optional argument picks the calls whose names match it:
#   Rscript bench/memory_counts.R [pattern]
source("bench/peak_memory.R")
stopifnot(file.exists("/proc/self/clear_refs"))

cases <- list(
  list(
    name = "wd_test, per permutation", setup = "x <- 1:2; y <- 3",
    call = "wd_test(x, y, nperm = %d)", units = c(1e6, 2e6)
  ),
  list(
    name = "wd_test(frequency = TRUE), per unit of the smaller sample",
    setup = "x <- 1:2; y <- 3:4",
    call = paste(
      "wd_test(x, y, nperm = 1, weights_x = c(1, %d), weights_y = c(1, 1e8),",
      "frequency = TRUE)"
    ),
    units = c(1e7, 4e7)
  ),
  list(
    name = "wd_histogram, per sub-step",
    setup = "b <- c(0, 1, 2); w <- c(1, 1)",
    call = "wd_histogram(b, w, steps = %d)", units = c(5e6, 1e7),
    # Two bins: the sub-steps are twice `steps`.
    per = 2
  ),
  list(
    name = "as_wd_set(distributional), per step",
    setup = "d <- distributional::dist_normal()",
    call = "as_wd_set(d, steps = %d)", units = c(1e5, 4e5)
  ),
  list(
    name = "wd_data(resolution), per unit of resolution",
    setup = "df <- data.frame(id = rep(1:2, each = 5), v = c(1:5, 3:7))",
    call = "wd_data(df, id = \"id\", resolution = %d)", units = c(1e7, 4e7)
  ),
  list(
    name = "wd_distmat, per n^2 (n objects of 20 points)",
    setup = paste(
      "set.seed(1); s <- wd_set(lapply(seq_len(%d), function(i)",
      "wd_sample(rnorm(20, runif(1)))))"
    ),
    call = "wd_distmat(s)", units = c(8000, 16000), square = TRUE
  )
)


# No memory check in the child: the peaks are what is measured.
peak_bytes <- function(setup, call) {
  child_peak_bytes(c("options(QUORVEL.available_memory = NA_real_)", setup), call)
}

pattern <- commandArgs(trailingOnly = TRUE)
if (length(pattern) == 1) {
  cases <- Filter(function(case) grepl(pattern, case$name), cases)
}

rows <- do.call(rbind, lapply(cases, function(case) {
  out <- do.call(rbind, lapply(case$units, function(u) {
    square <- isTRUE(case$square)
    setup <- if (square) sprintf(case$setup, u) else case$setup
    call <- if (square) case$call else sprintf(case$call, u)
    bytes <- peak_bytes(setup, call)
    units <- if (square) u^2 else u * (if (is.null(case$per)) 1 else case$per)
    data.frame(
      call = case$name, count = u, units = units, bytes = bytes
    )
  }))
  out$slope <- c(NA, diff(out$bytes) / diff(out$units) / 8)
  out
}))
rows$peak_mib <- round(rows$bytes / 2^20, 1)
rows$doubles_per_unit <- round(rows$bytes / (8 * rows$units), 3)
rows$slope <- round(rows$slope, 3)
print(rows[c("call", "count", "peak_mib", "doubles_per_unit", "slope")],
  row.names = FALSE)
