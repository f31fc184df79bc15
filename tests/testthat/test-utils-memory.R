# Pretends that the process has `bytes` of memory left while `code` runs.
with_available <- function(bytes, code) {
  old <- options(QUORVEL.available_memory = bytes)
  on.exit(options(old))
  code
}

point_masses <- function(n) {
  wd_set(lapply(seq_len(n), function(i) wd_distribution(i, 1)))
}

test_that("results too large for the memory are refused before allocation", {
  s <- point_masses(1500)
  cases <- data.frame(
    call = I(list(
      quote(wd_distmat(s)),
      quote(wd_dist_to_protos(s, s)),
      quote(wd_gram(s)),
      quote(wd_decompose(s)),
      quote(wd_pca(s))
    )),
    message = c(
      paste(
        "`data` is too large: the distance matrix of its 1,500 objects and",
        "its `dist` need 18.0 MiB of memory, and only 16.0 MiB is available.",
        "Use fewer objects, distances to a few prototypes with",
        "wd_dist_to_protos(), or tiles of objects:",
        "wd_dist_to_protos(data[rows, ], data[cols, ]) on blocks of rows."
      ),
      paste(
        "`data` is too large: the distances of its 1,500 objects to 1,500",
        "prototypes need 51.5 MiB of memory, and only 16.0 MiB is available."
      ),
      paste(
        "`s1` is too large: the inner products of its 1,500 distributions",
        "with 1,500 need 37.8 MiB of memory, and only 16.0 MiB is available."
      ),
      paste(
        "`x` is too large: the three parts of the distances between its",
        "1,500 objects need 206.0 MiB of memory"
      ),
      paste(
        "`data` is too large: the principal components of its 1,500 objects",
        "need 32.0 MiB of memory"
      )
    )
  )
  with_available(2^24, {
    for (i in seq_len(nrow(cases))) {
      expect_error(
        eval(cases$call[[i]]), cases$message[i],
        fixed = TRUE, class = "error", label = deparse(cases$call[[i]])
      )
    }
  })
  # What fits goes ahead, and so does everything when nothing can be read,
  # and every small result.
  # The distance matrix is counted at its measured peak, about 1.05
  # doubles per pair of objects (its `dist` and the blocks it is gathered
  # from), not at twice that.
  for (available in c(19 * 2^20, NA)) {
    with_available(available, expect_s3_class(wd_distmat(s), "dist"))
  }
  with_available(0, expect_s3_class(wd_distmat(s[1:100]), "dist"))
})

test_that("the message gives the size in GiB for large matrices", {
  n <- 50000
  with_available(20 * 2^30, {
    expect_error(
      check_result_size(1.5 * n * n - n / 2, "data", "the matrix", "Do less."),
      paste(
        "`data` is too large: the matrix need 27.9 GiB of memory, and only",
        "20.0 GiB is available. Do less."
      ),
      fixed = TRUE
    )
  })
})

test_that("a control group's room is its limit less its working set", {
  cases <- data.frame(
    limit = c("1073741824", "max", "1073741824", "1073741824", NA),
    usage = c("536870912", "536870912", NA, "536870912", "1"),
    stat = c(
      "active_file 5\ninactive_file 268435456", "", "", "anon 1", ""
    ),
    expected = c(2^30 - 2^28, NA, 2^30, 2^29, NA),
    why = c(
      "inactive file cache can be reclaimed", "no limit",
      "no usage to subtract", "no cache figure", "no limit file"
    )
  )
  for (i in seq_len(nrow(cases))) {
    dir <- file.path(tempdir(), paste0("cgroup", i))
    dir.create(dir)
    files <- c(
      memory.max = cases$limit[i], memory.current = cases$usage[i],
      memory.stat = cases$stat[i]
    )
    for (f in names(files)[!is.na(files)]) {
      writeLines(files[[f]], file.path(dir, f))
    }
    room <- cgroup_room(dir, "memory.max", "memory.current", "inactive_file")
    expect_identical(room, cases$expected[i], label = cases$why[i])
    unlink(dir, recursive = TRUE)
  }
})

test_that("a limit on a parent control group binds its children", {
  root <- file.path(tempdir(), "cgroups")
  on.exit(unlink(root, recursive = TRUE))
  put <- function(dir, files) {
    dir.create(file.path(root, dir), recursive = TRUE, showWarnings = FALSE)
    for (f in names(files)) writeLines(files[[f]], file.path(root, dir, f))
  }
  # v2: the process's group and its parent say "max"; the grandparent
  # limits to 1 GiB, of which 256 MiB are in use below it.
  put("user/app/job", c(memory.max = "max", memory.current = "1000"))
  put("user/app", c(memory.max = "max", memory.current = "1000"))
  put("user", c(memory.max = "1073741824", memory.current = "268435456"))
  expect_identical(
    cgroup_available(root, "0::/user/app/job"), 2^30 - 2^28
  )
  # v1: the group's own limit is unset, its memory.stat gives the
  # effective limit of the hierarchy.
  put("memory/batch/task", c(
    memory.limit_in_bytes = "9223372036854771712",
    memory.usage_in_bytes = "134217728",
    memory.stat = paste(
      "hierarchical_memory_limit 536870912", "total_inactive_file 0",
      sep = "\n"
    )
  ))
  expect_identical(
    cgroup_available(root, "4:memory:/batch/task"), 2^29 - 2^27
  )
  # Nothing to read: no limit known.
  expect_identical(cgroup_available(root, "0::/elsewhere"), NA_real_)
})

test_that("the option standing for the available memory is checked", {
  s <- point_masses(1500)
  bad <- list(
    list(value = -1, shown = "-1"),
    list(value = "1e9", shown = "\"1e9\""),
    list(value = c(1, 2), shown = "c(1, 2)"),
    list(value = factor(1), shown = "an object of class <factor>")
  )
  for (case in bad) {
    with_available(case$value, expect_error(
      wd_distmat(s),
      paste0(
        "The option `QUORVEL.available_memory` must be a single ",
        "non-negative number of bytes, NA or NULL, not ", case$shown, "."
      ),
      fixed = TRUE, class = "quorvel_error"
    ))
  }
  with_available(Inf, expect_s3_class(wd_distmat(s), "dist"))
})

test_that("the available memory is read from the system", {
  skip_if_not(file.exists("/proc/meminfo"))
  total <- grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE)
  total <- 1024 * as.numeric(gsub("\\D", "", total))
  available <- with_available(NULL, available_memory())
  expect_gt(available, 0)
  expect_lte(available, total)
})

test_that("a dip of the available memory is read again once, after a wait", {
  readings <- function(values) {
    force(values)
    function() {
      value <- values[1]
      values <<- values[-1]
      value
    }
  }
  check <- function(read, total = function() 2^32) {
    check_result_size(
      2^22, "data", "the matrix", "Do less.",
      read = read, total = total, wait = 0
    )
  }
  with_available(NULL, {
    # 32 MiB asked: 16 MiB at first, 1 GiB a moment later.
    expect_identical(check(readings(c(2^24, 2^30))), 2^25)
    expect_error(
      check(readings(c(2^24, 2^24))),
      paste(
        "`data` is too large: the matrix need 32.0 MiB of memory, and only",
        "16.0 MiB is available (read twice, a second apart). Do less."
      ),
      fixed = TRUE, class = "quorvel_error_memory"
    )
    # More than the machine could ever give: no second reading.
    reads <- 0
    expect_error(
      check(function() {
        reads <<- reads + 1
        2^24
      }, total = function() 2^24),
      "16.0 MiB is available. Do less.", fixed = TRUE
    )
    expect_identical(reads, 1)
  })
  # Where the option stands for the measurement, it is not read again.
  with_available(2^24, expect_error(
    check(readings(c(2^24, 2^30))), "16.0 MiB is available. Do less.",
    fixed = TRUE
  ))
})

test_that("the total memory is the physical memory or a lower group limit", {
  skip_if_not(file.exists("/proc/meminfo"))
  root <- file.path(tempdir(), "cgroups-total")
  on.exit(unlink(root, recursive = TRUE))
  dir.create(file.path(root, "user/job"), recursive = TRUE)
  writeLines("max", file.path(root, "user/job/memory.max"))
  writeLines("1073741824", file.path(root, "user/memory.max"))
  expect_identical(total_memory(root, "0::/user/job"), 2^30)
  physical <- total_memory(root, "0::/elsewhere")
  expect_gt(physical, 2^30)
})

test_that("the README's memory figures are the budget's", {
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "the README is not beside the tests")
  text <- paste(readLines(readme, warn = FALSE), collapse = " ")
  factor <- QUORVEL:::peak_factors[["distmat"]]
  bytes <- sprintf("about %.1f n\u00b2 bytes", 8 * factor)
  gib <- sprintf("%.1f GiB for 50,000", 8 * factor * 5e4^2 / 2^30)
  expect_true(grepl(bytes, text, fixed = TRUE), label = bytes)
  expect_true(grepl(gib, text, fixed = TRUE), label = gib)
})
