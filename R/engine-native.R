# The package's whole boundary with its native library: every .Call, and the
# marshalling of distributions, sets and data sets into the list layout the
# routines read. Callers validate first; nothing here checks its input, so a
# routine's signature changes in this file alone.

# A set as two parallel lists: the x vectors and the cdf vectors.
set_lists <- function(s) {
  s <- unclass(s)
  # .subset2() reads the field without looking for a method of the class.
  list(x = lapply(s, .subset2, "x"), cdf = lapply(s, .subset2, "cdf"))
}

# A data set (a list of sets, one per variable) as the nested lists X and CDF.
data_lists <- function(variables) {
  lists <- lapply(variables, set_lists)
  list(X = lapply(lists, `[[`, "x"), CDF = lapply(lists, `[[`, "cdf"))
}

# The native kernels' tolerance: breakpoints closer than this act as one.
breakpoint_tol <- 1e-12

# Every routine runs inside Rcpp's random-number scope, which saves the
# generator's state on the way out and so creates .Random.seed when there
# was none. None of them draws a number: when the user had no seed, the one
# the call made is removed again, so that the user's random-number state is
# exactly as it was (a future that checks for random numbers sees none).
# `call` is the .Call itself, evaluated lazily here, so that R CMD check
# sees each registered routine by name.
keep_seed <- function(call) {
  if (!is.null(.GlobalEnv[[".Random.seed"]])) {
    return(call)
  }
  on.exit(drop_seed())
  call
}

drop_seed <- function() {
  if (exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) {
    rm(".Random.seed", envir = .GlobalEnv)
  }
}

# The distributions' fields are read with .subset2(): `$` would look for a
# method of the class first, which a single pair pays for four times.
native_sq <- function(a, b) {
  keep_seed(.Call(
    `_QUORVEL_wd_sq_c`, .subset2(a, "x"), .subset2(a, "cdf"),
    .subset2(b, "x"), .subset2(b, "cdf")
  ))
}

# native_sq() of each distribution of the list `ds` with the step function
# that the matching column of `values` (a matrix, or a list of columns)
# takes on the cells of `grid`.
native_sq_to_columns <- function(ds, values, grid) {
  column <- if (is.list(values)) .subset2 else function(v, k) v[, k]
  keep_seed(vapply(
    seq_along(ds),
    function(k) {
      .Call(
        `_QUORVEL_wd_sq_c`, .subset2(ds[[k]], "x"), .subset2(ds[[k]], "cdf"),
        column(values, k), grid
      )
    },
    numeric(1)
  ))
}

native_dot <- function(a, b) {
  keep_seed(.Call(
    `_QUORVEL_wd_dot_c`, .subset2(a, "x"), .subset2(a, "cdf"),
    .subset2(b, "x"), .subset2(b, "cdf")
  ))
}

native_quantile <- function(d, probs) {
  keep_seed(.Call(
    `_QUORVEL_wd_quantile_c`, .subset2(d, "x"), .subset2(d, "cdf"), probs
  ))
}

native_gram <- function(s1, s2) {
  l1 <- set_lists(s1)
  l2 <- set_lists(s2)
  keep_seed(.Call(`_QUORVEL_wd_gram_c`, l1$x, l1$cdf, l2$x, l2$cdf))
}

# The n x n matrix of weighted squared distances between objects.
native_distmat <- function(variables, weights) {
  lists <- data_lists(variables)
  keep_seed(.Call(`_QUORVEL_wd_distmat_c`, lists$X, lists$CDF, weights))
}

# The n x K matrix of weighted squared distances from objects to prototypes.
# Callers that measure the same objects again and again split them once and
# pass `lists`.
native_dist_to_protos <- function(variables, protos, weights,
                                  lists = data_lists(variables)) {
  proto_lists <- data_lists(protos)
  keep_seed(.Call(
    `_QUORVEL_wd_dist_to_protos_c`, lists$X, lists$CDF, proto_lists$X,
    proto_lists$CDF, weights
  ))
}

# The barycenter as a list of x and cdf; the weights are used as passed.
# Callers that combine one set with many weight vectors split it once and
# pass `lists`.
native_barycenter <- function(s, weights, lists = set_lists(s)) {
  keep_seed(.Call(`_QUORVEL_wd_barycenter_c`, lists$x, lists$cdf, weights))
}

# The weighted squared distances between objects as the values of a `dist`:
# the lower triangle of the distance matrix, column by column.
#
# The matrix is never made whole. Its columns are taken in blocks of
# `width` objects: the routine for distances to prototypes measures the
# block's objects (as prototypes) from every object after the block's
# first, and the part at and below each column's diagonal is what the
# `dist` holds of that column, one contiguous run per column. Every entry is
# the same merge with the same operands as in the whole matrix (the squared
# distance does not depend on which distribution comes first), so the values
# are bit for bit those of the lower triangle of native_distmat(); the
# pairs within a block above its diagonal, a `width / n` share of the work,
# are computed and dropped. Each block's runs are gathered through one index
# vector that sequence() makes, and the blocks are joined once at the end:
# the peak is about one n x n matrix (the runs, then their join), not the
# one and a half of a matrix and its lower triangle, and nothing is written
# twice.
native_dist_values <- function(variables, weights, width = NULL) {
  n <- length(variables[[1]])
  if (n < 2) {
    return(numeric())
  }
  if (is.null(width)) width <- dist_block_width(n)
  lists <- data_lists(variables)
  objects <- function(index) {
    list(
      X = lapply(lists$X, `[`, index), CDF = lapply(lists$CDF, `[`, index)
    )
  }
  firsts <- seq(1L, n - 1L, by = width)
  runs <- vector("list", length(firsts))
  for (b in seq_along(firsts)) {
    first <- firsts[b]
    last <- min(first + width - 1L, n - 1L)
    columns <- objects(first:last)
    rows <- objects((first + 1L):n)
    block <- keep_seed(.Call(
      `_QUORVEL_wd_dist_to_protos_c`, rows$X, rows$CDF, columns$X,
      columns$CDF, weights
    ))
    # Column k holds object first + k - 1 against objects first + 1 .. n;
    # the `dist` wants those after it, rows k .. n - first.
    height <- n - first
    k <- seq_len(last - first + 1L)
    runs[[b]] <- block[sequence(height - k + 1L, from = (k - 1L) * height + k)]
  }
  unlist(runs, use.names = FALSE)
}

# Objects per block of native_dist_values(): a twelfth of them. Each block
# costs a native call that reads every later object again (a view per
# vector, on R's thread), and drops the pairs above its diagonal, a
# width / n share of its work: at n = 3000 on 8 threads a twelfth was
# fastest, with half as wide blocks about 1.5 times slower and twice as wide
# ones 1.1 times. At least 128 objects, so that each call has pairs enough
# to share among threads; positions within a block stay in the integer
# range.
dist_block_width <- function(n) {
  width <- max(128, ceiling(n / 12))
  as.integer(min(width, floor(2^30 / n), n))
}
