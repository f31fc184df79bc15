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
      quote(wd_gram(s))
    )),
    message = c(
      paste(
        "`data` is too large: the distance matrix of its 1,500 objects and",
        "its `dist` need 25.7 MiB of memory, and only 16.0 MiB is available.",
        "Use fewer objects, distances to a few prototypes with",
        "wd_dist_to_protos(), or tiles of objects:",
        "wd_dist_to_protos(data[rows, ], data[cols, ]) on blocks of rows."
      ),
      paste(
        "`data` is too large: the distances of its 1,500 objects to 1,500",
        "prototypes need 17.2 MiB of memory, and only 16.0 MiB is available."
      ),
      paste(
        "`s1` is too large: the inner products of its 1,500 distributions",
        "with 1,500 need 17.2 MiB of memory, and only 16.0 MiB is available."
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
  for (available in c(26 * 2^20, NA)) {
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

test_that("the available memory is read from the system", {
  skip_if_not(file.exists("/proc/meminfo"))
  total <- grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE)
  total <- 1024 * as.numeric(gsub("\\D", "", total))
  available <- with_available(NULL, available_memory())
  expect_gt(available, 0)
  expect_lte(available, total)
})
