# The log-map model for paired distributions (Chen, Lin and Müller, 2023):
# both sides are taken to the tangent spaces at their barycenters, where in
# one dimension the logarithm of a distribution is its quantile function
# less the barycenter's, and summarised by their log-PCA scores
# (wd_pca(), exact); the response's scores are regressed linearly on the
# predictor's, and a fit is the response barycenter plus the predicted
# combination of principal functions, projected back onto the quantile
# functions (weighted isotonic regression with the cell widths). The number
# of components is chosen by cross-validation on exact squared distances.

# The fit with `k` components on each side, from PCAs kept to `rank`
# components or more (their first k components are the same).
logmap_model <- function(pca_x, pca_y, k) {
  kx <- min(k, ncol(pca_x$scores))
  ky <- min(k, ncol(pca_y$scores))
  sx <- pca_x$scores[, seq_len(kx), drop = FALSE]
  sy <- pca_y$scores[, seq_len(ky), drop = FALSE]
  coef <- qr.coef(qr(cbind(1, sx)), sy)
  coef[is.na(coef)] <- 0
  list(pca_x = pca_x, pca_y = pca_y, kx = kx, ky = ky, coef = coef)
}

# The fitted response distributions for a set of predictor distributions.
logmap_predict <- function(model, x) {
  sx <- predict(model$pca_x, x)[, seq_len(model$kx), drop = FALSE]
  sy <- cbind(1, sx) %*% model$coef
  centre <- model$pca_y$barycenter[[1]]
  functions <- model$pca_y$functions[[1]]$values[, seq_len(model$ky),
    drop = FALSE]
  values <- functions %*% t(sy) + centre$x
  values <- isotonic_columns(values, diff(c(0, centre$cdf)))
  out <- lapply(seq_len(ncol(values)), function(i) {
    grid_steps(values[, i], centre$cdf)
  })
  names(out) <- names(x)
  new_wd_set(out)
}

# Cross-validation of the number of components: ten folds taken in turn
# (objects 1, 11, 21, ... first), or leave-one-out below 20 pairs, so that
# nothing is drawn at random; each fold's PCAs are computed once, kept to
# the most components tried.
logmap_cv <- function(x, y, most) {
  n <- length(x)
  folds <- cv_folds(n)
  losses <- matrix(0, n, most)
  for (f in unique(folds)) {
    out <- folds == f
    pca_x <- wd_pca(x[!out], rank = most)
    pca_y <- wd_pca(y[!out], rank = most)
    for (k in seq_len(most)) {
      fits <- logmap_predict(logmap_model(pca_x, pca_y, k), x[out])
      losses[out, k] <- pair_sq(y[out], fits)
    }
  }
  colMeans(losses)
}

logmap_fit <- function(x, y, ncomp) {
  n <- length(x)
  if (n < 4) {
    stop_arg("data", "must hold at least 4 pairs for the log-map model; it ",
      "has ", n, ".", class = "quorvel_error_size")
  }
  most <- min(10L, n - 3L)
  if (is.null(ncomp)) {
    cv <- logmap_cv(x, y, most)
    ncomp <- which.min(cv)
  } else {
    ncomp <- check_count(ncomp, "ncomp")
    if (ncomp > n - 3L) {
      stop_arg("ncomp", "must be at most ", n - 3L, " for ", n, " pairs; it ",
        "is ", ncomp, ".")
    }
    cv <- NULL
  }
  model <- logmap_model(
    wd_pca(x, rank = ncomp), wd_pca(y, rank = ncomp), ncomp
  )
  list(model = model, ncomp = ncomp, cv = cv)
}

pair_sq <- function(a, b) {
  a <- unclass(a)
  b <- unclass(b)
  vapply(seq_along(a), function(i) max(native_sq(a[[i]], b[[i]]), 0), 1)
}
