# Shared by the benchmark scripts.

# Peak memory (MB) an expression allocates beyond what was in use.
peak_mb <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  force(expr)
  sum(gc()[, 6]) - before
}

# Peak bytes a call allocates beyond what was resident, measured in a fresh
# R process (the kernel's high-water mark, reset just before the call), so
# that neither this session's heap nor a garbage collection hides it.
# `setup` and `call` are R code as text; the call's value is kept alive.
child_peak_bytes <- function(setup, call) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressMessages(library(QUORVEL))",
    setup,
    "kib <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'),",
    "    value = TRUE)",
    "  1024 * as.numeric(gsub('[^0-9]', '', line))",
    "}",
    "invisible(gc())",
    "before <- kib('VmRSS')",
    "writeLines('5', '/proc/self/clear_refs')",
    paste("value <-", call),
    "cat(kib('VmHWM') - before)"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(out[length(out)])
}
