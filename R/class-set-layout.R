# The flat layout of a set: its distributions laid end to end, as the
# vectorised checks, summaries, long tables and packed copies for workers
# read them. Each pass over a set's points starts here, so that there is one
# way of laying a set out.

# `items`: a set or a plain list of distributions. `sizes` counts each
# one's points; `ends` is the index of each one's last value, as doubles so
# that sets of more than 2^31 values count. `pieces` are the distributions'
# own vectors, for checks that look at each one (their type) before trusting
# the layout. With `cdf = FALSE` only the values are laid out, for passes
# that read nothing else (the range of a set), so that no copy of the
# cumulative probabilities is made.
flat_layout <- function(items, cdf = TRUE) {
  lay_end_to_end(flat_pieces(items, cdf))
}

# The same from the distributions' vectors already taken apart (a list of
# the `x` vectors and one of the `cdf` vectors, or NULL), as the native
# boundary holds them.
lay_end_to_end <- function(pieces) {
  sizes <- lengths(pieces$x, use.names = FALSE)
  list(
    x = unlist(pieces$x, use.names = FALSE),
    cdf = if (!is.null(pieces$cdf)) unlist(pieces$cdf, use.names = FALSE),
    sizes = sizes,
    ends = cumsum(as.double(sizes)),
    pieces = pieces
  )
}

flat_pieces <- function(items, cdf = TRUE) {
  items <- unclass(items)
  list(
    x = lapply(items, .subset2, "x"),
    cdf = if (cdf) lapply(items, .subset2, "cdf")
  )
}

# The index of each distribution's first value in the layout.
flat_starts <- function(layout) layout$ends - layout$sizes + 1
