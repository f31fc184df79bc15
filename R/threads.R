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
  in_use <- native_threads()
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
  options(QUORVEL.threads = as.integer(min(n, 1024)))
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
