# Objects that share one grid of cumulative probabilities. Samples of one
# size without weights all step at i / L, and so do quantile tables: every
# object of a variable is then a vector of L values on the same cells, a
# barycenter is a weighted mean of those vectors, and a squared distance a
# sum over the cells of their widths times the squared differences. On such
# data the clusterings run on that matrix, which represents the objects
# exactly, instead of on a grid of quantiles that only approximates them.

# Whether every object of every variable has the same cumulative
# probabilities, bit for bit.
shares_grid <- function(variables) {
  for (s in variables) {
    s <- unclass(s)
    cdf <- .subset2(s[[1]], "cdf")
    cdfs <- lapply(s, .subset2, "cdf")
    if (any(lengths(cdfs) != length(cdf)) ||
      !identical(unlist(cdfs, use.names = FALSE), rep(cdf, length(s)))) {
      return(FALSE)
    }
  }
  TRUE
}

# The objects' coordinates on their common cells, side by side over the
# variables: the values less their mean over the objects (the overall
# barycenter), times the square root of the cell's width and the variable's
# weight, so that squared Euclidean distances between rows are the weighted
# squared 2-Wasserstein distances. Centring first keeps the rounding of a
# difference relative to the objects' spread about the barycenter, not to
# the size of their values.
shared_grid <- function(variables, weights) {
  columns <- lapply(seq_along(variables), function(v) {
    s <- unclass(variables[[v]])
    cdf <- .subset2(s[[1]], "cdf")
    x <- matrix(
      unlist(lapply(s, .subset2, "x"), use.names = FALSE),
      length(s), length(cdf),
      byrow = TRUE
    )
    x <- x - rep(colMeans(x), each = nrow(x))
    x * rep(sqrt(weights[v] * diff(c(0, cdf))), each = nrow(x))
  })
  do.call(cbind, columns)
}

# Squared distances from every row of the shared grid to the centres of the
# memberships `u` (means weighted by u^m), as sums of squared differences.
# `across`, the grid transposed, holds an object per column, so that a
# centre recycles down its columns.
shared_fuzzy_distances <- function(grid, u, m, across = t(grid)) {
  mass <- u^m
  shared_distances(across, crossprod(mass, grid) / colSums(mass))
}

# k-means on the shared grid: Hartigan and Wong's algorithm on the exact
# coordinates (stats::kmeans()), then Lloyd's iterations on them until no
# object is nearer another centre than its own, which Hartigan-Wong's moves
# already ensure unless they stopped early. Distances are sums of squared
# differences; the prototypes, barycenters of each cluster's objects, are
# built from the values on the grid once, at the end.
shared_kmeans <- function(input, weights, iter.max, progress) {
  variables <- input$variables
  grid <- shared_grid(variables, weights)
  across <- t(grid)
  run <- function(start) {
    k <- length(start)
    fit <- tryCatch(
      suppressWarnings(stats::kmeans(
        grid, grid[start, , drop = FALSE], iter.max = iter.max
      )),
      error = function(e) NULL
    )
    centers <- grid[start, , drop = FALSE]
    cluster <- integer()
    iter <- 0L
    if (!is.null(fit)) {
      cluster <- unname(fit$cluster)
      centers <- shared_centers(grid, cluster, centers)
      iter <- as.integer(fit$iter)
    }
    fit <- shared_lloyd(grid, across, cluster, centers, iter, iter.max,
      progress)
    own <- fit$d[cbind(seq_along(fit$cluster), fit$cluster)]
    list(
      cluster = fit$cluster, iter = fit$iter, ifault = fit$ifault,
      weights = weights, withinss = cluster_sums(own, fit$cluster, k),
      start = start
    )
  }
  finish <- function(fit) {
    k <- length(fit$start)
    protos <- start_prototypes(fit$start, variables)
    for (v in seq_along(variables)) {
      protos[[v]] <- shared_means(
        variables[[v]], cluster_indicators(fit$cluster, k), protos[[v]]
      )
    }
    fit$protos <- protos
    # The grid is centred on the overall barycenter: each row's squared
    # norm is the object's squared distance to it.
    fit$totss <- sum(grid^2)
    fit
  }
  list(run = run, finish = finish)
}

# Lloyd's steps on the shared grid from a partition and its centres, until
# no object is nearer another centre (ifault 0) or `iter.max` is reached
# (ifault 2); the distances to the last centres come with the result.
shared_lloyd <- function(grid, across, cluster, centers, iter, iter.max,
                         progress) {
  ifault <- 2L
  repeat {
    d <- shared_distances(across, centers)
    updated <- nearest(d)
    if (identical(updated, cluster)) {
      ifault <- 0L
      break
    }
    if (iter >= iter.max) break
    cluster <- updated
    centers <- shared_centers(grid, cluster, centers)
    iter <- iter + 1L
    progress()
  }
  list(cluster = cluster, iter = iter, ifault = ifault, d = d)
}

# The centre of every cluster that holds objects; the others keep theirs.
shared_centers <- function(grid, cluster, centers) {
  sizes <- tabulate(cluster, nrow(centers))
  held <- sizes > 0
  sums <- rowsum(grid, cluster, reorder = TRUE)
  centers[held, ] <- sums / sizes[held]
  centers
}

# Squared distances from every object to every centre (rows of `centers`),
# as sums of squared differences; `across` is the grid transposed, an
# object per column.
shared_distances <- function(across, centers) {
  vapply(
    seq_len(nrow(centers)),
    function(j) colSums((across - centers[j, ])^2),
    numeric(ncol(across))
  )
}

# The barycenters of one variable of a shared grid, weighted by the columns
# of `mass` (an object per row, a prototype per column): the weighted mean
# of the objects' values on every cell, with the cells whose value repeats
# the next one's joined. A prototype without mass keeps its distribution.
shared_means <- function(s, mass, protos) {
  s <- unclass(s)
  cdf <- .subset2(s[[1]], "cdf")
  x <- matrix(
    unlist(lapply(s, .subset2, "x"), use.names = FALSE),
    length(s), length(cdf),
    byrow = TRUE
  )
  total <- colSums(mass)
  means <- crossprod(mass, x) / total
  protos <- unclass(protos)
  for (j in which(total > 0)) {
    values <- means[j, ]
    keep <- c(values[-1] != values[-length(values)], TRUE)
    protos[[j]] <- new_wd_distribution(values[keep], cdf[keep])
  }
  new_wd_set(protos)
}

# The object weights of hard clusters as columns, for shared_means().
cluster_indicators <- function(cluster, k) {
  outer(cluster, seq_len(k), `==`) * 1
}
