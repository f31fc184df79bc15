# The clustering and the distance matrix under a parallel future plan
# against no plan, in the same run: 300 objects of 50 to 150 points, two
# variables; wd_kmeans(k = 4, nstart = 5), wd_cmeans(k = 3) and
# wd_distmat(), medians of 5 shuffled rounds. Under a plan, small work stays
# in this session, so the times should match.
# Run from the repository root: Rscript bench/cluster_plan.R [workers]
suppressMessages(library(QUORVEL))
stopifnot(requireNamespace("future.apply"))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
workers <- if (length(args) >= 1) args[1] else 4
set.seed(1)
obs <- do.call(rbind, lapply(seq_len(300), function(i) {
  size <- sample(50:150, 1)
  data.frame(id = i, a = rnorm(size, i %% 4), b = rexp(size, 1 + i %% 3))
}))
d <- suppressMessages(wd_data(obs, "id"))
calls <- list(
  kmeans = function() wd_kmeans(d, 4, nstart = 5),
  cmeans = function() suppressWarnings(wd_cmeans(d, 3)),
  distmat = function() wd_distmat(d)
)
time_once <- function(f) {
  set.seed(2)
  system.time(value <- f())[["elapsed"]]
}
plans <- list(
  none = function() future::plan(future::sequential),
  multisession = function() future::plan(future::multisession, workers = workers)
)
rounds <- 5
times <- array(NA_real_, c(rounds, length(calls), length(plans)),
  dimnames = list(NULL, names(calls), names(plans))
)
results <- list()
for (r in seq_len(rounds)) {
  for (p in sample(names(plans))) {
    plans[[p]]()
    invisible(future::value(future::future(NULL)))
    for (name in sample(names(calls))) {
      times[r, name, p] <- time_once(calls[[name]])
      set.seed(2)
      results[[p]][[name]] <- calls[[name]]()
    }
  }
}
future::plan(future::sequential)
stopifnot(identical(
  results$none[names(calls)], results$multisession[names(calls)]
))
medians <- apply(times, c(2, 3), stats::median)
ranges <- apply(times, c(2, 3), function(x) paste(sprintf("%.3f", range(x)), collapse = "-"))
cat(sprintf("%d workers; results identical under both plans\n", workers))
print(data.frame(
  call = names(calls), none_s = medians[, "none"],
  none_range = ranges[, "none"],
  plan_s = medians[, "multisession"], plan_range = ranges[, "multisession"],
  plan_over_none = medians[, "multisession"] / medians[, "none"]
), row.names = FALSE, digits = 3)
