# Interrupts, measured: with one thread and with several, a real SIGINT sent
# to a long native call, and R's memory before and after thousands of
# interrupted calls.
#
#   Rscript bench/interrupts.R latency <threads>   (run by bench/interrupts.sh)
#   Rscript bench/interrupts.R memory <calls>
#
# "memory" raises the interrupt in-process (the signal is sent to R itself
# just before each call, so it is pending while the routine computes) for
# each of the four long routines in turn, on 1 and on 4 threads, and prints
# R's cells and vector heap in use after a warm-up and at the end.
library(QUORVEL)
args <- commandArgs(TRUE)
native <- function(name) get(paste0("_QUORVEL_", name), asNamespace("QUORVEL"))
set.seed(1)
n <- 3000
L <- 100
xs <- replicate(n, sort(rnorm(L)), simplify = FALSE)
cdfs <- lapply(replicate(n, cumsum(runif(L)), simplify = FALSE), function(c) {
  c / c[L]
})

if (args[1] == "latency") {
  options(QUORVEL.threads = as.integer(args[2]))
  ready <- args[3]
  for (k in 1:5) {
    writeLines("computing", ready)
    outcome <- tryCatch(
      {
        .Call(native("wd_distmat_c"), list(xs), list(cdfs), 1)
        "finished"
      },
      interrupt = function(e) sprintf("%.6f", as.numeric(Sys.time()))
    )
    unlink(ready)
    cat(outcome, "\n")
    Sys.sleep(0.3)
  }
} else {
  calls <- as.integer(args[2])
  routines <- list(
    function() .Call(native("wd_distmat_c"), list(xs), list(cdfs), 1),
    function() {
      .Call(
        native("wd_dist_to_protos_c"), list(xs), list(cdfs), list(xs),
        list(cdfs), 1
      )
    },
    function() .Call(native("wd_gram_c"), xs, cdfs, xs, cdfs),
    function() {
      .Call(native("wd_barycenter_c"), rep(xs, 4), rep(cdfs, 4), rep(1, 4 * n))
    }
  )
  interrupted <- 0
  run <- function(k) {
    options(QUORVEL.threads = if (k %% 2 == 0) 1L else 4L)
    f <- routines[[(k %/% 2) %% 4 + 1]]
    tryCatch(
      {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        f()
      },
      interrupt = function(e) interrupted <<- interrupted + 1
    )
  }
  in_use <- function() {
    gc()
    g <- gc()
    c(cells = g[1, "used"], vector_heap = g[2, "used"])
  }
  for (k in 1:40) run(k)
  interrupted <- 0
  before <- in_use()
  elapsed <- system.time(for (k in seq_len(calls)) run(k))[["elapsed"]]
  after <- in_use()
  cat(sprintf(
    "%d calls, %d interrupted, %.0f ms per call\n", calls, interrupted,
    1000 * elapsed / calls
  ))
  print(rbind(before = before, after = after, growth = after - before))
}
