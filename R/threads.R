#' Number of threads of the native routines
#'
#' `wd_threads()` returns the number of threads that [wd_distmat()],
#' [wd_dist_to_protos()], [wd_gram()], [wd_barycenter()] and the functions
#' built on them use; `wd_threads(n)` sets it for the session.
#'
#' Each call of those functions decides its thread count when it starts,
#' from, in this order:
#' 1. the option `QUORVEL.threads` (set by `wd_threads(n)`);
#' 2. the environment variable `QUORVEL_NUM_THREADS`;
#' 3. the default: half the cores that the R process may run on, at least 1.
#'
#' A value that is not a whole number of at least 1 counts as unset. Whatever
#' its source, the count never exceeds the environment variable
#' `OMP_THREAD_LIMIT` when that is set, nor 2 while `R CMD check` limits cores
#' (`_R_CHECK_LIMIT_CORES_` set and not `"false"`). A call never starts more
#' threads than it has chunks of work, so small inputs run on one.
#'
#' Results are identical, bit for bit, whatever the number of threads.
#' Computations respond to an interrupt (Ctrl-C) within a fraction of a
#' second with one thread or many.
#'
#' @param n `NULL` to leave the setting as it is, or a whole number of at
#'   least 1 to set the option `QUORVEL.threads`.
#' @return `wd_threads()`: the number of threads in use, an integer.
#'   `wd_threads(n)`: the number that was in use before, invisibly.
#' @export
#' @examples
#' wd_threads()
#' old <- wd_threads(1)
#' wd_threads()
#' wd_threads(old)
wd_threads <- function(n = NULL) {
  in_use <- thread_count()
  if (is.null(n)) {
    return(in_use)
  }
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 1 ||
    n != trunc(n) || is.infinite(n)) {
    stop_arg(
      "n", "must be a whole number of at least 1 or NULL; it is ",
      describe_thread_count(n), "."
    )
  }
  options(QUORVEL.threads = as.integer(min(n, max_threads)))
  invisible(in_use)
}

describe_thread_count <- function(n) {
  if (is.numeric(n) && length(n) == 1) {
    return(format(n))
  }
  if (is.numeric(n)) {
    return(sprintf("a numeric vector of length %d", length(n)))
  }
  describe_type(n)
}

# The count the native routines decide on at the start of a call, worked out
# by the same rules so that wd_threads() reports what they will use.
thread_count <- function() {
  n <- option_count(getOption("QUORVEL.threads"))
  if (n == 0) n <- text_count(Sys.getenv("QUORVEL_NUM_THREADS"))
  if (n == 0) n <- max(1, usable_cores() %/% 2)
  omp_limit <- text_count(Sys.getenv("OMP_THREAD_LIMIT"))
  if (omp_limit > 0) n <- min(n, omp_limit)
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check) && !check %in% c("false", "FALSE")) n <- min(n, 2)
  as.integer(n)
}

max_threads <- 1024

# A whole number of at least 1 from an option's value, or 0.
option_count <- function(value) {
  ok <- (is.integer(value) || is.double(value)) && length(value) == 1 &&
    !is.na(value) && value >= 1 && value == floor(value)
  if (ok) min(value, max_threads) else 0
}

# A whole number of at least 1 from an environment variable, or 0.
text_count <- function(text) {
  if (!grepl("^[[:space:]]*[+-]?[0-9]+$", text)) {
    return(0)
  }
  value <- as.numeric(text)
  # Past the range of a C long the native parser gives up as well.
  if (value < 1 || value > 9.2e18) 0 else min(value, max_threads)
}

# Cores this process may run on: its CPU affinity on Linux, else the
# machine's cores.
usable_cores <- function() {
  status <- "/proc/self/status"
  if (file.exists(status)) {
    line <- grep("^Cpus_allowed_list:", readLines(status), value = TRUE)
    if (length(line) == 1) {
      n <- count_cpu_list(sub("^Cpus_allowed_list:[[:space:]]*", "", line))
      if (n > 0) {
        return(n)
      }
    }
  }
  n <- parallel::detectCores()
  if (is.na(n) || n < 1) 1 else n
}

# The number of CPUs in a list such as "0-3,8,10-11".
count_cpu_list <- function(text) {
  pieces <- strsplit(strsplit(text, ",", fixed = TRUE)[[1]], "-", fixed = TRUE)
  sizes <- vapply(pieces, function(p) {
    bounds <- suppressWarnings(as.integer(p))
    if (anyNA(bounds) || !length(bounds) %in% 1:2) {
      return(NA_integer_)
    }
    as.integer(bounds[length(bounds)] - bounds[1] + 1L)
  }, integer(1))
  if (anyNA(sizes)) 0 else sum(sizes)
}
