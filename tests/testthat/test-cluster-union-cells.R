# The objects on their union grid: barycenters and distances from sparse
# products, against the native routines' exact integrals.

# Data sets that strain the cells' arithmetic: a level that dwarfs the
# spread, point masses, objects and values repeated, unequal sizes, and
# breakpoints closer than the native tolerance.
awkward_sets <- function() {
  set.seed(17)
  level <- lapply(1:30, function(i) {
    wd_sample(1e6 + rnorm(sample(2:15, 1), i %% 3, 0.01))
  })
  points <- lapply(1:30, function(i) {
    if (i %% 3 == 0) wd_distribution(i %% 5, 1) else wd_sample(rpois(6, 4))
  })
  repeated <- c(
    rep(list(wd_sample(c(1, 2, 2, 3))), 8),
    lapply(1:12, function(i) wd_sample(rep(c(0, 1, 5), c(i, 2, 12 - i))))
  )
  sizes <- lapply(c(1, 2, 400, 3, 150, 7, 1000, 1, 60, 5), function(size) {
    wd_sample(rgamma(size, 2))
  })
  near <- lapply(1:20, function(i) {
    cut <- 0.5 + (i %% 4) * 4e-13
    wd_distribution(sort(rnorm(3, i %% 2)), c(cut / 2, cut, 1))
  })
  list(
    level = wd_set(level), points = wd_set(points), repeated = wd_set(repeated),
    sizes = wd_set(sizes), near = wd_set(near)
  )
}

test_that("distances on the cells are the native integrals, within the bound", {
  sets <- awkward_sets()
  for (name in names(sets)) {
    s <- sets[[name]]
    n <- length(s)
    for (weighted in c(FALSE, TRUE)) {
      label <- paste(name, if (weighted) "with object weights" else "")
      w <- if (weighted) seq(0.5, 3, length.out = n) else NULL
      cluster <- rep_len(1:3, n)
      protos <- wd_set(lapply(1:3, function(j) {
        wd_barycenter(s[cluster == j], object_weights = w[cluster == j])
      }))
      cells <- QUORVEL:::union_cells(list(s), 2.5, w)
      exact <- 2.5 * wd_dist_to_protos(s, protos, squared = TRUE)
      # The exact prototypes placed on the cells...
      values <- QUORVEL:::cells_of_prototypes(cells, list(protos))
      fast <- QUORVEL:::cells_distances(cells, values)
      bound <- QUORVEL:::cells_bound(cells, values)
      expect_true(all(abs(fast - exact) <= bound), label = label)
      # Relative to the distance, or for a distance of zero (an object
      # equal to its prototype) to the set's spread.
      scale <- pmax(exact, 1e-12 * 2.5 * wd_var(s))
      if (name != "near") {
        expect_lt(max(abs(fast - exact) / scale), 1e-10, label = label)
      }
      # The barycenters built on the cells are the native ones to the
      # rounding of the values (the native sums, at a level of 1e6, round
      # to about n u 1e6).
      mass <- outer(cluster, 1:3, `==`) * (if (weighted) w else 1)
      built <- QUORVEL:::cells_barycenters(cells, mass, lapply(values, `*`, 0))
      level <- max(abs(unlist(lapply(unclass(s), `[[`, "x"))))
      expect_lt(max(abs(built[[1]] - values[[1]])), 1e-12 * level,
        label = label
      )
    }
  }
})

test_that("the cells weigh several variables and keep empty prototypes", {
  data <- random_clusters(50, 3)
  w <- c(0.3, 2)
  cells <- QUORVEL:::union_cells(list(data$a, data$b), w)
  cluster <- rep_len(1:4, 50)
  cluster[cluster == 4] <- 1
  mass <- outer(cluster, 1:4, `==`) * 1
  kept <- QUORVEL:::cells_of_prototypes(cells, list(data$a[1:4], data$b[1:4]))
  built <- QUORVEL:::cells_barycenters(cells, mass, kept)
  # A prototype without objects keeps its values: the fourth object's.
  expect_identical(built[[1]][, 4], kept[[1]][, 4])
  expect_identical(built[[2]][, 4], kept[[2]][, 4])
  protos <- data[1:4, ]
  for (v in c("a", "b")) {
    protos[[v]] <- wd_set(c(lapply(1:3, function(j) {
      wd_barycenter(data[[v]][cluster == j])
    }), list(data[[v]][[4]])))
  }
  exact <- wd_dist_to_protos(data, protos, w, squared = TRUE)
  expect_equal(
    QUORVEL:::cells_distances(cells, built), unname(exact),
    tolerance = 1e-12
  )
})

test_that("the union grid is the native barycenter's grid", {
  cases <- list(
    plain = c(0.25, 0.5, 1, 0.5, 0.75, 1),
    near = c(0.5, 0.5 + 5e-13, 0.5 + 1.5e-12, 1, 1 - 1e-13),
    short = c(0.3, 0.3 + 2e-12, 1)
  )
  for (name in names(cases)) {
    cdf <- cases[[name]]
    native <- QUORVEL:::native_barycenter(NULL, 1, list(
      x = list(seq_along(cdf)), cdf = list(sort(cdf))
    ))$cdf
    expect_identical(QUORVEL:::thinned_union(cdf), native, label = name)
  }
})

test_that("grouped barycenters are the barycenter of all objects", {
  data <- random_clusters(300, 8)
  lists <- QUORVEL:::set_lists(data$a)
  w <- seq(0, 2, length.out = 300)
  grouped <- QUORVEL:::grouped_barycenter(lists, seq_len(300), w)
  whole <- wd_barycenter(data$a, object_weights = w)
  expect_lt(wd_sq(grouped, whole), 1e-20 * wd_var(data$a))
})
