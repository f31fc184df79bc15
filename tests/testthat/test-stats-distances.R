a <- wd_distribution(c(0, 1), c(.5, 1))
b <- wd_distribution(c(1, 2), c(.5, 1))
z <- wd_distribution(0, 1)
objects <- data.frame(id = c("p", "q", "r"), row.names = c("p", "q", "r"))
objects$v1 <- wd_set(p = a, q = b, r = z)
objects$v2 <- wd_set(
  p = wd_distribution(5, 1), q = wd_distribution(5, 1),
  r = wd_distribution(7, 1)
)

test_that("pairwise computations call the kernel on validated distributions", {
  expect_identical(wd_sq(a, b), 1)
  expect_identical(wd_distance(wd_distribution(3, 1), wd_distribution(5, 1)), 2)
  expect_identical(wd_dot(a, b), 1)
  expect_identical(wd_quantile(b, c(.9, .1, .5)), c(2, 1, 1))
  expect_identical(quantile(b, c(.25, .75)), c(`25%` = 1, `75%` = 2))
  expect_identical(
    wd_quantile(objects$v1, c(.25, 1)),
    matrix(c(0, 1, 0, 1, 2, 0), 3, dimnames = list(c("p", "q", "r"), NULL))
  )
})

test_that("matrix computations are labelled and shaped like base R's", {
  g <- wd_gram(objects$v1)
  expect_identical(dimnames(g), list(c("p", "q", "r"), c("p", "q", "r")))
  expect_identical(g[["p", "q"]], wd_dot(a, b))

  d <- wd_distmat(objects, weights = c(1, .5), squared = TRUE)
  expect_s3_class(d, "dist")
  expect_identical(labels(d), c("p", "q", "r"))
  expect_identical(as.vector(d), c(1, 2.5, 4.5))
  expect_identical(attr(d, "method"), "squared 2-Wasserstein")
  expect_identical(
    as.vector(wd_distmat(objects)),
    sqrt(c(1, 0.5 + 4, 2.5 + 4))
  )
  expect_identical(attr(wd_distmat(objects), "method"), "2-Wasserstein")
  expect_s3_class(stats::hclust(d), "hclust")
  expect_identical(dim(stats::cmdscale(d, k = 1)), c(3L, 1L))
  expect_identical(
    as.vector(wd_distmat(objects$v1, squared = TRUE)), c(1, .5, 2.5)
  )

  protos <- objects[c("r", "q"), ]
  m <- wd_dist_to_protos(objects, protos, weights = c(1, .5), squared = TRUE)
  expect_identical(
    m,
    matrix(
      c(2.5, 4.5, 0, 1, 0, 4.5), 3,
      dimnames = list(c("p", "q", "r"), c("r", "q"))
    )
  )
  expect_identical(
    wd_dist_to_protos(objects, protos, weights = c(1, .5)), sqrt(m)
  )
  # Columns are matched by name, not position.
  expect_identical(
    wd_dist_to_protos(
      objects, protos[c("v2", "v1")],
      weights = c(1, .5), squared = TRUE
    ),
    m
  )
})

test_that("the default distances are what scaling and medoids expect", {
  regions <- wd_data(fiji_quakes, "region", c("depth", "mag"))
  weights <- c(1 / 10000, 1)
  d <- wd_distmat(regions, weights = weights)
  squared <- wd_distmat(regions, weights = weights, squared = TRUE)
  expect_identical(as.vector(d), sqrt(as.vector(squared)))
  expect_identical(labels(d), labels(squared))
  expect_identical(attr(d, "Size"), nrow(regions))

  # The metric is Euclidean: classical scaling of the distances leaves no
  # negative eigenvalue beyond rounding (the squared ones give -134 against
  # +1306).
  eig <- stats::cmdscale(d, k = 2, eig = TRUE)$eig
  expect_gt(min(eig), -1e-9 * max(eig))

  protos <- regions[c(1, 5, 9), ]
  expect_identical(
    wd_dist_to_protos(regions, protos, weights = weights),
    sqrt(wd_dist_to_protos(regions, protos, weights = weights, squared = TRUE))
  )

  skip_if_not_installed("cluster")
  by_hand <- sqrt(squared)
  expect_identical(
    cluster::pam(d, 3)[c("medoids", "clustering", "objective")],
    cluster::pam(by_hand, 3)[c("medoids", "clustering", "objective")]
  )
  groups <- cutree(stats::hclust(d, method = "ward.D2"), 3)
  widths <- c("cluster", "neighbor", "sil_width")
  expect_identical(
    cluster::silhouette(groups, d)[, widths],
    cluster::silhouette(groups, by_hand)[, widths]
  )
})

test_that("the barycenter is a distribution; weights are scaled to sum to 1", {
  s <- wd_set(
    wd_distribution(c(1, 3), c(.5, 1)),
    wd_distribution(c(2, 4, 6), c(.25, .75, 1))
  )
  expect_identical(
    wd_barycenter(s), wd_distribution(c(1.5, 2.5, 3.5, 4.5), c(.25, .5, .75, 1))
  )
  expect_identical(mean(s, object_weights = c(2, 2)), wd_barycenter(s))
  # The old name of the object weights still works, and says so.
  expect_warning(
    expect_identical(wd_barycenter(s, weights = c(1, 3)), wd_barycenter(s, c(1, 3))),
    class = "quorvel_warning_deprecated"
  )
  expect_warning(
    expect_identical(mean(s, weights = c(1, 3)), mean(s, object_weights = c(1, 3))),
    class = "quorvel_warning_deprecated"
  )
  expect_identical(
    wd_barycenter(s, object_weights = c(1, 0)),
    wd_distribution(c(1, 1, 3, 3), c(.25, .5, .75, 1))
  )
})

test_that("computations refuse bad input before native code runs", {
  cases <- list(
    list(
      quote(wd_sq(a, 1)),
      "`b` must be a <wd_distribution>, not 1."
    ),
    list(
      quote(
        wd_dot(structure(list(x = 1, cdf = .5), class = "wd_distribution"), a)
      ),
      "`a` is not a valid distribution: `cdf` must end at 1"
    ),
    list(
      quote(wd_quantile(a, c(.5, NA))),
      "`probs` must not contain NA or NaN; it has NA at position 2."
    ),
    list(
      quote(wd_quantile(a, 1.5)),
      "`probs` must lie within [0, 1]; it is 1.5 at position 1."
    ),
    list(
      quote(wd_gram(list(a))),
      "`s1` must be a <wd_set> of distributions, not a list."
    ),
    list(
      quote(wd_distmat(objects, weights = 1)),
      "`weights` must have one value per distribution-valued variable (2); it has 1."
    ),
    list(
      quote(wd_distmat(objects, weights = c(1, -1))),
      "`weights` must be non-negative; it is -1 at position 2."
    ),
    list(
      quote(wd_distmat(objects, weights = c(1, NaN))),
      "`weights` must not contain NA or NaN; it has NaN at position 2."
    ),
    list(
      quote(wd_distmat(objects, squared = "yes")),
      "`squared` must be TRUE or FALSE"
    ),
    list(
      quote(wd_distmat(objects["id"])),
      "`data` has no distribution-valued columns; build it with wd_data()."
    ),
    list(
      quote(wd_distmat(matrix(1:4, 2))),
      "`data` must be a data frame of distribution-valued columns"
    ),
    list(
      quote(wd_dist_to_protos(objects, objects["v1"])),
      "`protos` must have the distribution-valued columns of `data`; it lacks \"v2\"."
    ),
    list(
      quote(wd_dist_to_protos(objects, objects$v1)),
      "`protos` must be of the same kind as `data`: a data set, not an object of class <wd_set>."
    ),
    list(
      quote(wd_barycenter(wd_set())), "`s` must hold at least one distribution."
    ),
    list(
      quote(wd_barycenter(objects$v1, object_weights = c(0, 0, 0))),
      "`object_weights` must not be all zero."
    ),
    list(
      quote(wd_barycenter(objects$v1, object_weights = c(1, Inf, 1))),
      "`object_weights` must be finite; it is Inf at position 2."
    )
  )
  expect_errors(cases)
})

test_that("squared distances agree with transport on random samples", {
  skip_if_not_installed("transport")
  set.seed(4)
  for (k in 1:100) {
    n <- sample(1:30, 2, replace = TRUE)
    x <- round(stats::rnorm(n[1]), sample(1:3, 1))
    y <- round(stats::rexp(n[2]), sample(1:3, 1))
    wx <- stats::runif(n[1])
    wy <- stats::runif(n[2])
    ours <- wd_sq(wd_sample(x, wx), wd_sample(y, wy))
    theirs <- transport::wasserstein1d(x, y, p = 2, wa = wx, wb = wy)^2
    expect_equal(ours, theirs, tolerance = 1e-10)
  }
})

test_that("computations leave the random-number state as they found it", {
  a <- wd_sample(c(0, 1, 4))
  b <- wd_sample(c(2, 3))
  s <- wd_set(a = a, b = b, c = wd_sample(5:9))
  failures <- 0
  calls <- list(
    sq = function() wd_sq(a, b),
    dot = function() wd_dot(a, b),
    quantile = function() quantile(s, 0.5),
    gram = function() wd_gram(s),
    distmat = function() wd_distmat(s),
    to_protos = function() wd_dist_to_protos(s, s[1:2]),
    barycenter = function() mean(s),
    # A native call that fails: the routine's thread setting is escalated
    # to an error, after the scope has saved a seed.
    failed = function() {
      # A setting warns once, so each run has one of its own.
      failures <<- failures + 1
      many <- wd_set(lapply(1:300, function(i) wd_sample(c(i, i + 1))))
      withr::with_options(
        list(warn = 2, QUORVEL.threads = paste("setting", failures)),
        expect_error(wd_distmat(many), "QUORVEL.threads")
      )
    }
  )
  global <- globalenv()
  saved <- if (exists(".Random.seed", global)) get(".Random.seed", global)
  on.exit(if (!is.null(saved)) assign(".Random.seed", saved, envir = global))
  for (name in names(calls)) {
    if (exists(".Random.seed", global)) rm(".Random.seed", envir = global)
    calls[[name]]()
    expect_false(exists(".Random.seed", global), label = name)
    set.seed(42)
    state <- get(".Random.seed", global)
    calls[[name]]()
    expect_identical(get(".Random.seed", global), state, label = name)
  }

  skip_if_not_installed("future")
  if (exists(".Random.seed", global)) rm(".Random.seed", envir = global)
  withr::local_options(future.rng.onMisuse = "error")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_identical(
    future::value(future::future(wd_distmat(s))), wd_distmat(s)
  )
})

test_that("the dist's values in blocks are the native matrix's, bit for bit", {
  set.seed(5)
  random_set <- function(n) {
    wd_set(lapply(seq_len(n), function(i) {
      x <- round(stats::rnorm(sample(1:6, 1)), 1)
      wd_sample(x, stats::runif(length(x)))
    }))
  }
  for (n in c(0, 1, 2, 3, 10, 41)) {
    variables <- list(random_set(n), random_set(n))
    weights <- c(0.3, 2)
    expected <- as.vector(stats::as.dist(native_distmat(variables, weights)))
    # Blocks of one object, widths that do not divide n - 1, and one block.
    for (width in c(1L, 2L, 7L, 64L)) {
      expect_identical(
        native_dist_values(variables, weights, width), expected,
        label = sprintf("n = %d, width = %d", n, width)
      )
    }
  }
  expect_identical(
    unclass(wd_distmat(wd_set(variables[[1]]))),
    sqrt(as.vector(stats::as.dist(native_distmat(variables[1], 1)))),
    ignore_attr = TRUE
  )
})
