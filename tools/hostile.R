# Hands random hostile R values to every registered native routine, under
# warn = 0, warn = 2 and tryCatch(warning = ), for as many calls as asked,
# and reports what happened: calls per routine and route, how each call
# ended, every call that ended in a way it must not (an unexpected error or
# warning, a result of the wrong shape) and the growth of R's memory after
# warm-up, measured after every chunk of calls. Exits with status 1 on any
# problem or on growth. The values and the harness are those of the test
# suite's short run (tests/testthat/helper-native-hostile.R).
#
# From the root of the repository (QUORVEL is built into a scratch library):
#   Rscript tools/hostile.R [calls = 200000] [seed = 1]
args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) >= 1) as.integer(args[[1]]) else 200000L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
stopifnot(!is.na(calls), calls > 0, !is.na(seed))

source(file.path("tools", "setup.R"))
lib <- tempfile("quorvel-lib-")
dir.create(lib)
ensure_packages(c("Rcpp", "rlang"), lib = lib)
log <- file.path(lib, "install.log")
status <- system2(
  file.path(R.home("bin"), "R"),
  c(
    "CMD", "INSTALL", "--no-multiarch", shQuote(paste0("--library=", lib)),
    "."
  ),
  stdout = log, stderr = log
)
if (status != 0) {
  writeLines(readLines(log))
  stop("R CMD INSTALL failed", call. = FALSE)
}
library(QUORVEL, lib.loc = lib)
source(file.path("tests", "testthat", "helper-native.R"))
source(file.path("tests", "testthat", "helper-native-hostile.R"))

# R compiles a function to byte code once it has run twice, and a rarely
# drawn kind of value reaches some functions late: the code compiled then
# would count as growth.
invisible(compiler::enableJIT(0))
set.seed(seed)
chunk <- 5000L
started <- Sys.time()
warm <- run_hostile(min(5000L, calls), warm_up = 0)
# Everything the loop keeps exists before the baseline, so that only what
# the calls leave behind counts as growth.
run <- warm
counts <- c(run$routines, run$routes, run$outcomes)
tally <- 0L * counts
problems <- warm$problems
checkpoints <- vector("list", ceiling(calls / chunk))
growth <- c(cells = 0, vector_heap = 0)
done <- 0L
n <- 0L
baseline <- memory_in_use()
while (done < calls) {
  n <- min(chunk, calls - done)
  run <- run_hostile(n, warm_up = 0)
  done <- done + n
  counts <- c(run$routines, run$routes, run$outcomes)
  tally <- tally + counts
  problems <- c(problems, run$problems)
  growth <- memory_in_use() - baseline
  checkpoints[[ceiling(done / chunk)]] <- c(calls = done, growth)
  message(sprintf(
    "%8d calls  growth: %6.0f cells, %8.0f units of vector heap",
    done, growth[["cells"]], growth[["vector_heap"]]
  ))
}
elapsed <- as.numeric(Sys.time() - started, units = "secs")

section <- function(title, counts) {
  cat("\n", title, "\n", sep = "")
  print(data.frame(count = as.vector(counts), row.names = names(counts)))
}
cat(sprintf(
  "\n%d hostile calls after %d warm-up calls, seed %d, %.0f s\n",
  calls, warm$calls, seed, elapsed
))
section("Calls per routine", tally[names(warm$routines)])
section("Calls per route", tally[names(warm$routes)])
section("How the calls ended", tally[names(warm$outcomes)])
cat("\nGrowth of R's memory after warm-up (cells; vector heap in 8 bytes)\n")
print(as.data.frame(do.call(rbind, checkpoints)), row.names = FALSE)
# A view left protected keeps at least a cell and its vector, and hundreds
# of calls in every thousand fail after views were made: a leak grows with
# the calls, R's own caches do not.
leaking <- growth[["cells"]] > 2000 || growth[["vector_heap"]] > 1e5
if (length(problems) > 0) {
  cat("\nProblems (first ", length(problems), ")\n", sep = "")
  for (p in problems) cat(p$routine, p$route, p$problem, "\n")
}
if (length(problems) > 0 || leaking) {
  cat("\nFAILED\n")
  quit(status = 1)
}
cat("\nno crash, no unexpected condition, no growth\n")
