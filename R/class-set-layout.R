# The flat layout of a set: its distributions laid end to end, as the
# vectorised checks, summaries and packed copies for workers read them.
# Each pass over a set's points starts here, so that there is one way of
# laying a set out.

# `items`: a set or a plain list of distributions. `sizes` counts each
# one's points; `ends` is the index of each one's last value, as doubles so
# that sets of more than 2^31 values count.
flat_layout <- function(items) {
  items <- unclass(items)
  xs <- lapply(items, .subset2, "x")
  sizes <- lengths(xs, use.names = FALSE)
  list(
    x = unlist(xs, use.names = FALSE),
    cdf = unlist(lapply(items, .subset2, "cdf"), use.names = FALSE),
    sizes = sizes,
    ends = cumsum(as.double(sizes))
  )
}
