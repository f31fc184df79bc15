# Weighted isotonic regression by pool-adjacent-violators: the
# non-decreasing vector nearest to `y` in the weighted least-squares sense.
# For a step function on a grid, with the step widths as weights, this is the
# L2(0, 1) projection onto non-decreasing step functions, i.e. back onto the
# quantile functions. Zero weights are pooled with their neighbours.
isotonic_fit <- function(y, w) {
  n <- length(y)
  if (n == 0) {
    return(numeric())
  }
  level <- numeric(n)
  mass <- numeric(n)
  count <- integer(n)
  top <- 0L
  for (i in seq_len(n)) {
    top <- top + 1L
    level[top] <- y[i]
    mass[top] <- w[i]
    count[top] <- 1L
    # Pool while the newest block falls below the one before it.
    while (top > 1L && level[top - 1L] > level[top]) {
      total <- mass[top - 1L] + mass[top]
      level[top - 1L] <- if (total > 0) {
        (mass[top - 1L] * level[top - 1L] + mass[top] * level[top]) / total
      } else {
        (level[top - 1L] + level[top]) / 2
      }
      mass[top - 1L] <- total
      count[top - 1L] <- count[top - 1L] + count[top]
      top <- top - 1L
    }
  }
  rep(level[seq_len(top)], count[seq_len(top)])
}
