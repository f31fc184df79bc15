# The objects on the union grid of their cumulative probabilities, for
# iterations that cost a pass over the objects' support points instead of a
# merge of every object with every prototype.
#
# Per variable, the union G of all objects' cumulative probabilities is
# built once (thinned as the native barycenter thins its grid), with the
# cell of G at which every breakpoint of every object ends. A barycenter of
# objects takes one value per cell of G, so for any weights of the objects
# it is a weighted sum of their jumps at their first cells, summed up the
# cells: one sparse product for all prototypes. An object's squared
# distance to a prototype y of mean m is V_i + (mu_i - m)^2 + T - 2 C_i,
# with mu_i and V_i the object's mean and variance, T the prototype's
# variance and C_i the integral of (x - mu_i)(y - m): by summation by parts,
# the sum over the object's steps s of (x_s - x_{s+1}) P(b_s), P the prefix
# sums of the prototype's cell widths times y - m and b_s the cell at which
# step s ends: again one sparse product for all objects and prototypes.
#
# That form is a difference of integrals, so it only drives the
# iterations. Its terms are centred on the object's mean and on the
# prototype's, so that it cancels only relative to their spreads about
# those means (those of a cluster), not to the objects' level or their
# spread about the overall mean; cells_bound() gives a bound on how far it
# can be from the native routine's exact integral. What a clustering
# reports comes from the native routines.
#
# Matrix is loaded with the package, so that a first clustering does not
# pay for it.
#' @importFrom Matrix sparseMatrix
NULL

# The union grid of cumulative probabilities as the native barycenter
# builds it: sorted, a value kept only if it exceeds the last kept one by
# more than the breakpoint tolerance, ending in exactly 1.
thinned_union <- function(cdf) {
  thin_pool(sort(unique(cdf[!is.na(cdf)])))
}

# The same from the sorted distinct values.
thin_pool <- function(pool) {
  if (length(pool) == 0) {
    return(1)
  }
  if (any(diff(pool) <= breakpoint_tol)) {
    keep <- logical(length(pool))
    last <- -Inf
    for (i in seq_along(pool)) {
      if (pool[i] > last + breakpoint_tol) {
        keep[i] <- TRUE
        last <- pool[i]
      }
    }
    pool <- pool[keep]
  }
  if (pool[length(pool)] < 1 - breakpoint_tol) pool <- c(pool, 1)
  pool[length(pool)] <- 1
  pool
}

# One variable, laid end to end (flat_layout()), on its union grid:
# everything the sparse products need, and the terms of cells_bound().
variable_cells <- function(flat, weight, object_weights) {
  sizes <- flat$sizes
  n <- length(sizes)
  count <- length(flat$cdf)
  last <- as.integer(flat$ends)
  first <- last - sizes + 1L
  object <- rep.int(seq_len(n), sizes)
  # Validated cumulative probabilities hold no NA.
  pool <- sort(unique(c(flat$cdf, 1)))
  grid <- thin_pool(pool)
  cells <- length(grid)
  widths <- diff(c(0, grid))
  # The cell at which each step ends, as the quantile lookups of the native
  # kernels place it; an object's last step ends at the last cell.
  ends <- findInterval(flat$cdf, grid - breakpoint_tol)
  ends[last] <- cells
  starts <- c(0L, ends[-count])
  starts[first] <- 0L
  mass <- diff(c(0, flat$cdf))
  mass[first] <- flat$cdf[first]
  a <- if (is.null(object_weights)) 1 else object_weights[object]
  centre <- sum(a * mass * flat$x) / sum(a * mass)
  x <- flat$x - centre
  on_grid <- c(0, grid)[ends + 1L] - c(0, grid)[starts + 1L]
  # Summation by parts: each step's value less the next one's, the last
  # step's value itself.
  step_down <- x - c(x[-1], 0)
  step_down[last] <- x[last]
  sums <- rowsum(cbind(on_grid * x, abs(step_down)), object, reorder = FALSE)
  means <- sums[, 1]
  spread <- rowsum(on_grid * (x - means[object])^2, object,
    reorder = FALSE
  )[, 1]
  jumps <- x - c(0, x[-count])
  jumps[first] <- x[first]
  opens <- starts + 1L
  inside <- opens <= cells
  # Breakpoints of the pool closer than twice the tolerance are where the
  # native merges may join cells that G keeps apart, or the other way.
  gaps <- diff(pool)
  near <- gaps[gaps <= 2 * breakpoint_tol]
  list(
    n = n, cells = cells, grid = grid, widths = widths, centre = centre,
    weight = weight, means = means, spread = spread, sizes = sizes,
    variation = sums[, 2], largest = max(abs(x)),
    slack = 4 * max(abs(x))^2 * sum(near + 2 * breakpoint_tol),
    ends = ends, object = object, step_down = step_down,
    jumps = jumps[inside], jump_cells = opens[inside],
    jump_objects = object[inside]
  )
}

# All variables on their union grids, each with two sparse matrices of a
# row per cell and a column per object: `down`, the weighted steps down at
# the cells where steps end, and `up`, the jumps at the cells where steps
# begin.
union_cells <- function(variables, weights, object_weights = NULL,
                        layouts = lapply(variables, flat_layout)) {
  per_variable <- Map(
    variable_cells, layouts, weights, list(object_weights)
  )
  n <- per_variable[[1]]$n
  list(
    variables = lapply(per_variable, function(v) {
      out <- v[c("n", "cells", "grid", "widths", "centre", "weight", "means",
        "spread", "sizes", "variation", "largest", "slack")]
      out$down <- by_objects(
        v$ends, v$object, v$weight * v$step_down, v$cells, n
      )
      out$up <- by_objects(v$jump_cells, v$jump_objects, v$jumps, v$cells, n)
      out
    }),
    n = n,
    spread = Reduce(`+`, lapply(per_variable, function(v) {
      v$weight * v$spread
    }))
  )
}

# A sparse matrix (cells x n) from entries in object order and, within an
# object, in ascending cells, as the layout of a set holds them: built in
# compressed form directly, with entries of one object at one cell (steps
# that end, or begin, at the same cell) added up.
by_objects <- function(i, j, x, rows, n) {
  count <- length(i)
  key <- j * (rows + 1) + i
  same <- c(FALSE, key[-1L] == key[-count])
  if (any(same)) {
    group <- cumsum(!same)
    x <- rowsum(x, group, reorder = FALSE)[, 1]
    i <- i[!same]
    j <- j[!same]
  }
  # Sorted and without repeats by construction: the validity check, which
  # took longer than the build, is skipped.
  Matrix::sparseMatrix(
    i = as.integer(i - 1L), p = c(0L, cumsum(tabulate(j, n))),
    x = as.double(x), dims = c(as.integer(rows), as.integer(n)),
    index1 = FALSE, check = FALSE
  )
}

# The barycenters of the columns of `mass` (an object per row, non-negative,
# a prototype per column) on the cells, centred: per variable, a matrix of
# a row per cell and a column per prototype. Columns without mass are taken
# from `values`, the prototypes as they were.
cells_barycenters <- function(cells, mass, values) {
  total <- colSums(mass)
  held <- which(total > 0)
  if (length(held) == 0) {
    return(values)
  }
  scaled <- mass[, held, drop = FALSE] / rep(total[held], each = nrow(mass))
  for (v in seq_along(values)) {
    jumps <- dense(cells$variables[[v]]$up %*% scaled)
    for (c in seq_along(held)) {
      values[[v]][, held[c]] <- cumsum(jumps[, c])
    }
  }
  values
}

# A sparse matrix's product with a dense one as a base matrix: the values
# of the dense result, without the conversion's method dispatch, which took
# longer than the product.
dense <- function(m) {
  if (is.matrix(m)) m else array(m@x, m@Dim)
}

# Prototypes (a list of sets, one per variable) on the cells, centred. A
# prototype steps only at cumulative probabilities of the objects (a
# barycenter of objects, or an object), so its value on a cell is its
# quantile at the cell's end, looked up as the native kernels do.
cells_of_prototypes <- function(cells, protos, values = NULL,
                                which = seq_along(protos[[1]])) {
  k <- length(protos[[1]])
  if (is.null(values)) {
    values <- lapply(cells$variables, function(info) {
      matrix(0, info$cells, k)
    })
  }
  for (v in seq_along(protos)) {
    info <- cells$variables[[v]]
    ps <- unclass(protos[[v]])
    for (j in which) {
      x <- .subset2(ps[[j]], "x")
      at <- findInterval(
        info$grid - breakpoint_tol, .subset2(ps[[j]], "cdf"),
        left.open = TRUE
      ) + 1L
      values[[v]][, j] <- x[pmin(at, length(x))] - info$centre
    }
  }
  values
}

# The squared distances (n x k, weighted over the variables) from every
# object to the prototypes whose centred values on the cells are `values`.
# The sparse matrix holds each object's last step at its value less the
# overall centre; its term is taken back with the prototype's mean (the
# prefix sums end at the integral of y - m, zero but for rounding), so that
# the form is exact for the mean as computed.
cells_distances <- function(cells, values) {
  k <- ncol(values[[1]])
  n <- cells$n
  d <- matrix(cells$spread, n, k)
  inner <- 0
  for (v in seq_along(values)) {
    info <- cells$variables[[v]]
    prefix <- values[[v]]
    tail <- numeric(k)
    for (j in seq_len(k)) {
      y <- values[[v]][, j]
      m <- sum(info$widths * y)
      centred <- y - m
      p <- cumsum(info$widths * centred)
      prefix[, j] <- p
      d[, j] <- d[, j] +
        info$weight * ((info$means - m)^2 + sum(info$widths * centred^2))
      tail[j] <- info$weight * m * p[length(p)]
    }
    inner <- inner + dense(Matrix::crossprod(info$down, prefix)) -
      rep(tail, each = n)
  }
  d <- d - 2 * inner
  d[d < 0] <- 0
  d
}

# A bound on the distance between cells_distances() and the native
# routine's exact integral for the same objects and prototypes (both
# rounded), n x k. With u the unit roundoff and, per variable, L_i the
# object's steps and |G| the cells, V_i and T_j the variances of the object
# and the prototype, mu_i and m_j their means, R the largest |x| about the
# overall centre and D_i the sum of the object's |steps down| (its last
# value about the centre, and |m_j|, included):
#  * the variances and means are sums of at most L_i or |G| terms, within
#    (L_i + |G|) u of V_i + T_j and of R, which moves (mu_i - m_j)^2 by
#    at most twice |mu_i - m_j| (L_i + |G|) u R, plus its square;
#  * every prefix sum of the prototype is within |G| u sum_t w_t |y_t - m|
#    <= |G| u sqrt(T_j) (Cauchy-Schwarz, the widths summing to 1), and the
#    sum of L_i products with the steps down adds L_i u D_i sqrt(T_j): the
#    integral C is within (L_i + |G|) u D_i sqrt(T_j);
#  * the native merge sums at most L_i + |G| non-negative terms, each
#    within a few u of (x - y)^2 h, so within (L_i + |G|) u times
#    2 (V_i + T_j + (mu_i - m_j)^2);
#  * where the pool of breakpoints holds two closer than twice the
#    tolerance, the native merges may give a cell's width to a neighbour:
#    at most the near gaps (each widened by the tolerance) times the
#    largest (x - y)^2, 4 R^2 (`slack`).
# The factor 4 more than covers the constants of the products and sums of
# the parts. A centred value differs from the exact one by its own
# rounding, u |y|, which the first part covers.
cells_bound <- function(cells, values) {
  eps <- .Machine$double.eps
  k <- ncol(values[[1]])
  n <- cells$n
  bound <- 0
  for (v in seq_along(values)) {
    info <- cells$variables[[v]]
    y <- values[[v]]
    m <- colSums(info$widths * y)
    centred <- y - rep(m, each = nrow(y))
    moments <- colSums(info$widths * centred^2)
    terms <- 4 * eps * (info$sizes + info$cells + 16)
    apart <- abs(outer(info$means, m, `-`))
    steps <- info$variation + rep(abs(m), each = n)
    part <- terms * (3 * info$spread + rep(3 * moments, each = n) +
      3 * apart^2 + 2 * apart * info$largest + terms * info$largest^2 +
      2 * steps * rep(sqrt(moments), each = n)) + info$slack
    bound <- bound + info$weight * part
  }
  matrix(bound, n, k)
}

# The barycenter of objects (a variable's native lists `lists`, the rows
# `members`, weights `w` of positive sum) from the native routine, in two
# levels when the members are many: the barycenter of groups' barycenters
# weighted by the groups' weights is the barycenter of all (quantile
# functions average linearly), and each native call walks the grid of its
# own objects only, so that groups of 32 objects took less than half the
# time of one call over 1,500 objects of 35 steps on 14,000 cells. Both
# levels are direct weighted sums of the objects' values. The groups are
# formed where they cost less, in steps of the native walk (each object
# walks its call's grid; `cells`, the union grid's size, bounds the grid of
# all members) with about 2e4 steps of fixed cost a call.
grouped_barycenter <- function(lists, members, w, cells = Inf, size = 32L) {
  keep <- w > 0
  members <- members[keep]
  w <- w[keep]
  count <- length(members)
  support <- sum(lengths(lists$cdf[members]))
  whole <- count * min(cells, support)
  calls <- ceiling(count / size)
  grouped <- size * support + calls * min(cells, support) + 2e4 * calls
  if (count <= 2 * size || whole <= grouped) {
    out <- native_barycenter(NULL, w / sum(w), list(
      x = lists$x[members], cdf = lists$cdf[members]
    ))
    return(new_wd_distribution(out$x, out$cdf))
  }
  groups <- split(seq_len(count), ceiling(seq_len(count) / size))
  mass <- vapply(groups, function(g) sum(w[g]), numeric(1))
  parts <- lapply(groups, function(g) {
    native_barycenter(NULL, w[g] / sum(w[g]), list(
      x = lists$x[members[g]], cdf = lists$cdf[members[g]]
    ))
  })
  out <- native_barycenter(NULL, mass / sum(mass), list(
    x = lapply(parts, `[[`, "x"), cdf = lapply(parts, `[[`, "cdf")
  ))
  new_wd_distribution(out$x, out$cdf)
}

# The barycenters of the columns of `mass` (n x k, every object weighing in
# each) with positive sum, every variable, from the native routine
# (grouped_barycenter(), told the size of the union grid by `cells`);
# `protos` keeps the others.
fuzzy_barycenters <- function(protos, lists, mass, cells = NULL) {
  for (j in which(colSums(mass) > 0)) {
    members <- seq_len(nrow(mass))
    for (v in seq_along(protos)) {
      protos[[v]][[j]] <- grouped_barycenter(
        list(x = lists$X[[v]], cdf = lists$CDF[[v]]), members, mass[, j],
        if (is.null(cells)) Inf else cells$variables[[v]]$cells
      )
    }
  }
  protos
}

# What both clusterings on the union grid start from: the input as plain
# lists for the native routines, the grid of quantiles of their first
# iterations (when started from drawn objects with fixed weights,
# `seeded`), and the objects on their cells, from one layout of each
# variable.
cells_setup <- function(input, weights, seeded) {
  layouts <- input_layouts(input)
  list(
    plain = plain_input(input),
    grid = if (seeded) {
      quantile_grid(input$variables, weights, layouts = layouts)
    },
    cells = union_cells(
      input$variables, weights, input$object_weights, layouts
    )
  )
}
