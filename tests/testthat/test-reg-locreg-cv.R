# Objects of unequal sizes (so that the union grid is finer than any one of
# them) along one covariate.
cv_fixture <- function(n, seed) {
  withr::with_seed(seed, {
    x <- runif(n)
    s <- lapply(seq_len(n), function(i) {
      wd_sample(sin(3 * x[i]) + (1 + x[i]) * rnorm(4 + i %% 5))
    })
  })
  data <- data.frame(x = x)
  data$y <- new_wd_set(s)
  data
}

# Leave-one-out by brute force: for each object, the local-linear weights of
# the others at its covariate from the normal equations, their combination
# at the midpoints of the cells of the whole data's union grid (finer than
# the others', and a projection of a step function does not depend on how
# finely its cells are cut), the projection by quadprog with the cell widths,
# and the squared distance as the sum over those cells.
brute_loo <- function(data, kernel, h_sd) {
  n <- nrow(data)
  grid <- sort(unique(unlist(lapply(data$y, `[[`, "cdf"))))
  widths <- diff(c(0, grid))
  mid <- (c(0, grid[-length(grid)]) + grid) / 2
  v <- sapply(unclass(data$y), wd_quantile, probs = mid)
  x <- data$x / sqrt(mean((data$x - mean(data$x))^2))
  m <- length(grid)
  amat <- matrix(0, m, m - 1)
  amat[cbind(1:(m - 1), 1:(m - 1))] <- -1
  amat[cbind(2:m, 1:(m - 1))] <- 1
  losses <- vapply(seq_len(n), function(i) {
    u <- x[-i] - x[i]
    k <- if (kernel == "gaussian") exp(-(u / h_sd)^2 / 2) else
      pmax(1 - (u / h_sd)^2, 0)
    z <- cbind(1, u)
    normal <- crossprod(z, k * z)
    if (sum(k > 0) < 2 || rcond(normal) < 1e-12) {
      return(Inf)
    }
    l <- solve(normal, t(k * z))[1, ]
    fit <- quadprog::solve.QP(
      diag(widths), widths * drop(v[, -i] %*% l), amat
    )$solution
    sum(widths * (v[, i] - fit)^2)
  }, numeric(1))
  mean(losses)
}

test_that("leave-one-out criteria are the brute-force refits'", {
  skip_if_not_installed("quadprog")
  data <- cv_fixture(14, 2)
  engine <- wd_locreg(y ~ x, data, bandwidth = 1)$engine
  candidates <- c(0.02, 0.3, 0.8, 2.5)
  kernels <- c("gaussian", "epanechnikov")
  expected <- unlist(lapply(kernels, function(k) {
    vapply(candidates, brute_loo, numeric(1), data = data, kernel = k)
  }))
  # At 0.02 sd some object has no neighbour of any weight, and at 0.3 sd
  # some has one only within the compact kernel's reach.
  expect_identical(is.finite(expected), rep(c(FALSE, TRUE, TRUE, TRUE), 2) &
    c(rep(TRUE, 5), FALSE, TRUE, TRUE))
  for (threads in 1:2) {
    cv <- cv_table(engine, kernels, candidates, threads = threads,
      min_seconds = 0)
    expect_identical(cv$kernel, rep(kernels, each = 4))
    expect_identical(cv$bandwidth, rep(candidates, 2))
    expect_equal(cv$cv, expected, tolerance = 1e-9)
  }
})

test_that("criteria are the same doubles for any thread count", {
  skip_on_os("windows")
  data <- cv_fixture(80, 5)
  fits <- lapply(1:3, function(threads) {
    withr::with_options(list(QUORVEL.threads = threads), {
      withr::with_seed(9, {
        before <- .Random.seed
        fit <- wd_locreg(y ~ x, data)
        # Nothing is drawn, in the session or in the forks.
        expect_identical(.Random.seed, before)
        fit
      })
    })
  })
  engine <- fits[[1]]$engine
  # The data are large enough that two threads fork.
  expect_identical(
    cv_workers(2, nrow(fits[[1]]$cv),
      cv_seconds(80, length(engine$grid), nrow(fits[[1]]$cv)),
      cv_fork_min_seconds),
    2L
  )
  for (fit in fits[-1]) {
    expect_identical(fit$cv, fits[[1]]$cv)
    expect_identical(fitted(fit), fitted(fits[[1]]))
  }
  odd <- cv_table(engine, "epanechnikov", fits[[1]]$cv$bandwidth[31:60],
    threads = 7, min_seconds = 0)
  expect_identical(odd$cv, fits[[1]]$cv$cv[31:60])
})

test_that("an error in a worker process reaches the caller", {
  skip_on_os("windows")
  f <- function(i) if (i == 3) stop("no fit at 3") else i
  expect_identical(forked_map(1:2, f, 2), list(1L, 2L))
  expect_error(forked_map(1:4, f, 2), "worker process: no fit at 3",
    class = "quorvel_error")
  # Under R CMD check's limit on cores, parallel refuses more than two
  # processes: the map takes two.
  withr::with_envvar(c("_R_CHECK_LIMIT_CORES_" = "TRUE"), {
    expect_identical(fork_limit(), 2L)
    expect_identical(forked_map(1:5, function(i) i, 7), as.list(1:5))
  })
  withr::with_envvar(c("_R_CHECK_LIMIT_CORES_" = "false"), {
    expect_gt(fork_limit(), 2L)
  })
})
