# The package's whole boundary with its native library: every .Call, and the
# marshalling of distributions, sets and data sets into the list layout the
# routines read. Callers validate first; nothing here checks its input, so a
# routine's signature changes in this file alone.

# A set as two parallel lists: the x vectors and the cdf vectors.
set_lists <- function(s) {
  s <- unclass(s)
  list(x = lapply(s, `[[`, "x"), cdf = lapply(s, `[[`, "cdf"))
}

# A data set (a list of sets, one per variable) as the nested lists X and CDF.
data_lists <- function(variables) {
  lists <- lapply(variables, set_lists)
  list(X = lapply(lists, `[[`, "x"), CDF = lapply(lists, `[[`, "cdf"))
}

# Every routine runs inside Rcpp's random-number scope, which saves the
# generator's state on the way out and so creates .Random.seed when there
# was none. None of them draws a number: when the user had no seed, the one
# the call made is removed again, so that the user's random-number state is
# exactly as it was (a future that checks for random numbers sees none).
call_native <- function(routine, ...) {
  if (!is.null(.GlobalEnv[[".Random.seed"]])) {
    return(.Call(routine, ...))
  }
  on.exit(drop_seed())
  .Call(routine, ...)
}

drop_seed <- function() {
  if (exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) {
    rm(".Random.seed", envir = .GlobalEnv)
  }
}

# The distributions' fields are read with .subset2(): `$` would look for a
# method of the class first, which a single pair pays for four times.
native_sq <- function(a, b) {
  call_native(
    `_QUORVEL_wd_sq_c`, .subset2(a, "x"), .subset2(a, "cdf"),
    .subset2(b, "x"), .subset2(b, "cdf")
  )
}

native_dot <- function(a, b) {
  call_native(
    `_QUORVEL_wd_dot_c`, .subset2(a, "x"), .subset2(a, "cdf"),
    .subset2(b, "x"), .subset2(b, "cdf")
  )
}

native_quantile <- function(d, probs) {
  call_native(
    `_QUORVEL_wd_quantile_c`, .subset2(d, "x"), .subset2(d, "cdf"), probs
  )
}

native_gram <- function(s1, s2) {
  l1 <- set_lists(s1)
  l2 <- set_lists(s2)
  call_native(`_QUORVEL_wd_gram_c`, l1$x, l1$cdf, l2$x, l2$cdf)
}

# The n x n matrix of weighted squared distances between objects.
native_distmat <- function(variables, weights) {
  lists <- data_lists(variables)
  call_native(`_QUORVEL_wd_distmat_c`, lists$X, lists$CDF, weights)
}

# The n x K matrix of weighted squared distances from objects to prototypes.
native_dist_to_protos <- function(variables, protos, weights) {
  lists <- data_lists(variables)
  proto_lists <- data_lists(protos)
  call_native(
    `_QUORVEL_wd_dist_to_protos_c`, lists$X, lists$CDF, proto_lists$X,
    proto_lists$CDF, weights
  )
}

# The barycenter as a list of x and cdf; the weights are used as passed.
native_barycenter <- function(s, weights) {
  lists <- set_lists(s)
  call_native(`_QUORVEL_wd_barycenter_c`, lists$x, lists$cdf, weights)
}

# The lower triangle of a symmetric n x n matrix, column by column as a
# `dist` holds it, square roots unless `squared`.
#
# The copy goes in blocks of whole columns of about `block` entries, each
# gathered through one index vector that sequence() makes: a few hundred
# vectorised steps instead of a loop over n columns, and garbage of well
# under a MiB at a time, which R's collector reclaims on its own schedule
# while the matrix and the result stay the only large objects alive.
lower_triangle <- function(m, squared, block = 2^15,
                           max_int = .Machine$integer.max) {
  n <- nrow(m)
  out <- numeric(as.double(n) * (n - 1) / 2)
  if (n < 2) {
    return(out)
  }
  lens <- (n - 1):1
  # Position in `out` of the last entry of each column.
  ends <- cumsum(as.double(lens))
  last_cols <- findInterval(block * seq_len(floor(ends[n - 1] / block)), ends)
  last_cols <- unique(c(last_cols[last_cols > 0], n - 1))
  # Past the integer range, positions are offsets from the block's first
  # column (which always fit) plus that column's start as a double.
  small <- as.double(n) * n <= max_int
  from <- 1L
  for (to in last_cols) {
    cols <- from:to
    first_col <- if (small) 1L else from
    index <- sequence(lens[cols], from = (cols - first_col) * n + cols + 1L)
    if (!small) index <- index + (from - 1) * as.double(n)
    values <- m[index]
    range <- (ends[to] - sum(lens[cols]) + 1):ends[to]
    out[range] <- if (squared) values else sqrt(values)
    from <- to + 1L
  }
  out
}
