# The L2 projection of a quantile function Q onto K equal-mass steps: step j
# takes the value K times the integral of Q over ((j - 1) / K, j / K], and
# the squared 2-Wasserstein distance from the steps to Q is the sum over the
# steps of the integral of (Q - value)^2. Both integrals are computed by
# tanh-sinh quadrature on each step, which converges fast for the smooth
# interiors and copes with the singular ends of unbounded supports (Q tends
# to infinity at 0 or 1 but is square-integrable when the variance is
# finite). Nodes so close to 0 or 1 that they round onto them are left out;
# the mass they stand for is below 1e-20 of a step.

tanh_sinh_nodes <- local({
  h <- 1 / 6
  u <- seq(-3.3, 3.3, by = h)
  s <- pi / 2 * sinh(u)
  list(
    # Positions in (0, 1), each computed from the nearer end so that nodes
    # near 1 keep their precision.
    left = 1 / (1 + exp(-2 * s)),
    right = 1 / (1 + exp(2 * s)),
    weight = h * pi / 2 * cosh(u) / (2 * cosh(s)^2)
  )
})

# The projection of one distribution, given as an object and a function
# giving its quantiles at a vector of probabilities.
projected_distribution <- function(single, steps, what, quantile_of) {
  check_finite_variance(single, what)
  nodes <- tanh_sinh_nodes
  k <- steps
  step <- rep(seq_len(k), each = length(nodes$weight))
  from <- (step - 1) / k
  to <- step / k
  near_left <- rep(nodes$left <= 0.5, k)
  t <- ifelse(
    near_left, from + nodes$left / k, to - nodes$right / k
  )
  w <- rep(nodes$weight, k) / k
  inside <- t > 0 & t < 1
  q <- rep(NA_real_, length(t))
  q[inside] <- quantile_of(single, t[inside])
  used <- inside & is.finite(q)
  if (anyNA(q[inside])) {
    stop_arg(what, "gives missing quantiles, so it cannot be projected.")
  }
  mass <- rowsum(w[used], step[used], reorder = TRUE)[, 1]
  value <- rowsum(w[used] * q[used], step[used], reorder = TRUE)[, 1] / mass
  if (length(value) != k) {
    stop_arg(what, "has steps without finite quantiles.")
  }
  # Rounding may leave a step a hair below the one before on a flat stretch
  # of Q (a discrete family); the order of the support must hold.
  value <- cummax(value)
  spread <- (q[used] - value[step[used]])^2
  d <- new_wd_distribution(value, seq_len(k) / k)
  d$bound <- sum(w[used] * spread)
  d
}

# W2 needs a finite second moment; a family that says it has none (NA or
# infinite variance) is refused rather than given a meaningless projection.
check_finite_variance <- function(single, what) {
  v <- tryCatch(
    suppressWarnings(as.double(unlist(variance_of(single)))),
    error = function(e) 0
  )
  if (length(v) == 1 && !is.finite(v)) {
    stop_arg(
      what, "has no finite variance, so it has no 2-Wasserstein distance."
    )
  }
}

variance_of <- function(single) {
  if (inherits(single, "dist_default")) {
    distributional::variance(single)
  } else {
    distributions3::variance(single)
  }
}
