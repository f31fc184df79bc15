# Printing a data set of 20,000 objects: the first rows (what print() shows)
# against formatting every row as a plain data frame, and formatting a whole
# set at once against formatting it one distribution at a time (as printing
# did before). Prints medians and their ratios.
#
# Run from the repository root, with QUORVEL installed:
#   Rscript bench/print.R
library(QUORVEL)
set.seed(1)
obs <- data.frame(id = rep(seq_len(20000), each = 5), v = rnorm(1e5))
data <- wd_data(obs, "id", "v")
ns <- asNamespace("QUORVEL")
one_at_a_time <- function(s) {
  vapply(unclass(s), function(d) ns$describe_distributions(list(d)), "")
}
sink_print <- function(x) utils::capture.output(print(x))

median_time <- function(f, times = 3) {
  stats::median(vapply(
    seq_len(times), function(i) system.time(f())[["elapsed"]], numeric(1)
  ))
}
medians <- c(
  print_head = median_time(function() sink_print(data)),
  print_every_row = median_time(
    function() sink_print(structure(data, class = "data.frame"))
  ),
  format_set = median_time(function() format(data$v)),
  format_each = median_time(function() one_at_a_time(data$v))
)
print(round(medians, 3))
cat(sprintf(
  "every row / first rows: %.0f x; one at a time / whole set: %.1f x\n",
  medians[["print_every_row"]] / medians[["print_head"]],
  medians[["format_each"]] / medians[["format_set"]]
))
