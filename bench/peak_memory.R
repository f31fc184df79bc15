# Shared by the benchmark scripts.

# Peak memory (MB) an expression allocates beyond what was in use.
peak_mb <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  force(expr)
  sum(gc()[, 6]) - before
}
