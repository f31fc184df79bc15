# Plain-R step-function arithmetic, independent of the native library: a
# quantile function is read in the middle of every step of a common grid.

# The union of the cumulative probabilities of some distributions.
union_grid <- function(ds) sort(unique(unlist(lapply(ds, `[[`, "cdf"))))

# Values of a quantile function in the middle of every step of `grid`.
step_values <- function(d, grid) {
  middle <- (c(0, grid[-length(grid)]) + grid) / 2
  d$x[findInterval(middle, d$cdf, left.open = TRUE) + 1]
}

# The integral over (0, 1) of the product of two step functions on `grid`.
grid_dot <- function(f, g, grid) sum(diff(c(0, grid)) * f * g)

plain_mean <- function(d) sum(diff(c(0, d$cdf)) * d$x)

plain_sd <- function(d) {
  sqrt(sum(diff(c(0, d$cdf)) * (d$x - plain_mean(d))^2))
}

# n objects with two variables on very different scales, sampled with ties
# and uneven weights.
random_objects <- function(n, seed) {
  set.seed(seed)
  sample_of <- function(scale, shift) {
    m <- sample(1:12, 1)
    wd_sample(
      round(shift + scale * stats::rexp(m) * stats::rnorm(1, 1, .3), 1),
      weights = stats::runif(m, .2, 1)
    )
  }
  ids <- sprintf("o%02d", seq_len(n))
  out <- data.frame(id = ids, row.names = ids)
  out$depth <- wd_set(stats::setNames(
    lapply(seq_len(n), function(i) sample_of(100, 300 + 20 * i)), ids
  ))
  out$mag <- wd_set(stats::setNames(
    lapply(seq_len(n), function(i) sample_of(.5, 4)), ids
  ))
  out
}
