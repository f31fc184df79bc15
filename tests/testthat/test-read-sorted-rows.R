# wd_data() of a data frame sorts all rows at once; each object must still
# get exactly what wd_sample() makes of its own rows, and the tiles of
# `resolution` exactly what one object summarised at a time gives.

# Rows of about 15 observations an object: ties, signed zeros, integers,
# missing values and weights of 0, with ids of several types.
sorted_rows_fixture <- function(n = 600, objects = 40) {
  ids <- sample(seq_len(objects), n, replace = TRUE)
  rows <- data.frame(
    chr = sprintf("o%02d", ids),
    day = as.Date("2021-03-01") + ids %% 7,
    fct = factor(letters[ids %% 5 + 1], levels = rev(letters[1:5])),
    tied = round(stats::rnorm(n), 1),
    zeros = sample(c(-0, 0, 2), n, replace = TRUE),
    int = stats::rpois(n, 3),
    heavy = stats::rt(n, 2),
    w = sample(c(0, 0.5, 1, 3), n, replace = TRUE),
    stringsAsFactors = FALSE
  )
  rows$tied[sample(n, 50)] <- NA
  rows
}

# The rows of object `i` of `data`: those whose id columns all match.
object_rows <- function(rows, data, id, i) {
  Reduce(`&`, lapply(id, function(k) rows[[k]] == data[[k]][i]))
}

expect_bitwise <- function(object, expected) {
  expect_true(identical(object, expected, num.eq = FALSE))
}

test_that("each object's distribution is wd_sample() of its rows", {
  set.seed(11)
  rows <- sorted_rows_fixture()
  cases <- list(
    list(id = "chr", weights = NULL),
    list(id = c("day", "fct"), weights = NULL),
    list(id = "chr", weights = "w"),
    list(id = "fct", weights = "w")
  )
  vars <- c("tied", "zeros", "int", "heavy")
  for (case in cases) {
    data <- wd_data(rows, case$id, vars, na.rm = TRUE, weights = case$weights)
    for (v in vars) {
      for (i in seq_len(nrow(data))) {
        at <- object_rows(rows, data, case$id, i)
        expect_bitwise(
          unclass(data[[v]])[[i]],
          wd_sample(
            rows[[v]][at],
            weights = if (!is.null(case$weights)) rows[[case$weights]][at],
            na.rm = TRUE
          )
        )
      }
    }
    # The order of the rows changes nothing.
    shuffled <- rows[sample(nrow(rows)), ]
    rownames(shuffled) <- NULL
    expect_identical(
      wd_data(shuffled, case$id, vars, na.rm = TRUE, weights = case$weights),
      data
    )
  }
})

test_that("weights whose sums overflow or underflow are scaled as one object's", {
  set.seed(12)
  rows <- sorted_rows_fixture(200, 10)
  for (scale in c(1e307, 1e-318)) {
    scaled <- transform(rows, w = w * scale + (w > 0) * scale)
    data <- wd_data(scaled, "chr", "int", weights = "w")
    for (i in seq_len(nrow(data))) {
      at <- scaled$chr == data$chr[i]
      expect_bitwise(
        unclass(data$int)[[i]], wd_sample(scaled$int[at], scaled$w[at])
      )
    }
  }
})

test_that("the first object at fault is named, with its own position", {
  rows <- data.frame(
    id = c("c", "b", "b", "a", "b", "c"), v = c(Inf, 2, 1, 1, -Inf, 3),
    w = c(1, 0, 0, 1, 0, 1)
  )
  expect_errors(list(
    list(
      quote(wd_data(rows, "id", "v")),
      "`data` column \"v\", object \"b\": `x` must be finite; it is -Inf at position 3."
    ),
    list(
      quote(wd_data(rows[-5, ], "id", "v", weights = "w")),
      "`data` column \"v\", object \"b\": `weights` must not be all zero."
    ),
    list(
      quote(wd_data(rows[-5, ], "id", "v", resolution = 2)),
      "`data` column \"v\", object \"c\": `x` must be finite; it is Inf at position 1."
    )
  ))
})

test_that("a data frame with no rows gives a data set with no objects", {
  rows <- data.frame(id = character(), v = numeric(), w = numeric())
  for (data in list(
    wd_data(rows, "id", "v"), wd_data(rows, "id", "v", weights = "w"),
    wd_data(rows, "id", "v", resolution = 10)
  )) {
    expect_s3_class(data, "wd_data")
    expect_identical(nrow(data), 0L)
    expect_s3_class(data$v, "wd_set")
  }
})

# One object's tiles, summarised on its own: the tiles of its ranks, each
# inner tile by its mean (rowsum()'s sum over the count) within its
# extremes, with its squared deviations; each end tile by its distinct
# values; then equal neighbours merged.
one_object_tiles <- function(obs, schedule) {
  value <- sort(obs)
  n <- length(value)
  tile <- tile_of_ranks(seq_len(n), rep(n, n), schedule)
  pieces <- list()
  for (t in unique(tile)) {
    v <- value[tile == t]
    if (schedule$tiles > 1 && (t == 1 || t == schedule$tiles)) {
      for (u in unique(v)) {
        pieces[[length(pieces) + 1]] <- c(u, sum(v == u), 0)
      }
    } else {
      centre <- rowsum(v, rep(1, length(v)))[[1]] / length(v)
      ss <- rowsum((v - centre)^2, rep(1, length(v)))[[1]]
      pieces[[length(pieces) + 1]] <- c(
        min(max(centre, min(v)), max(v)), length(v), ss
      )
    }
  }
  pieces <- do.call(rbind, pieces)
  x <- pieces[, 1]
  first <- c(TRUE, diff(x) != 0)
  counts <- vapply(split(pieces[, 2], cumsum(first)), sum, 0)
  d <- new_wd_distribution(x[first], unname(cumsum(counts) / n), nobs = n)
  d$bound <- sum(pieces[, 3]) / n
  d
}

test_that("the tiles of a resolution are those of each object on its own", {
  set.seed(13)
  sizes <- c(1, 2, 5, 17, 60, 150, 900, 3000)
  rows <- data.frame(
    g = rep(seq_along(sizes), sizes),
    v = c(
      round(stats::rt(sum(sizes[1:5]), 2.5), 1),
      stats::rt(sum(sizes[6:8]), 2.5) * 100
    )
  )
  rows <- rows[sample(nrow(rows)), ]
  for (k in c(1, 3, 10, 100)) {
    data <- wd_data(rows, "g", "v", resolution = k)
    schedule <- tile_schedule(k, max(sizes))
    for (i in seq_along(sizes)) {
      expect_bitwise(
        unclass(data$v)[[i]],
        one_object_tiles(rows$v[rows$g == i], schedule)
      )
    }
  }
})

test_that("tiles of single observations are the exact distribution", {
  rows <- data.frame(g = rep(1:3, c(4, 50, 90)), v = round(stats::rnorm(144), 1))
  tiled <- wd_data(rows, "g", "v", resolution = 100)
  exact <- wd_data(rows, "g", "v")
  for (i in 1:3) {
    d <- unclass(tiled$v)[[i]]
    expect_identical(d$bound, 0)
    d$bound <- NULL
    expect_identical(d, unclass(exact$v)[[i]])
  }
})

test_that("many objects read in blocks are each wd_sample() of their rows", {
  # More than 2^18 rows, so that the objects are made in several blocks;
  # integer ids with gaps and negatives and factor ids with unused levels,
  # both found by counting codes.
  set.seed(13)
  n <- 3e5
  codes <- c(-4L, 0L, 7L, seq(10L, 6000L, by = 2L))
  ids <- sample(codes, n, replace = TRUE)
  rows <- data.frame(
    int_id = ids,
    fct_id = factor(ids, levels = c(9999L, rev(codes))),
    tied = round(stats::rnorm(n), 2),
    distinct = stats::rnorm(n),
    w = sample(c(0, 0.25, 1, 3), n, replace = TRUE)
  )
  rows$tied[sample(n, 500)] <- NA
  pieces <- function(column, by) {
    unname(split(rows[[column]], by, drop = TRUE))
  }
  # The distributions of a set as a plain list.
  plain <- function(s) {
    s <- unclass(s)
    attributes(s) <- NULL
    s
  }
  for (id in c("int_id", "fct_id")) {
    data <- wd_data(rows, id, c("tied", "distinct"), na.rm = TRUE)
    expect_identical(data[[id]], sort(unique(rows[[id]]))[, drop = TRUE])
    for (v in c("tied", "distinct")) {
      expected <- lapply(pieces(v, rows[[id]]), wd_sample, na.rm = TRUE)
      expect_bitwise(plain(data[[v]]), expected)
    }
    weighted <- wd_data(rows, id, "tied", na.rm = TRUE, weights = "w")
    expected <- Map(
      function(x, w) wd_sample(x, w, na.rm = TRUE),
      pieces("tied", rows[[id]]), pieces("w", rows[[id]])
    )
    expect_bitwise(plain(weighted$tied), unname(expected))
  }
  # Tiles too are made in blocks: each object's are its own.
  for (k in c(10, 100)) {
    tiled <- wd_data(rows, "int_id", "tied", na.rm = TRUE, resolution = k)
    observed <- lapply(pieces("tied", rows$int_id), function(v) v[!is.na(v)])
    schedule <- tile_schedule(k, max(lengths(observed)))
    expect_bitwise(
      plain(tiled$tied), lapply(observed, one_object_tiles, schedule)
    )
  }
  # The same objects, from ids that are hashed.
  by_text <- wd_data(
    transform(rows, chr_id = sprintf("%05d", int_id + 10L)), "chr_id",
    "distinct"
  )
  expect_bitwise(
    plain(by_text$distinct),
    plain(wd_data(rows, "int_id", "distinct")$distinct)
  )
})

test_that("counts, weights and bounds held once keep their bits", {
  # Signed zeros, NA and NaN, which unique() and match() take for equal or
  # apart in their own ways.
  cases <- list(
    c(0, -0, 0, 1, 1, NA, NaN, NA, -0, 1, 1, 1), c(-0, 0, 0, 0, 0),
    rep(NA_real_, 4), c(2, 3, 5), numeric()
  )
  for (v in cases) {
    expect_bitwise(shared_numbers(v), as.list(v))
  }
})
