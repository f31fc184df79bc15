#' @rdname as_wd_set
#' @export
as_distributional <- function(x) {
  if (!requireNamespace("distributional", quietly = TRUE)) {
    stop_quorvel(
      "as_distributional() needs the distributional package; install it first."
    )
  }
  s <- check_set(x, "x")
  if (length(s) == 0) {
    # c() of nothing is NULL; the empty vector of the class is a slice.
    return(distributional::dist_degenerate(numeric()))
  }
  out <- lapply(unclass(s), distributional_of)
  do.call(c, stats::setNames(out, names(s)))
}

# One distribution as a dist_sample when its masses are multiples of 1/n,
# else as a mixture of point masses.
distributional_of <- function(d) {
  if (length(d$x) == 1 && is.na(count_field(d, "nobs"))) {
    return(distributional::dist_degenerate(d$x))
  }
  counts <- whole_counts(d)
  if (!is.null(counts)) {
    return(distributional::dist_sample(list(rep.int(d$x, counts))))
  }
  mass <- point_masses(d)
  keep <- mass > 0
  if (sum(keep) == 1) {
    return(distributional::dist_degenerate(d$x[keep]))
  }
  points <- lapply(d$x[keep], distributional::dist_degenerate)
  do.call(distributional::dist_mixture, c(points, list(weights = mass[keep])))
}

# The counts of a sample of n whose distribution is `d`, when wd_sample()
# of that sample gives `d` again exactly; else NULL. The n tried is the
# recorded count, or else the one the smallest mass suggests.
whole_counts <- function(d) {
  mass <- point_masses(d)
  n <- count_field(d, "nobs")
  if (is.na(n)) n <- round(1 / min(mass[mass > 0]))
  if (!is.finite(n) || n < 1 || n > 1e7) {
    return(NULL)
  }
  counts <- round(mass * n)
  if (any(counts < 0) || sum(counts) != n) {
    return(NULL)
  }
  cdf <- cumsum(counts) / n
  cdf[length(cdf)] <- 1
  if (!identical(cdf, d$cdf) || any(counts == 0)) {
    return(NULL)
  }
  counts
}
