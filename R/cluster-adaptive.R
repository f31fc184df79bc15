# Adaptive weights of the variables (dynamic clustering with adaptive
# squared Wasserstein distances): after every update of the prototypes, each
# variable's weight is inversely proportional to its within-cluster
# dispersion, the weights multiplying to one, over all clusters or in each.

# The weights from the dispersions of the variables (a k x V matrix of
# weighted sums of squared distances of the objects to their prototypes),
# the second moments of the objects summed in the same way (`scale`) and the
# clusters' numbers of objects: a vector for "global", a k x V matrix for
# "cluster".
adaptive_weights <- function(dispersion, scale, count, adaptive) {
  if (adaptive == "global") {
    total <- colSums(dispersion)
    return(balanced_weights(
      total, negligible(total, sum(count), colSums(scale))
    ))
  }
  out <- dispersion
  for (j in seq_len(nrow(dispersion))) {
    out[j, ] <- balanced_weights(
      dispersion[j, ], negligible(dispersion[j, ], count[j], scale[j, ])
    )
  }
  out
}

# Each cluster's sum of `values[[v]]` (one per object) times the object
# weights, per variable: a k x V matrix.
cluster_sums_by_variable <- function(values, cluster, object_weights, k) {
  matrix(vapply(values, function(x) {
    cluster_sums(weigh_objects(x, object_weights), cluster, k)
  }, numeric(k)), nrow = k)
}

# Whether a dispersion is no more than the rounding of barycenters of
# `count` objects could leave in distributions of second moments `scale`
# (identical distributions average to themselves only up to rounding).
negligible <- function(dispersion, count, scale) {
  dispersion <= (4 * count * .Machine$double.eps)^2 * scale
}

# Each variable's second moment, the squared distance to a point mass at 0:
# the scale against which a dispersion counts as none.
second_moments <- function(variables) {
  origin <- list(new_wd_set(list(new_wd_distribution(0, 1))))
  lapply(variables, function(s) native_dist_to_protos(list(s), origin, 1)[, 1])
}

# lambda_v = (prod_h D_h)^(1 / V) / D_v over the variables of some
# dispersion, through logarithms so that the product neither overflows nor
# underflows; a variable without dispersion keeps a weight of 1.
balanced_weights <- function(dispersion, none) {
  out <- rep(1, length(dispersion))
  some <- !none
  if (any(some)) {
    logs <- log(dispersion[some])
    out[some] <- exp(mean(logs) - logs)
  }
  out
}
