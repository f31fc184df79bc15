# What the clustering methods share: reading and checking their input once,
# drawing first prototypes, building prototypes as barycenters and measuring
# the sums of squares. Everything past the checks works on validated sets and
# calls the native routines directly, so no iteration re-validates.

# The distribution-valued columns of `data`, with the object weights checked.
# Only the ratios of object weights shape the clusters; weights whose sum
# overflows (or underflows) are scaled to sum to 1 so that every sum stays
# finite, and the fit reports the scaled weights.
cluster_input <- function(data, object_weights = NULL) {
  cols <- distribution_columns(data, "data")
  n <- length(cols$variables[[1]])
  if (n == 0) stop_arg("data", "must hold at least one object.")
  if (!is.null(object_weights)) {
    object_weights <- check_weights(
      object_weights, n,
      arg = "object_weights", what = "object"
    )
    if (!(max(object_weights) > 0)) {
      stop_arg("object_weights", "must not be all zero.")
    }
    if (!is_safe_total(sum(object_weights))) {
      object_weights <- normalise_weights(object_weights)
    }
  }
  list(
    variables = cols$variables, labels = cols$labels, n = n,
    is_frame = is.data.frame(data), object_weights = object_weights
  )
}

# The first prototypes of every start: `nstart` draws of k distinct objects,
# or the prototypes the user gave, checked against the data's variables.
first_prototypes <- function(centers, input, nstart) {
  variables <- input$variables
  n <- input$n
  if (is.numeric(centers) && length(centers) == 1) {
    k <- check_count(centers, "centers")
    if (k > n) {
      stop_arg(
        "centers", "must not exceed the number of objects (", n, "); it is ", k,
        "."
      )
    }
    return(replicate(
      nstart, lapply(variables, `[`, sample.int(n, k)),
      simplify = FALSE
    ))
  }
  list(matching_variables(centers, input, "centers"))
}

# The distribution-valued columns of `x` in the order of the data's, or an
# error when `x` is not a data set of the data's kind with those columns.
matching_variables <- function(x, input, arg) {
  if (arg == "centers") {
    return(match_columns(
      x, input, arg, "`data`", "a number of clusters or a data set"
    )$variables)
  }
  match_columns(x, input, arg, "the data clustered")$variables
}

# The weighted squared distances from every object to every prototype: an
# n x k matrix. `weights` is one weight per variable, or a k x V matrix of
# weights per prototype. The clustering computes every distance that scales
# with the number of objects here.
assignment_distances <- function(variables, protos, weights) {
  if (!is.matrix(weights)) {
    return(distances_to_protos(variables, protos, weights))
  }
  combine_distances(variable_distances(variables, protos), weights)
}

# One n x k matrix of squared distances per variable.
variable_distances <- function(variables, protos) {
  Map(
    function(s, p) assignment_distances(list(s), list(p), 1),
    variables, protos
  )
}

# The weighted sum over variables, in variable order as the native routine
# sums, with weights per variable or per prototype (a k x V matrix).
combine_distances <- function(per_variable, weights) {
  n <- nrow(per_variable[[1]])
  total <- 0
  for (v in seq_along(per_variable)) {
    w <- if (is.matrix(weights)) rep(weights[, v], each = n) else weights[v]
    total <- total + w * per_variable[[v]]
  }
  total
}

# The barycenter of already validated distributions with non-negative
# weights of positive sum.
barycenter_of <- function(s, weights) {
  out <- native_barycenter(s, weights / sum(weights))
  new_wd_distribution(out$x, out$cdf)
}

# The prototypes of the clusters that hold weight, of those `changed`: per
# variable, the barycenter of each cluster's objects. Other clusters keep
# their prototype.
cluster_prototypes <- function(protos, variables, cluster, object_weights,
                               changed = TRUE) {
  k <- length(protos[[1]])
  mass <- cluster_sums(
    if (is.null(object_weights)) 1 else object_weights, cluster, k
  )
  for (j in which(mass > 0 & changed)) {
    members <- cluster == j
    w <- if (is.null(object_weights)) {
      rep(1, sum(members))
    } else {
      object_weights[members]
    }
    for (v in seq_along(variables)) {
      protos[[v]][[j]] <- barycenter_of(variables[[v]][members], w)
    }
  }
  protos
}

# Sums of `x` (recycled over the objects) by cluster.
cluster_sums <- function(x, cluster, k) {
  x <- rep_len(x, length(cluster))
  vapply(seq_len(k), function(j) sum(x[cluster == j]), numeric(1))
}

# The overall barycenter of every variable, as a set of one per variable.
overall_prototype <- function(variables, object_weights) {
  w <- if (is.null(object_weights)) {
    rep(1, length(variables[[1]]))
  } else {
    object_weights
  }
  lapply(variables, function(s) new_wd_set(list(barycenter_of(s, w))))
}

# Prototypes come back in the shape the data came in, one row per cluster.
prototype_rows <- function(protos, is_frame) {
  clusters <- as.character(seq_along(protos[[1]]))
  named <- lapply(protos, function(s) {
    new_wd_set(stats::setNames(unclass(s), clusters))
  })
  if (is_frame) {
    structure(named, class = c("wd_data", "data.frame"), row.names = clusters)
  } else {
    named[[1]]
  }
}

# The variables of a prototype data set, in the data's order.
prototype_variables <- function(centers) {
  if (is.data.frame(centers)) {
    unclass(centers)[vapply(centers, is_wd_set, logical(1))]
  } else {
    list(centers)
  }
}

# A single finite number greater than `above`.
check_positive_number <- function(value, arg, above) {
  ok <- is.numeric(value) && length(value) == 1 && is.finite(value) &&
    value > above
  if (!ok) {
    stop_arg(
      arg, "must be a single finite number greater than ", above, ", not ",
      if (is.numeric(value) && length(value) == 1) value else
        describe_type(value),
      "."
    )
  }
  as.double(value)
}

row_minima <- function(m) {
  m[cbind(seq_len(nrow(m)), max.col(-m, ties.method = "first"))]
}
