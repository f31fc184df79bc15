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
#' Each setting takes a number, or its digits as text (as the environment
#' variables do: `"8"`); counts above 1024 are taken as 1024. A setting that
#' is not a whole number of at least 1 (`0`, `2.5`, `"eight"`, a factor) is
#' ignored, as if unset, with a warning the first time it is seen in the
#' session.
#' Whatever its source, the count never exceeds the environment variable
#' `OMP_THREAD_LIMIT` when that is set, nor 2 while `R CMD check` limits cores
#' (`_R_CHECK_LIMIT_CORES_` set and not `"false"`). These rules are written
#' once: every call of the native routines with work to share among threads
#' asks the same R function that `wd_threads()` reports from. A call never
#' starts more threads than it has chunks of work, so small inputs run on one
#' (and do not ask); should the system refuse a
#' thread (under a limit on address space or processes), the call goes on
#' with the threads it has, down to the calling thread alone.
#'
#' Results are identical, bit for bit, whatever the number of threads.
#' Computations respond to an interrupt (Ctrl-C) within a fraction of a
#' second with one thread or many.
#'
#' @param n `NULL` to leave the setting as it is, or a whole number of at
#'   least 1 to set the option `QUORVEL.threads`.
#' @param verbose If `TRUE`, a message says how many threads are in use and
#'   which setting decided it.
#' @return `wd_threads()`: the number of threads in use, an integer.
#'   `wd_threads(n)`: the number that was in use before, invisibly.
#' @export
#' @examples
#' wd_threads()
#' old <- wd_threads(1)
#' wd_threads()
#' wd_threads(old)
#' wd_threads(verbose = TRUE)
wd_threads <- function(n = NULL, verbose = FALSE) {
  check_flag(verbose, "verbose")
  decision <- thread_decision()
  if (verbose) inform_quorvel("quorvel_message_threads", describe_decision(decision))
  if (is.null(n)) {
    return(decision$count)
  }
  if (!is.numeric(n) || is.object(n) || length(n) != 1 || is.na(n) ||
    n < 1 || n != trunc(n) || is.infinite(n)) {
    stop_arg(
      "n", "must be a whole number of at least 1 or NULL; it is ",
      describe_value(n), ".",
      class = scalar_class(n, is.numeric)
    )
  }
  options(QUORVEL.threads = as.integer(min(n, max_threads)))
  invisible(decision$count)
}

# The one statement of the rules: the native routines call this function at
# the start of every call (see src/thread_count.cpp), and wd_threads()
# reports what it decides, so the two cannot drift apart.
native_thread_count <- function() thread_decision()$count

max_threads <- 1024L

# The count, the input that decided it (`source`, `value`) and any cap
# applied after (`cap`, `cap_value`). Invalid settings are ignored, with a
# warning the first time each one is seen.
thread_decision <- function() {
  option <- getOption("QUORVEL.threads")
  env <- Sys.getenv("QUORVEL_NUM_THREADS")
  n <- setting_count(option, "the option `QUORVEL.threads`")
  source <- "option"
  value <- option
  if (is.na(n)) {
    n <- setting_count(env, "the environment variable QUORVEL_NUM_THREADS")
    source <- "env"
    value <- env
  }
  if (is.na(n)) {
    cores <- usable_cores()
    n <- max(1L, cores %/% 2L)
    source <- "default"
    value <- cores
  }
  cap <- ""
  cap_value <- NA
  omp <- Sys.getenv("OMP_THREAD_LIMIT")
  omp_limit <- setting_count(omp, "the environment variable OMP_THREAD_LIMIT")
  if (!is.na(omp_limit) && omp_limit < n) {
    n <- omp_limit
    cap <- "omp"
    cap_value <- omp
  }
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check) && !check %in% c("false", "FALSE") && n > 2L) {
    n <- 2L
    cap <- "check"
    cap_value <- check
  }
  list(
    count = as.integer(n), source = source, value = value, cap = cap,
    cap_value = cap_value
  )
}

describe_decision <- function(decision) {
  count <- sprintf(
    "%d thread%s", decision$count, if (decision$count == 1) "" else "s"
  )
  from <- switch(decision$source,
    option = sprintf(
      "the option `QUORVEL.threads` (%s)", format(decision$value)
    ),
    env = sprintf(
      "the environment variable QUORVEL_NUM_THREADS (\"%s\")",
      decision$value
    ),
    default = sprintf(
      "the default, half of the %d cores this process may run on",
      decision$value
    )
  )
  capped <- switch(decision$cap,
    omp = sprintf(
      ", capped by the environment variable OMP_THREAD_LIMIT (\"%s\")",
      decision$cap_value
    ),
    check = sprintf(
      paste0(
        ", capped at 2 while R CMD check limits cores ",
        "(_R_CHECK_LIMIT_CORES_ is \"%s\")"
      ),
      decision$cap_value
    ),
    ""
  )
  paste0(count, ": from ", from, capped, ".")
}

# A setting's count: NA when unset (NULL or ""), else a whole number of at
# least 1, at most max_threads. Anything else is ignored, as unset, with a
# warning the first time it is seen in the session.
setting_count <- function(value, what) {
  if (is.null(value) || identical(value, "")) {
    return(NA_integer_)
  }
  number <- if (is.character(value)) {
    digits <- "^[[:space:]]*[+]?[0-9]+[[:space:]]*$"
    if (length(value) == 1 && grepl(digits, value)) {
      as.numeric(value)
    } else {
      NA_real_
    }
  } else if (is.numeric(value) && !is.object(value) && length(value) == 1) {
    as.double(value)
  } else {
    NA_real_
  }
  if (is.finite(number) && number >= 1 && number == floor(number)) {
    return(as.integer(min(number, max_threads)))
  }
  warn_setting_once(value, what)
  NA_integer_
}

# Settings already warned about in this session.
thread_warnings <- new.env(parent = emptyenv())

warn_setting_once <- function(value, what) {
  shown <- describe_value(value)
  key <- paste(what, shown)
  if (!is.null(thread_warnings[[key]])) {
    return(invisible())
  }
  assign(key, TRUE, envir = thread_warnings)
  warning(structure(
    class = c("quorvel_warning", "warning", "condition"),
    list(
      message = sprintf(
        "Ignoring %s: it must be a whole number of at least 1, not %s.",
        what, shown
      ),
      call = NULL
    )
  ))
}

# Cores this process may run on: its CPU affinity on Linux, else the
# machine's cores. Read once a session: every multi-threaded native call asks
# for its thread count, and reading the affinity costs more than a small
# call's work.
usable_cores <- function() {
  if (is.null(thread_cache$cores)) thread_cache$cores <- read_usable_cores()
  thread_cache$cores
}

thread_cache <- new.env(parent = emptyenv())

read_usable_cores <- function() {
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

# The most processes parallel::mclapply() may start at once: while R CMD
# check limits cores (`_R_CHECK_LIMIT_CORES_` set and not "false", in any
# case, as parallel reads it) it refuses more than 2.
fork_limit <- function() {
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (nzchar(check) && check != "false") 2L else .Machine$integer.max
}
