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

native_sq <- function(a, b) {
  .Call(`_QUORVEL_wd_sq_c`, a$x, a$cdf, b$x, b$cdf)
}

native_dot <- function(a, b) {
  .Call(`_QUORVEL_wd_dot_c`, a$x, a$cdf, b$x, b$cdf)
}

native_quantile <- function(d, probs) {
  .Call(`_QUORVEL_wd_quantile_c`, d$x, d$cdf, probs)
}

native_gram <- function(s1, s2) {
  l1 <- set_lists(s1)
  l2 <- set_lists(s2)
  .Call(`_QUORVEL_wd_gram_c`, l1$x, l1$cdf, l2$x, l2$cdf)
}

# The n x n matrix of weighted squared distances between objects.
native_distmat <- function(variables, weights) {
  lists <- data_lists(variables)
  .Call(`_QUORVEL_wd_distmat_c`, lists$X, lists$CDF, weights)
}

# The n x K matrix of weighted squared distances from objects to prototypes.
native_dist_to_protos <- function(variables, protos, weights) {
  lists <- data_lists(variables)
  proto_lists <- data_lists(protos)
  .Call(
    `_QUORVEL_wd_dist_to_protos_c`, lists$X, lists$CDF, proto_lists$X,
    proto_lists$CDF, weights
  )
}

# The barycenter as a list of x and cdf; the weights are used as passed.
# Callers that combine one set with many weight vectors split it once and
# pass `lists`.
native_barycenter <- function(s, weights, lists = set_lists(s)) {
  .Call(`_QUORVEL_wd_barycenter_c`, lists$x, lists$cdf, weights)
}
