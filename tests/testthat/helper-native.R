# Calls a registered routine through its native symbol, as the package does.
native <- function(routine, ...) {
  symbol <- get(paste0("_QUORVEL_", routine), envir = asNamespace("QUORVEL"))
  .Call(symbol, ...)
}

# Plain-R versions of the routines, written from the definitions of the
# algorithms, operation for operation, so that native results can be compared
# bit for bit. R's arithmetic rounds every operation on its own.
ref_merge <- function(x1, cdf1, x2, cdf2, mode = 0L) {
  len1 <- min(length(x1), length(cdf1))
  len2 <- min(length(x2), length(cdf2))
  if (len1 <= 0 || len2 <= 0) {
    return(0)
  }
  s <- 0
  lower <- 0
  i <- 1L
  j <- 1L
  repeat {
    a <- cdf1[i]
    b <- cdf2[j]
    if (is.na(a) || is.na(b)) {
      return(NaN)
    }
    m <- if (b < a) b else a
    h <- m - lower
    if (h > 0) {
      if (mode == 0L) {
        d <- x1[i] - x2[j]
        s <- s + (h * d) * d
      } else {
        s <- s + (h * x1[i]) * x2[j]
      }
      lower <- m
    }
    t <- m + 1e-12
    i <- i + (a <= t)
    j <- j + (b <= t)
    if (i > len1 || j > len2) break
  }
  s
}

ref_quantile <- function(x, cdf, probs) {
  n <- length(x)
  vapply(probs, function(p) {
    k <- 0L
    if (n >= 2) {
      lo <- 0L
      hi <- n - 1L
      while (lo < hi) {
        mid <- (lo + hi) %/% 2L
        if (isTRUE(cdf[mid + 1L] >= p - 1e-12)) hi <- mid else lo <- mid + 1L
      }
      k <- lo
    }
    x[k + 1L]
  }, numeric(1))
}

ref_gram <- function(xs1, cdfs1, xs2, cdfs2) {
  out <- matrix(0, length(xs1), length(xs2))
  for (i in seq_along(xs1)) {
    for (j in seq_along(xs2)) {
      out[i, j] <- ref_merge(xs1[[i]], cdfs1[[i]], xs2[[j]], cdfs2[[j]], 1L)
    }
  }
  out
}

ref_dist_to_protos <- function(X, CDF, PX, PCDF, weights) {
  out <- matrix(0, length(X[[1]]), length(PX[[1]]))
  for (i in seq_len(nrow(out))) {
    for (k in seq_len(ncol(out))) {
      s <- 0
      for (v in seq_along(X)) {
        d <- ref_merge(X[[v]][[i]], CDF[[v]][[i]], PX[[v]][[k]], PCDF[[v]][[k]])
        s <- s + weights[v] * d
      }
      out[i, k] <- s
    }
  }
  out
}

ref_distmat <- function(X, CDF, weights) {
  n <- length(X[[1]])
  out <- matrix(0, n, n)
  for (a in seq_len(n - 1L)) {
    for (b in (a + 1L):n) {
      s <- 0
      for (v in seq_along(X)) {
        d <- ref_merge(X[[v]][[a]], CDF[[v]][[a]], X[[v]][[b]], CDF[[v]][[b]])
        s <- s + weights[v] * d
      }
      out[a, b] <- out[b, a] <- s
    }
  }
  out
}

ref_barycenter <- function(xs, cdfs, weights) {
  pool <- sort(unlist(cdfs))
  grid <- 1
  if (length(pool) > 0) {
    grid <- pool[1]
    for (v in pool[-1]) {
      if (v > grid[length(grid)] + 1e-12) grid <- c(grid, v)
    }
    if (grid[length(grid)] < 0.999999999999) grid <- c(grid, 1)
    grid[length(grid)] <- 1
  }
  x <- numeric(length(grid))
  for (i in seq_along(xs)) {
    m <- length(xs[[i]])
    j <- 1L
    for (k in seq_along(grid)) {
      while (j < m && grid[k] - 1e-12 > cdfs[[i]][j]) j <- j + 1L
      x[k] <- weights[i] * xs[[i]][j] + x[k]
    }
  }
  list(x = x, cdf = grid)
}

# A random distribution with the awkward features real data has: ties in the
# support, zero-mass steps, breakpoints closer than the tolerance.
random_distribution <- function(max_points = 8) {
  n <- sample.int(max_points, 1)
  x <- sort(round(stats::rnorm(n, sd = 3), sample(c(1, 8), 1)))
  mass <- stats::rexp(n)
  mass[stats::runif(n) < 0.1] <- 0
  if (sum(mass) == 0) mass[n] <- 1
  cdf <- cumsum(mass) / sum(mass)
  near <- stats::runif(n) < 0.1
  cdf[near] <- pmin(cdf[near] + sample(c(3e-13, 2e-12), 1), 1)
  cdf[n] <- 1
  list(x = x, cdf = cdf)
}

random_set <- function(n, max_points = 8) {
  d <- replicate(n, random_distribution(max_points), simplify = FALSE)
  list(x = lapply(d, `[[`, "x"), cdf = lapply(d, `[[`, "cdf"))
}

random_data_set <- function(n, n_vars, max_points = 8) {
  vars <- replicate(n_vars, random_set(n, max_points), simplify = FALSE)
  list(X = lapply(vars, `[[`, "x"), CDF = lapply(vars, `[[`, "cdf"))
}

# Evaluates expr, muffling and recording every warning it raises.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

oob <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}
