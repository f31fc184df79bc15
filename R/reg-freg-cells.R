# The regression on a grid of K equal cells of probability, the stated
# approximation of wd_freg(cells = K). Each response Q_j is replaced by its
# L2 projection onto the step functions of the cells, its cell averages
# (Pi Q_j): a quantile function again, at an exactly computed distance e_j
# from Q_j. The projection is linear, so the least-squares fit of the
# averages is the projection of the exact least-squares fit, and the
# monotone projection of a step function on the cells is one on the cells:
# the approximate fit at x_i is P(Pi f_i), the exact one P(f_i), with P the
# (bounded) monotone projection. P and Pi do not lengthen distances, and
# f_i - Pi f_i = sum_j h_ij (Q_j - Pi Q_j) with the hat matrix's row h_i,
# whose squares sum to h_ii, so by Cauchy-Schwarz
#   W2(fit_i(K), fit_i) <= sqrt(h_ii) * sqrt(sum_j e_j^2),
# and each residual distance W2(Q_i, fit_i(K)) is within that bound of the
# exact one. The fit's cost is then of the order of the data plus n K,
# whatever the union grid.

check_cells <- function(cells) {
  if (is.null(cells)) {
    return(NULL)
  }
  cells <- check_count(cells, "cells")
  if (cells < 2) {
    stop_arg("cells", "must be NULL or at least 2, not ", describe_value(cells),
      ".")
  }
  cells
}

# The averages of every distribution of `lists` over the cells
# ((k - 1) / K, k / K]: a K x n matrix. Each step contributes its value times
# its overlap with each cell it meets, summed cell by cell.
cell_averages <- function(lists, cells) {
  n <- length(lists$x)
  sizes <- lengths(lists$cdf, use.names = FALSE)
  x <- unlist(lists$x, use.names = FALSE)
  to <- unlist(lists$cdf, use.names = FALSE)
  last <- cumsum(sizes)
  to[last] <- 1
  from <- c(0, to[-length(to)])
  from[last - sizes + 1L] <- 0
  first_cell <- pmin(floor(from * cells) + 1, cells)
  last_cell <- pmax(ceiling(to * cells), first_cell)
  count <- last_cell - first_cell + 1
  step <- rep.int(seq_along(x), count)
  cell <- first_cell[step] + sequence(count) - 1
  overlap <- pmin(to[step], cell / cells) - pmax(from[step], (cell - 1) / cells)
  object <- rep.int(rep.int(seq_len(n), sizes), count)
  overlap <- pmax(overlap, 0)
  # The steps of each object cover (0, 1], so every cell of every object has
  # a key, and the keys come in increasing order. A cell within one step
  # has that step's value; only cells holding a breakpoint are summed.
  key <- (object - 1) * cells + cell
  value <- x[step]
  m <- length(key)
  same <- key[-1] == key[-m]
  shared <- c(same, FALSE) | c(FALSE, same)
  out <- numeric(cells * n)
  out[key[!shared]] <- value[!shared]
  if (any(shared)) {
    at <- which(shared)
    k <- key[at]
    sums <- rowsum(cbind(value[at] * overlap[at], overlap[at]), k,
      reorder = FALSE)
    # An average lies between the values of the first and last steps it
    # takes in (rounding could put it an ulp outside), so the averages do
    # not decrease, as those of a quantile function do not.
    change <- k[-1] != k[-length(k)]
    lowest <- value[at[c(TRUE, change)]]
    highest <- value[at[c(change, TRUE)]]
    out[k[c(TRUE, change)]] <- pmin(pmax(sums[, 1] / sums[, 2], lowest),
      highest)
  }
  dim(out) <- c(cells, n)
  out
}

# freg_engine() on the cells: the same fields, the grid being the cells'
# right ends, with the distances e_j from each response to its averages.
cells_engine <- function(engine, moved, centred, cells) {
  n <- length(moved$x)
  check_result_size(
    2 * as.double(n) * cells, "cells",
    what = sprintf(
      "the averages of %s objects over %s cells", count_label(n),
      count_label(cells)
    ),
    instead = "Use fewer cells."
  )
  averages <- cell_averages(moved, cells)
  grid <- seq_len(cells) / cells
  engine$grid <- grid
  engine$widths <- diff(c(0, grid))
  engine$center <- drop(averages %*% rep(1 / n, n))
  engine$slopes <- if (ncol(centred) == 0) {
    matrix(0, cells, 0)
  } else {
    averages %*% t(least_squares_weights(centred))
  }
  ds <- lapply(seq_len(n), function(i) {
    list(x = moved$x[[i]], cdf = moved$cdf[[i]])
  })
  errors <- sqrt(pmax(native_sq_to_columns(ds, averages, grid), 0))
  leverage <- 1 / n + if (ncol(centred) == 0) 0 else
    rowSums(centred * t(solve(crossprod(centred), t(centred))))
  engine$approximation <- list(
    cells = cells,
    discretisation = times_power_of_two(errors, engine$exponent),
    bounds = times_power_of_two(unname(sqrt(leverage * sum(errors^2))),
      engine$exponent)
  )
  engine
}
