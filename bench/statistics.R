# Time and memory of the statistics on a real data set (104 destinations of
# nycflights13, three delay and time variables), and how far a PCA on a grid
# of 100 quantiles, as grid-based methods compute it, is from the exact one.
# Run from the repository root: Rscript bench/statistics.R
library(QUORVEL)
stopifnot(requireNamespace("bench"), requireNamespace("nycflights13"))

flights <- as.data.frame(nycflights13::flights)
# LGA has a single flight, with no recorded delays.
flights <- flights[flights$dest != "LGA", ]
dests <- wd_data(
  flights,
  id = "dest", vars = c("dep_delay", "arr_delay", "air_time"), na.rm = TRUE
)
cat(
  nrow(dests), "objects,",
  sum(vapply(unclass(dests$dep_delay), function(d) length(d$x), 1L)),
  "support points of dep_delay\n"
)
timings <- bench::mark(
  distmat = wd_distmat(dests, "standardize", squared = TRUE),
  var = wd_var(dests, "standardize"),
  decompose = wd_decompose(dests, weights = "standardize"),
  cov = wd_cov(dests),
  pca = wd_pca(dests, "standardize"),
  iterations = 5, check = FALSE
)
print(timings[, c("expression", "median", "mem_alloc")])

pca <- wd_pca(dests, "standardize")
probs <- (seq_len(100) - 0.5) / 100
gridded <- do.call(cbind, lapply(names(pca$weights), function(v) {
  sqrt(pca$weights[[v]] / 100) * wd_quantile(dests[[v]], probs)
}))
grid_values <- prcomp(gridded)$sdev^2 * (nrow(dests) - 1) / nrow(dests)
print(rbind(
  exact = pca$share[1:4], grid_of_100 = grid_values[1:4] / sum(grid_values)
))
cat(
  "total inertia: exact", pca$total, "; on the grid", sum(grid_values), "\n"
)
