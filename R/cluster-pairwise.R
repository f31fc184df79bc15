# Clustering from the matrix of squared distances between objects. For a
# prototype that is a barycenter sum_l p_l Q_l of objects (p >= 0 summing to
# 1), the squared distance of object i to it is
#   sum_l p_l d2(i, l) - 1/2 sum_l sum_m p_l p_m d2(l, m),
# and the weighted sum of squares of its objects is the second term times
# their weight. With the exact squared distances computed once by the native
# routine, an iteration is a product of that matrix with the weights of the
# clusters, and no barycenter is built until the end. The subtraction cancels
# only relative to the spread of the prototype's objects, never relative to
# the size of the quantile functions as differences of inner products do; a
# sum of squares is a sum of non-negative terms and does not cancel at all.

# Whether the clustering can hold `count` n x n matrices, with room for the
# columns and products of the iterations, in the memory available. Where the
# memory cannot be read, matrices up to 4 GiB are taken to fit: the explicit
# prototypes are always there to fall back on.
pairwise_fits <- function(n, count) {
  needed <- 8 * as.double(n)^2 * (count + 0.25)
  available <- available_memory()
  needed <= if (is.na(available)) 2^32 else available
}

# The squared distance matrices of the objects: one weighted sum over the
# variables, or one per variable when the weights change as the clusters do.
pairwise_matrices <- function(variables, weights, separate, progress) {
  out <- if (separate) {
    lapply(variables, function(s) distance_matrix(list(s), 1))
  } else {
    list(distance_matrix(variables, weights))
  }
  for (d in out) check_finite_distances(max(d, 0))
  progress(message = "distance matrix")
  out
}

# Products of each distance matrix with `mass` (n x k): the columns of
# squared distances from every object to every object, summed with the
# cluster's weights.
pairwise_sums <- function(mats, mass) {
  # The matrices are finite (checked when made), so the product need not
  # scan them for NaN first.
  old <- options(matprod = "blas")
  on.exit(options(old))
  lapply(mats, function(d) d %*% mass)
}

# From the sums S = D %*% M of the masses M (n x k, non-negative): each
# column's mass A, the weighted sum of squares of its barycenter M_j' S_j /
# (2 A_j) and the squared distances from every object to it, S_j / A_j less
# that sum over A_j. Columns without mass give NaN distances.
barycenter_distances <- function(sums, mass) {
  total <- colSums(mass)
  within <- colSums(mass * sums) / (2 * total)
  d <- sums / rep(total, each = nrow(sums)) -
    rep(within / total, each = nrow(sums))
  # Rounding may leave an object on its prototype a little below zero.
  d[d < 0] <- 0
  list(d = d, within = within, total = total)
}

# The overall barycenter of weights `a` (summing to 1) in each matrix: the
# mean squared distance of every object to the others, and the inertia, half
# the mean over pairs.
pairwise_overall <- function(mats, a) {
  lapply(pairwise_sums(mats, matrix(a)), function(s) {
    list(sums = s[, 1], inertia = sum(a * s[, 1]) / 2)
  })
}

# The squared distances of every object to the overall barycenter, per
# matrix.
overall_distances <- function(overall) {
  lapply(overall, function(o) pmax(o$sums - o$inertia, 0))
}
