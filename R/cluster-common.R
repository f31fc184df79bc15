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
  if (n == 0) stop_arg("data", "must hold at least one object.",
    class = "quorvel_error_size")
  if (!is.null(object_weights)) {
    object_weights <- check_positive_weights(
      object_weights, n,
      arg = "object_weights", what = "object"
    )
    if (!is_safe_total(sum(object_weights))) {
      object_weights <- normalise_weights(object_weights)
    }
  }
  list(
    variables = cols$variables, labels = cols$labels, n = n,
    is_frame = is.data.frame(data), object_weights = object_weights,
    layout_cache = new.env(parent = emptyenv())
  )
}

# Each variable laid end to end (flat_layout()), made when a step first
# reads the objects' support points (the choice of path, the grids, the
# union grid) and then kept in the input's cache, which its copies share:
# made once, and never on paths that do not read them (the shared grid's).
input_layouts <- function(input) {
  cache <- input$layout_cache
  if (is.null(cache)) {
    return(lapply(input$variables, flat_layout))
  }
  if (is.null(cache$layouts)) {
    cache$layouts <- lapply(input$variables, flat_layout)
  }
  cache$layouts
}

# The first prototypes of every start: `nstart` draws of k distinct objects
# (indices into the data), or the prototypes the user gave (a list of sets),
# checked against the data's variables. Objects are drawn among the distinct
# ones, so that no two first prototypes coincide and no cluster starts empty.
first_prototypes <- function(centers, input, nstart) {
  if (is.numeric(centers) && length(centers) == 1) {
    k <- check_count(centers, "centers")
    distinct <- check_cluster_count(k, input, "centers")
    return(replicate(
      nstart, distinct[sample.int(length(distinct), k)],
      simplify = FALSE
    ))
  }
  list(matching_variables(centers, input, "centers"))
}

# Refuses more clusters than there are objects, or distinct objects; the
# distinct objects (their positions) are returned invisibly, so that the
# starts need not look for them again.
check_cluster_count <- function(k, input, arg) {
  if (max(k) > input$n) {
    stop_arg(
      arg, "must not exceed the number of objects (", input$n, "); it ",
      if (length(k) > 1) "reaches " else "is ", max(k), "."
    )
  }
  distinct <- distinct_objects(input$variables)
  if (max(k) > length(distinct)) {
    stop_arg(
      arg, "must not exceed the number of distinct objects (",
      length(distinct), " of the ", input$n, " objects); it ",
      if (length(k) > 1) "reaches " else "is ", max(k), "."
    )
  }
  invisible(distinct)
}

# The index of the first of every group of identical objects: the same
# distributions (support and cumulative probabilities) in every variable.
# Objects are first told apart by a cheap key (their sizes and sums of
# support values in every variable): an object whose key no other shares
# is distinct, and only those that share one are compared in full, in their
# order, which gives the same first objects as comparing all.
distinct_objects <- function(variables) {
  n <- length(variables[[1]])
  key <- do.call(paste, lapply(variables, function(s) {
    xs <- lapply(unclass(s), .subset2, "x")
    sizes <- lengths(xs, use.names = FALSE)
    sums <- rowsum(unlist(xs, use.names = FALSE), rep.int(seq_len(n), sizes),
      reorder = FALSE
    )[, 1]
    # Keys that round two sums alike only send both to the full comparison.
    paste(sizes, sums)
  }))
  shared <- which(duplicated(key) | duplicated(key, fromLast = TRUE))
  keep <- rep(TRUE, n)
  if (length(shared) > 0) {
    keys <- lapply(variables, function(s) {
      lapply(unclass(s)[shared], function(d) list(d$x, d$cdf))
    })
    objects <- if (length(keys) == 1) keys[[1]] else do.call(Map, c(list, keys))
    keep[shared] <- !duplicated(unname(objects))
  }
  which(keep)
}

# The number of clusters of a start: objects drawn, or prototypes given.
start_size <- function(start) {
  if (is.numeric(start)) length(start) else length(start[[1]])
}

# The variables as plain lists of distributions, split once for the native
# routines (`lists`): the iterations take subsets of them at every step,
# which a plain list gives without the set's method.
plain_input <- function(input) {
  # The layouts' pieces where they are made already; else the lists, which
  # cost less than the layouts.
  layouts <- input$layout_cache$layouts
  input$lists <- if (is.null(layouts)) {
    data_lists(input$variables)
  } else {
    list(
      X = lapply(layouts, function(f) f$pieces$x),
      CDF = lapply(layouts, function(f) f$pieces$cdf)
    )
  }
  input$variables <- lapply(input$variables, unclass)
  input
}

# The first prototypes of a start as sets, one per variable.
start_prototypes <- function(start, variables) {
  if (is.numeric(start)) subset_objects(variables, start) else start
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
# weights per prototype. The iterations call the native routine directly:
# spreading every iteration over a future plan would cost more than it saves.
#
# `lists`, the objects split by data_lists() once, spares the split where
# the same objects are measured at every iteration.
assignment_distances <- function(variables, protos, weights, lists = NULL) {
  d <- if (is.matrix(weights)) {
    combine_distances(variable_distances(variables, protos), weights)
  } else if (is.null(lists)) {
    native_dist_to_protos(variables, protos, weights)
  } else {
    native_dist_to_protos(variables, protos, weights, lists)
  }
  check_finite_distances(max(d, 0))
  d
}

# One n x k matrix of squared distances per variable.
variable_distances <- function(variables, protos) {
  Map(
    function(s, p) native_dist_to_protos(list(s), list(p), 1),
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

# Squared distances beyond the doubles' range make every comparison of them
# meaningless, so the clustering stops instead of sorting infinities.
check_finite_distances <- function(largest) {
  if (!is.finite(largest)) {
    stop_arg(
      "data", "has squared distances too large to represent (beyond ",
      format(.Machine$double.xmax, digits = 3), "); rescale its variables, ",
      "or give the largest ones smaller `weights`."
    )
  }
}

# The barycenter of already validated distributions with non-negative
# weights of positive sum.
barycenter_of <- function(s, weights) {
  out <- native_barycenter(s, normalise_weights(weights))
  new_wd_distribution(out$x, out$cdf)
}

# The prototypes of the clusters that hold weight, of those `changed`: per
# variable, the barycenter of each cluster's objects (from the objects'
# native lists where the caller holds them). Other clusters keep their
# prototype.
cluster_prototypes <- function(protos, variables, cluster, object_weights,
                               changed = TRUE, lists = NULL) {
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
      protos[[v]][[j]] <- if (is.null(lists)) {
        barycenter_of(variables[[v]][members], w)
      } else {
        out <- native_barycenter(NULL, normalise_weights(w), list(
          x = lists$X[[v]][members], cdf = lists$CDF[[v]][members]
        ))
        new_wd_distribution(out$x, out$cdf)
      }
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

weigh_objects <- function(x, object_weights) {
  if (is.null(object_weights)) x else object_weights * x
}

# The index of the nearest prototype of every object; ties go to the first.
nearest <- function(d) max.col(-d, ties.method = "first")

# Prototypes come back in the shape the data came in, one row per cluster.
prototype_rows <- function(protos, is_frame) {
  clusters <- as.character(seq_along(protos[[1]]))
  named <- lapply(protos, function(s) {
    new_wd_set(stats::setNames(unclass(s), clusters))
  })
  if (is_frame) {
    new_wd_data(named, clusters)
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

# The weighted squared distances from the objects of `newdata` to a fit's
# prototypes, in the weights the fit ended with.
distances_to_fit <- function(object, newdata) {
  protos <- prototype_variables(object$centers)
  fitted_input <- list(
    variables = protos, is_frame = is.data.frame(object$centers)
  )
  variables <- matching_variables(newdata, fitted_input, "newdata")
  d <- assignment_distances(variables, protos, object$weights)
  rownames(d) <- names(variables[[1]])
  d
}

# Each object's prototype, one row per object named by object: a data set,
# or a set for a fit of a set.
prototype_of_objects <- function(centers, cluster) {
  labels <- names(cluster)
  rows <- lapply(prototype_variables(centers), function(s) {
    new_wd_set(stats::setNames(unclass(s)[cluster], labels))
  })
  if (!is.data.frame(centers)) {
    return(rows[[1]])
  }
  new_wd_data(rows,
    if (is.null(labels)) seq_along(cluster) else labels
  )
}

# The smallest entry of each row.
row_minima <- function(m) {
  m[cbind(seq_len(nrow(m)), max.col(-m, ties.method = "first"))]
}

# "1 iteration", "20 iterations".
iterations <- function(count) {
  paste(count, if (count == 1) "iteration" else "iterations")
}

# A progress reporter for `steps` units of work, through progressr: silent
# unless the user asked for progress (progressr::with_progress() or
# progressr::handlers(global = TRUE)). The reporter finishes when the calling
# function returns.
cluster_progress <- function(steps, envir = parent.frame()) {
  progressr::progressor(steps = steps, envir = envir)
}

# Memberships from squared distances. Ratios to the row's smallest distance
# lie in (0, 1], so the powers neither overflow nor lose the nearest
# prototype; a row with zero distances splits its membership among them.
memberships <- function(d, m) {
  nearest_d <- row_minima(d)
  ratio <- (nearest_d / d)^(1 / (m - 1))
  u <- ratio / rowSums(ratio)
  coincide <- which(nearest_d == 0)
  if (length(coincide) > 0) {
    hits <- d[coincide, , drop = FALSE] == 0
    u[coincide, ] <- hits / rowSums(hits)
  }
  u
}
