# Data sets for the clustering tests: objects drawn around a few centres, so
# that clusters exist but overlap and Lloyd's iterations take several steps.
random_clusters <- function(n, seed, centres = c(0, 2, 5)) {
  with_seed(seed, {
    group <- sample(seq_along(centres), n, replace = TRUE)
    obs <- do.call(rbind, lapply(seq_len(n), function(i) {
      size <- sample(3:25, 1)
      data.frame(
        id = sprintf("o%03d", i),
        a = rnorm(size, centres[group[i]], 1.5),
        b = rexp(size, 1 / (1 + group[i]))
      )
    }))
  })
  wd_data(obs, "id", c("a", "b"))
}

# Lloyd's iterations written from their definition with the exported
# computations: full distances every step, every prototype rebuilt.
plain_lloyd <- function(data, protos, weights = NULL, iter.max = 20) {
  vars <- names(data)[vapply(data, is_wd_set, logical(1))]
  cluster <- integer()
  for (iter in seq_len(iter.max)) {
    d <- wd_dist_to_protos(data, protos, weights, squared = TRUE)
    previous <- cluster
    cluster <- unname(max.col(-d, ties.method = "first"))
    if (identical(cluster, previous)) break
    for (j in unique(cluster)) {
      for (v in vars) {
        protos[[v]][[j]] <- wd_barycenter(data[[v]][cluster == j])
      }
    }
  }
  list(cluster = cluster, protos = protos)
}

# Evaluates `code` with the random numbers of `seed`, leaving the caller's
# stream as it was.
with_seed <- function(seed, code) {
  saved <- if (exists(".Random.seed", globalenv())) {
    get(".Random.seed", globalenv())
  }
  on.exit(
    if (is.null(saved)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", saved, envir = globalenv())
    }
  )
  set.seed(seed)
  code
}

# Dynamic clustering with adaptive weights, from its definition: after every
# update of the prototypes, weights inversely proportional to the
# within-cluster dispersions (of all clusters, or of each), multiplying to
# one; every distance computed, variable by variable.
plain_adaptive <- function(data, protos, adaptive, iter.max = 50) {
  vars <- names(data)[vapply(data, is_wd_set, logical(1))]
  k <- nrow(protos)
  weights <- matrix(1, k, length(vars))
  cluster <- integer()
  for (iter in seq_len(iter.max)) {
    per_var <- lapply(vars, function(v) {
      wd_dist_to_protos(data[[v]], protos[[v]], squared = TRUE)
    })
    d <- 0
    for (v in seq_along(vars)) {
      d <- d + rep(weights[, v], each = nrow(data)) * per_var[[v]]
    }
    previous <- cluster
    cluster <- unname(max.col(-d, ties.method = "first"))
    if (identical(cluster, previous)) break
    for (j in unique(cluster)) {
      for (v in vars) {
        protos[[v]][[j]] <- wd_barycenter(data[[v]][cluster == j])
      }
    }
    dispersion <- sapply(vars, function(v) {
      own <- wd_dist_to_protos(data[[v]], protos[[v]], squared = TRUE)[
        cbind(seq_along(cluster), cluster)
      ]
      vapply(seq_len(k), function(j) sum(own[cluster == j]), numeric(1))
    })
    balance <- function(x) exp(mean(log(x)) - log(x))
    weights <- if (adaptive == "global") {
      matrix(balance(colSums(dispersion)), k, length(vars), byrow = TRUE)
    } else {
      t(apply(dispersion, 1, balance))
    }
  }
  list(cluster = cluster, protos = protos, weights = weights)
}

# Evaluates `code` with the clustering computed from the distance matrix
# ("matrix"), with explicit prototypes from the starts themselves
# ("explicit", the matrix not fitting in memory), or with explicit
# prototypes started from the clusters of a quantile grid ("grid").
with_path <- function(path, code) {
  old <- options(
    QUORVEL.available_memory = if (path %in% c("explicit", "grid")) 1,
    QUORVEL.cluster_path = switch(path,
      matrix = "matrix", explicit = "prototypes", grid = "grid"
    )
  )
  on.exit(options(old))
  code
}

# Sums of the matrix path agree with those from explicit prototypes to the
# rounding of the sums over the matrix; the explicit path's are the same
# numbers bit for bit.
expect_sums <- function(actual, expected, path, label) {
  if (path == "explicit") {
    expect_identical(actual, expected, label = label)
  } else {
    expect_equal(actual, expected, tolerance = 1e-12, label = label)
  }
}
