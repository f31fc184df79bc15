# Sharing the leave-one-out criteria of a local fit's candidate kernels and
# bandwidths among processes, on the package's thread count.
#
# Each candidate is independent of the others and draws no random number, so
# the candidates are dealt among forked R processes (parallel::mclapply()),
# as many as wd_threads() says, each computing its candidates with exactly
# the code and the operands of the sequential loop: the criteria are the
# same doubles for any thread count. The forks share the fitted engine with
# the session (copy on write) and send back one number per candidate. They
# run only R and the package's native routines, which keep their own threads
# away from R. Each child runs the native routines on one thread, so that the
# forks do not multiply the threads asked for. No random number is drawn in
# them, and the children start from the session's generator state untouched
# (`mc.set.seed = FALSE`) and change nothing in it. Where forking is not
# available (Windows), or the work is too small to pay for starting the
# processes, the loop stays in the session.

# The loop's estimated time on one thread, below which starting the forks
# (some milliseconds each, and each child compiles nothing but copies the
# pages it writes) costs more than they save: a candidate costs, per object,
# about 50 microseconds of R for its local design and its QR decomposition
# plus about 10 nanoseconds per object and per cell of the union grid
# (measured at 50 to 400 objects).
cv_fork_min_seconds <- 0.2

cv_seconds <- function(n, cells, tasks) {
  tasks * n * (50e-6 + 10e-9 * (n + cells))
}

cv_workers <- function(threads, tasks, seconds, min_seconds) {
  if (.Platform$OS.type == "windows" || seconds < min_seconds) {
    return(1L)
  }
  as.integer(max(1L, min(threads, tasks)))
}

# lapply() of `f` over `xs` in `workers` forked processes, the items dealt in
# turn (so that cheap and dear candidates mix in every process). An error in
# a child is raised again here with its message.
forked_map <- function(xs, f, workers) {
  workers <- min(workers, fork_limit())
  # mclapply() warns of a child's error as well; the error itself is raised
  # below, so its warning is muffled.
  out <- withCallingHandlers(
    parallel::mclapply(
      xs, function(x) {
        options(QUORVEL.threads = 1L)
        f(x)
      },
      mc.cores = workers, mc.preschedule = TRUE, mc.set.seed = FALSE
    ),
    warning = function(w) {
      if (grepl("error in user code", conditionMessage(w), fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }
  )
  failed <- vapply(out, function(o) inherits(o, "try-error") || is.null(o),
    logical(1))
  if (any(failed)) {
    first <- out[[which(failed)[1]]]
    message <- if (inherits(first, "try-error")) {
      conditionMessage(attr(first, "condition"))
    } else {
      "a worker process ended without a result"
    }
    stop_quorvel(paste0(
      "Cross-validation failed in a worker process: ", message
    ))
  }
  out
}
