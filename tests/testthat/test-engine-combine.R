# Signed combinations against independent computations: the quantile
# functions read at the middle of every cell of the union grid, summed by
# hand, and the projection as the quadratic programme it is (quadprog).

combine_fixture <- function() {
  wd_set(
    a = wd_sample(c(0, 1, 2, 7)), b = wd_sample(c(0, 4, 4.5)),
    c = wd_distribution(c(-1, 3, 10), c(0.2, 0.9, 1))
  )
}

# The union grid and the quantile values of every distribution on it.
by_hand_grid <- function(s) {
  grid <- sort(unique(unlist(lapply(s, function(d) d$cdf))))
  middle <- (c(0, grid[-length(grid)]) + grid) / 2
  list(
    grid = grid, widths = diff(c(0, grid)),
    values = sapply(s, function(d) wd_quantile(d, middle))
  )
}

test_that("wd_combine() sums the quantile functions on the union grid", {
  s <- combine_fixture()
  g <- by_hand_grid(s)
  cases <- list(c(1, 1, 1) / 3, c(0.2, 0.5, 0.3), c(1, 0, 0))
  for (w in cases) {
    out <- wd_combine(s, w)
    expect_false(attr(out, "projected"))
    expect_equal(attr(out, "moved"), 0)
    expect_equal(wd_sq(out, wd_barycenter(s, w)), 0, tolerance = 1e-12)
    middle <- (c(0, g$grid[-length(g$grid)]) + g$grid) / 2
    expect_equal(wd_quantile(out, middle), drop(g$values %*% w))
  }
})

test_that("a falling combination is projected exactly, and the move measured", {
  skip_if_not_installed("quadprog")
  s <- combine_fixture()
  g <- by_hand_grid(s)
  w <- c(2.5, -1.5, 0)
  y <- drop(g$values %*% w)
  expect_true(is.unsorted(y))
  m <- length(y)
  # min sum_j widths_j (y_j - f_j)^2 subject to f_{j+1} >= f_j.
  a <- matrix(0, m, m - 1)
  for (j in seq_len(m - 1)) a[c(j, j + 1), j] <- c(-1, 1)
  qp <- quadprog::solve.QP(diag(g$widths), g$widths * y, a)$solution
  out <- wd_combine(s, w)
  middle <- (c(0, g$grid[-length(g$grid)]) + g$grid) / 2
  expect_true(attr(out, "projected"))
  expect_equal(wd_quantile(out, middle), qp, tolerance = 1e-8)
  expect_equal(attr(out, "moved"), sqrt(sum(g$widths * (y - qp)^2)),
    tolerance = 1e-8)
  expect_snapshot(wd_combine(s, w, project = FALSE), error = TRUE)
})

test_that("wd_combine() clips to bounds and takes a matrix of weights", {
  s <- combine_fixture()
  w <- cbind(mean = c(1, 1, 1) / 3, out = c(2.5, -1.5, 0), neg = c(0, 0, 1))
  out <- wd_combine(s, w, lower = 0, upper = 8)
  expect_s3_class(out, "wd_set")
  expect_named(out, c("mean", "out", "neg"))
  expect_equal(unname(attr(out, "projected")), c(TRUE, TRUE, TRUE))
  expect_true(all(vapply(out, function(d) min(d$x) >= 0 && max(d$x) <= 8,
    logical(1))))
  # Clipping a non-decreasing function moves it by the clipped mass only.
  d <- s[["c"]]
  expect_equal(
    attr(wd_combine(s, c(0, 0, 1), lower = 0), "moved"), sqrt(0.2 * 1)
  )
  expect_equal(
    unclass(wd_combine(s, w[, "out"], lower = 0, upper = 8))[c("x", "cdf")],
    unclass(out[["out"]])[c("x", "cdf")]
  )
})

test_that("wd_combine() names the argument at fault", {
  s <- combine_fixture()
  expect_error(wd_combine(s, c(1, 2)), class = "quorvel_error_size")
  expect_error(wd_combine(s, c(0, 0, 0)), "all zero")
  expect_error(wd_combine(s, c(1, NA, 0)), "NA")
  expect_error(wd_combine(s, c(1, 0, 0), lower = 2, bogus = 1), "bogus")
  expect_error(wd_combine(s, c(1, 0, 0), project = NA), "project")
  expect_error(wd_combine(s, matrix(1, 2, 2)), class = "quorvel_error_size")
})
