# A data set of random distributions with ties, zero-mass steps and
# breakpoints closer than the merge's tolerance.
random_variables <- function(n, n_vars) {
  lapply(seq_len(n_vars), function(v) {
    wd_set(lapply(seq_len(n), function(i) {
      d <- random_distribution()
      wd_distribution(d$x, cummax(d$cdf))
    }))
  })
}

test_that("tiles on parallel workers give the serial matrices bit for bit", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  set.seed(11)
  variables <- random_variables(23, 2)
  protos <- random_variables(4, 2)
  weights <- c(0.3, 1.7)
  serial <- list(
    distmat = native_distmat(variables, weights),
    protos = native_dist_to_protos(variables, protos, weights),
    dist = sqrt(as.vector(stats::as.dist(native_distmat(variables, weights)))),
    squared = as.vector(stats::as.dist(native_distmat(variables, weights)))
  )
  data <- structure(
    list(id = letters[1:23], u = variables[[1]], v = variables[[2]]),
    class = "data.frame", row.names = letters[1:23]
  )
  exported <- list(
    distmat = wd_distmat(data, weights),
    protos = wd_dist_to_protos(data, data[c(2, 7), ], weights, squared = TRUE)
  )

  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(tile_workers(), NA_real_)
  future::plan(future::multisession, workers = 2)
  expect_identical(tile_workers(), 2)
  cases <- data.frame(
    tile_size = c(NA, 1, 5, 22, 23, 40),
    why = c(
      "the chosen size", "one object per block", "an uneven last block",
      "a last block of one", "one block", "a block larger than the data"
    )
  )
  for (i in seq_len(nrow(cases))) {
    size <- if (is.na(cases$tile_size[i])) NULL else cases$tile_size[i]
    expect_identical(
      distance_matrix(variables, weights, tile_size = size), serial$distmat,
      label = paste("distance matrix,", cases$why[i])
    )
    expect_identical(
      distances_to_protos(variables, protos, weights, tile_size = size),
      serial$protos,
      label = paste("distances to prototypes,", cases$why[i])
    )
    for (squared in c(FALSE, TRUE)) {
      expect_identical(
        distance_values(variables, weights, squared, tile_size = size),
        serial[[if (squared) "squared" else "dist"]],
        label = paste("dist values,", cases$why[i])
      )
    }
  }
  expect_identical(wd_distmat(data, weights), exported$distmat)
  expect_identical(
    wd_dist_to_protos(data, data[c(2, 7), ], weights, squared = TRUE),
    exported$protos
  )
})

test_that("a plan's workers take only work that pays for their futures", {
  set.seed(12)
  variables <- random_variables(30, 2)
  old <- options(QUORVEL.threads = 1)
  on.exit(options(old))
  pairs <- 30 * 29 / 2
  cases <- data.frame(
    # (As many workers as threads: R CMD check caps the threads at 2.)
    workers = c(NA, 2, 2, 2, 1),
    pairs = c(1e12, pairs, 1e12, pairs, 1e12),
    tile_size = c(NA, NA, NA, 5, NA),
    threads = c(1, 1, 1, 1, 1),
    expected = c(FALSE, FALSE, TRUE, TRUE, FALSE),
    why = c(
      "no plan", "a small matrix", "a large one", "a tile size given",
      "no more workers than threads"
    )
  )
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    options(QUORVEL.threads = case$threads)
    size <- if (is.na(case$tile_size)) NULL else case$tile_size
    expect_identical(
      use_tiles(case$workers, variables, variables, case$pairs, size),
      case$expected,
      label = case$why
    )
  }
})
