# Observations with ties, missing values, several id columns of different
# types, and one object whose only observation of `z` is missing.
database_rows <- function() {
  set.seed(17)
  n <- 3000
  rows <- data.frame(
    site = sample(c("b", "a", "c", "B"), n, TRUE),
    year = sample(2001:2003, n, TRUE),
    temp = round(rexp(n)^2 * 10, 1),
    z = rnorm(n)
  )
  rows$z[c(5, 10)] <- NA
  rbind(rows, data.frame(site = "d", year = 2001L, temp = 1.5, z = NA))
}

database_engines <- function() {
  engines <- list()
  if (requireNamespace("RSQLite", quietly = TRUE)) {
    engines$sqlite <- function() DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  }
  if (requireNamespace("duckdb", quietly = TRUE)) {
    engines$duckdb <- function() {
      suppressMessages(DBI::dbConnect(duckdb::duckdb()))
    }
  }
  engines
}

test_that("a database table gives the in-memory data set bit for bit", {
  skip_if_not_installed("DBI")
  engines <- database_engines()
  if (length(engines) == 0) skip("neither RSQLite nor duckdb is installed")
  rows <- database_rows()
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    DBI::dbWriteTable(con, "obs", rows)
    expected <- suppressMessages(wd_data(rows, c("site", "year"),
      c("temp", "z"), na.rm = TRUE, empty = "drop"))
    expect_message(
      got <- wd_data(con, c("site", "year"), c("temp", "z"),
        table = "obs", na.rm = TRUE, empty = "drop"),
      "Dropped 1 object .*\"d.2001\""
    )
    expect_identical(got, expected, info = engine)
    if (requireNamespace("dbplyr", quietly = TRUE)) {
      lazy <- dplyr::filter(dplyr::tbl(con, "obs"), site != "d")
      expect_identical(
        wd_data(lazy, "site", "temp"),
        wd_data(rows[rows$site != "d", ], "site", "temp"),
        info = engine
      )
    }
    expect_error(
      wd_data(con, "site", "z", table = "obs"),
      "column \"z\" has missing values for 3 objects", class = "quorvel_error"
    )
    expect_error(
      wd_data(con, "site", "z", table = "obs", na.rm = TRUE),
      "column \"z\" has no observations for object \"d\"",
      class = "quorvel_error"
    )
    DBI::dbDisconnect(con)
  }
})

test_that("at a resolution, each bound is the exact distance to the data", {
  skip_if_not_installed("DBI")
  engines <- database_engines()
  if (length(engines) == 0) skip("neither RSQLite nor duckdb is installed")
  rows <- database_rows()
  rows <- rows[rows$site != "d", ]
  exact <- wd_data(rows, "site", c("temp", "z"), na.rm = TRUE)
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    DBI::dbWriteTable(con, "obs", rows)
    for (k in c(1, 5, 40, 5000)) {
      tiled <- wd_data(con, "site", c("temp", "z"), table = "obs",
        na.rm = TRUE, resolution = k)
      bound <- wd_bound(tiled)
      for (v in c("temp", "z")) {
        to_data <- mapply(wd_sq, exact[[v]], tiled[[v]])
        expect_equal(unname(to_data), unname(bound[, v]),
          tolerance = 1e-9, info = paste(engine, k, v))
        expect_equal(nobs(tiled[[v]]), nobs(exact[[v]]))
        expect_equal(vapply(tiled[[v]], mean, 1), vapply(exact[[v]], mean, 1),
          tolerance = 1e-12)
      }
      # A data frame at the same resolution gives the same tiles.
      expect_equal(
        wd_data(rows, "site", c("temp", "z"), na.rm = TRUE, resolution = k),
        tiled,
        tolerance = 1e-13, info = paste(engine, k)
      )
      # Every distance is known to within the two objects' bounds.
      d_exact <- as.matrix(wd_distmat(exact[c("site", "z")]))
      d_tiled <- as.matrix(wd_distmat(tiled[c("site", "z")]))
      slack <- outer(sqrt(bound[, "z"]), sqrt(bound[, "z"]), `+`)
      expect_true(all(abs(d_exact - d_tiled) <= slack + 1e-12))
    }
    # With one observation a tile, nothing is summarised.
    expect_true(all(wd_bound(tiled) == 0))
    expect_identical(lapply(tiled$z, `[[`, "x"), lapply(exact$z, `[[`, "x"))
    DBI::dbDisconnect(con)
  }
})

# Student t with 2.5 degrees of freedom at six scales: heavy tails, where
# tiles of equal mass lose most.
heavy_tailed_rows <- function() {
  set.seed(29)
  data.frame(
    g = rep(letters[1:6], each = 1500),
    v = stats::rt(9000, 2.5) * rep(1:6, each = 1500)
  )
}

# The bound of tiles of equal count, computed directly.
equal_mass_bound <- function(v, k) {
  v <- sort(v)
  tile <- ceiling(seq_along(v) * k / length(v))
  sum(tapply(v, tile, function(z) sum((z - mean(z))^2))) / length(v)
}

test_that("heavy tails are refined, and the bounds hold", {
  rows <- heavy_tailed_rows()
  exact <- wd_data(rows, "g", "v")
  tiled <- wd_data(rows, "g", "v", resolution = 20)
  bound <- wd_bound(tiled)[, "v"]
  expect_equal(unname(mapply(wd_sq, exact$v, tiled$v)), unname(bound),
    tolerance = 1e-9)
  # Far below tiles of equal mass, even with as many tiles as values kept.
  # K + 2 c log2(n / K) values at the most, with c = 20 / 4 tiles a band.
  size <- vapply(tiled$v, function(d) length(d$x), 1)
  expect_true(all(size <= 20 + 2 * 5 * ceiling(log2(1500 / 20))))
  for (k in c(20, max(size))) {
    equal <- tapply(rows$v, rows$g, equal_mass_bound, k = k)
    expect_true(all(bound < equal[names(bound)] / 10), info = k)
  }
  # The lower and upper tails are cut alike: the values negated give the
  # tiles mirrored.
  mirrored <- wd_data(transform(rows, v = -v), "g", "v", resolution = 20)
  for (i in seq_along(tiled$v)) {
    d <- tiled$v[[i]]
    m <- mirrored$v[[i]]
    expect_equal(m$x, -rev(d$x), tolerance = 1e-14)
    expect_equal(m$cdf, c(1 - rev(d$cdf)[-1], 1), tolerance = 1e-14)
  }
  # One tile is the mean. Means near 0 of values in the hundreds agree to
  # within the rounding of sums taken in different orders, here and below.
  one <- wd_data(rows, "g", "v", resolution = 1)
  expect_equal(unname(vapply(one$v, `[[`, 1, "x")),
    unname(vapply(exact$v, mean, 1)), tolerance = 1e-11)
  skip_if_not_installed("DBI")
  engines <- database_engines()
  if (length(engines) == 0) skip("neither RSQLite nor duckdb is installed")
  for (engine in names(engines)) {
    con <- engines[[engine]]()
    DBI::dbWriteTable(con, "obs", rows)
    for (k in c(1, 20, 7)) {
      expect_equal(
        wd_data(con, "g", "v", table = "obs", resolution = k),
        wd_data(rows, "g", "v", resolution = k),
        tolerance = 1e-11, info = paste(engine, k)
      )
    }
    DBI::dbDisconnect(con)
  }
})

test_that("database arguments are checked", {
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "obs", data.frame(g = c("a", "b"), v = 1:2))
  expect_error(wd_data(con, "g", "v"), "`table` must name the table",
    class = "quorvel_error")
  expect_error(wd_data(con, "g", "w", table = "obs"),
    "`vars` names a column that `data` does not have: \"w\"",
    class = "quorvel_error")
  expect_error(wd_data(con, "g", "v", table = "obs", resolution = 0),
    "`resolution` must be a single positive whole number",
    class = "quorvel_error")
  expect_error(wd_data(data.frame(g = 1, v = 1), "g", "v", table = "obs"),
    "`table` must be NULL unless", class = "quorvel_error")
  expect_error(wd_data(list(g = 1), "g", "v", resolution = 5),
    "`data` must be a data frame of observations or a table in a database",
    class = "quorvel_error")
})

sqlite_with <- function(...) {
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  tables <- list(...)
  for (name in names(tables)) DBI::dbWriteTable(con, name, tables[[name]])
  con
}

test_that("64-bit integers are read as doubles, negative ones included", {
  skip_if_not_installed("RSQLite")
  con <- sqlite_with()
  on.exit(DBI::dbDisconnect(con))
  DBI::dbExecute(con, "CREATE TABLE big (g INTEGER, v INTEGER, w INTEGER)")
  DBI::dbExecute(con, paste(
    "INSERT INTO big VALUES (1, 3000000000, 1), (1, -1, 2), (1, 5, 1),",
    "(1, -7, 4000000000), (5000000000, -3000000000, 1), (5000000000, -1, 3),",
    "(5000000000, -1, 1), (-2, 0, 0), (-2, 2, 1)"
  ))
  rows <- DBI::dbReadTable(con, "big")
  expect_s3_class(rows$v, "integer64")
  got <- wd_data(con, "g", "v", table = "big")
  expect_identical(got, wd_data(rows, "g", "v"))
  expect_identical(got$v[["1"]]$x, c(-7, -1, 5, 3e9))
  expect_identical(got$g, rows$g[c(8, 1, 5)])
  expect_identical(
    wd_data(con, "g", "v", weights = "w", table = "big"),
    wd_data(rows, "g", "v", weights = "w")
  )
  expect_equal(
    wd_data(con, "g", "v", table = "big", resolution = 2),
    wd_data(rows, "g", "v", resolution = 2)
  )
  # Beyond 2^53 a double holds only every other whole number (then every
  # fourth...): distinct integers become one value, with a warning.
  DBI::dbExecute(con, paste(
    "INSERT INTO big VALUES (7, 9007199254740993, 1),",
    "(7, 9007199254740992, 1), (7, -9007199254740995, 1)"
  ))
  rows <- DBI::dbReadTable(con, "big")
  expect_warning(
    got <- wd_data(con, "g", "v", table = "big"),
    "\"v\" holds whole numbers beyond 2\\^53.* is read as",
    class = "quorvel_warning_precision"
  )
  expect_identical(got, suppressWarnings(wd_data(rows, "g", "v")))
  expect_identical(got$v[["7"]]$x, c(-9007199254740996, 2^53))
  expect_identical(got$v[["7"]]$cdf, c(1 / 3, 1))
})

test_that("computed columns, odd names and ids of any type read as collected", {
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("dbplyr")
  rows <- transform(
    database_rows(),
    when = as.Date("2024-03-01") + year, warm = temp > 2, `my id` = site,
    kind = factor(site, levels = c("c", "b", "a", "d", "B")),
    check.names = FALSE
  )
  con <- sqlite_with(obs = rows)
  on.exit(DBI::dbDisconnect(con))
  lazy <- dplyr::tbl(con, "obs")
  computed <- dplyr::mutate(lazy,
    t2 = temp / 1000, z2 = as.numeric(z), n = 1L, value = temp + 1
  )
  collected <- dplyr::collect(computed)
  cases <- list(
    list(c("site", "year"), c("t2", "z2", "value")),
    list("my id", c("n", "temp")),
    list(c("when", "warm"), "t2"),
    list("kind", "t2")
  )
  for (case in cases) {
    expect_identical(
      wd_data(computed, case[[1]], case[[2]], na.rm = TRUE, empty = "drop"),
      suppressMessages(wd_data(collected, case[[1]], case[[2]],
        na.rm = TRUE, empty = "drop")),
      info = paste(case[[1]], collapse = ", ")
    ) |> suppressMessages()
  }
  # The default choice of variables sees the computed columns too.
  expect_message(
    got <- wd_data(dplyr::select(computed, site, temp, t2), "site"),
    "Distributions of \"temp\", \"t2\""
  )
  expect_identical(got, suppressMessages(wd_data(
    dplyr::collect(dplyr::select(computed, site, temp, t2)), "site"
  )))
  # A query of SQL text, and a computed column of no value at all.
  query <- dplyr::tbl(con, dbplyr::sql(
    "SELECT site AS \"my id\", temp * 2 AS t, NULL AS blank FROM obs"
  ))
  expect_identical(wd_data(query, "my id", "t"),
    wd_data(dplyr::collect(query), "my id", "t"))
  expect_error(wd_data(query, "my id", "blank", na.rm = TRUE),
    "column \"blank\" has no observations for 5 objects",
    class = "quorvel_error")
  expect_error(
    wd_data(dplyr::mutate(lazy, s = paste0(site, "!")), "year", "s"),
    "`vars` must name numeric columns; \"s\" is a character vector",
    class = "quorvel_error_type"
  )
})

test_that("ids of dates keep their type where the connection keeps it", {
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("hms")
  rows <- data.frame(
    day = as.Date("2024-03-01") + c(2, 0, 1, 0, 2), v = c(1, 2, 3, 4, 5)
  )
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:", extended_types = TRUE)
  on.exit(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "obs", rows)
  expect_identical(wd_data(con, "day", "v", table = "obs"),
    wd_data(rows, "day", "v"))
})

test_that("infinite values are refused as in a data frame", {
  skip_if_not_installed("RSQLite")
  rows <- data.frame(
    g = c("a", "a", "b", "b", "c"), v = c(1, 2, 3, Inf, -Inf),
    w = c(1, 1, 1, 1, 0)
  )
  con <- sqlite_with(obs = rows)
  on.exit(DBI::dbDisconnect(con))
  message <- "`data` column \"v\", object \"b\": `x` must be finite; it is Inf"
  expect_error(wd_data(rows, "g", "v"), message, class = "quorvel_error_value")
  for (resolution in list(NULL, 3)) {
    expect_error(
      wd_data(con, "g", "v", table = "obs", resolution = resolution), message,
      class = "quorvel_error_value"
    )
  }
  for (resolution in list(NULL, 3)) {
    expect_error(
      wd_data(con, "g", "v", table = "obs", weights = "w",
        resolution = resolution),
      message, class = "quorvel_error_value"
    )
  }
})

# A table that another process rewrites while it is read: each of its
# transactions deletes the oldest object, adds a new one of five rows and a
# row to an object chosen at random, so that every state of the table has
# objects 1000 g + 1, ..., 1000 g + r in `v`, their negatives in `z`.
# The writer stops when told (`stop_file`), when its directory is gone or
# after a minute, and says so (`done_file`), so that no test leaves it
# running.
writer_script <- function(path, stop_file, ready_file, done_file) {
  sprintf(
    r"--(
    con <- DBI::dbConnect(RSQLite::SQLite(), %s)
    DBI::dbExecute(con, "PRAGMA busy_timeout = 10000")
    set.seed(1)
    started <- Sys.time()
    oldest <- 1
    newest <- 40
    seconds <- function() {
      as.numeric(difftime(Sys.time(), started, units = "secs"))
    }
    while (!file.exists(%s) && dir.exists(dirname(%s)) && seconds() < 60) {
      DBI::dbBegin(con)
      DBI::dbExecute(con, paste("DELETE FROM obs WHERE g =", oldest))
      oldest <- oldest + 1
      newest <- newest + 1
      DBI::dbExecute(con, paste0("INSERT INTO obs VALUES ", paste0(
        "(", newest, ", ", newest * 1000 + 1:5, ", ", -(newest * 1000 + 1:5),
        ")", collapse = ", "
      )))
      g <- sample(oldest:newest, 1)
      r <- DBI::dbGetQuery(con, paste(
        "SELECT COUNT(*) AS r FROM obs WHERE g =", g
      ))$r
      v <- g * 1000 + r + 1
      DBI::dbExecute(con, sprintf(
        "INSERT INTO obs VALUES (%%d, %%d, %%d)", g, v, -v
      ))
      DBI::dbCommit(con)
      if (!file.exists(%s)) file.create(%s)
    }
    DBI::dbDisconnect(con)
    if (dir.exists(dirname(%s))) file.create(%s)
    )--",
    deparse(path), deparse(stop_file), deparse(stop_file), deparse(ready_file),
    deparse(ready_file), deparse(done_file), deparse(done_file)
  )
}

# What a data frame of a consistent state of the table gives, for the
# objects and counts that `got` has.
consistent_state <- function(got) {
  r <- nobs(got$v)
  v <- unlist(Map(function(g, r) g * 1000 + seq_len(r), got$g, r))
  rows <- data.frame(g = rep(got$g, r), v = v, z = -v)
  wd_data(rows, "g", c("v", "z"))
}

stop_writer <- function(stop_file, done_file, wait = 20) {
  file.create(stop_file)
  waited <- 0
  while (!file.exists(done_file) && waited < wait) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
}

# Reads the table `times` times while the writer runs; each result is the
# data set or the error it gave.
read_while_written <- function(times, ...) {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "obs.sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  DBI::dbExecute(con, "PRAGMA journal_mode = WAL")
  DBI::dbExecute(con, "PRAGMA busy_timeout = 10000")
  v <- outer(1:5, 1000 * (1:40), `+`)
  DBI::dbWriteTable(con, "obs", data.frame(
    g = rep(1:40, each = 5), v = as.integer(v), z = -as.integer(v)
  ))
  stop_file <- file.path(dir, "stop")
  ready_file <- file.path(dir, "ready")
  done_file <- file.path(dir, "done")
  script <- file.path(dir, "writer.R")
  writeLines(writer_script(path, stop_file, ready_file, done_file), script)
  system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
    wait = FALSE, stdout = FALSE, stderr = file.path(dir, "writer.log")
  )
  # Runs first on exit: the writer is told to stop and awaited before its
  # directory goes.
  on.exit(stop_writer(stop_file, done_file), add = TRUE, after = FALSE)
  waited <- 0
  while (!file.exists(ready_file) && waited < 30) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  if (!file.exists(ready_file)) {
    log <- readLines(file.path(dir, "writer.log"))
    skip(paste("the writer did not start:", paste(log, collapse = " ")))
  }
  lapply(seq_len(times), function(i) {
    tryCatch(
      wd_data(con, "g", c("v", "z"), table = "obs", ...),
      error = function(e) e
    )
  })
}

test_that("a table written meanwhile is read in one consistent state", {
  skip_on_cran()
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("withr")
  reads <- read_while_written(40)
  errors <- vapply(reads, inherits, logical(1), "error")
  expect_false(any(errors), info = conditionMessage(reads[errors][[1]]))
  results <- reads[!errors]
  for (got in results) expect_identical(got, consistent_state(got))
  # The writer wrote while the reads ran.
  expect_gt(length(unique(lapply(results, function(got) got$g))), 1)
  # At a resolution alike: the tiles hold every object's rows.
  tiled <- read_while_written(10, resolution = 3)
  for (got in tiled) {
    expect_false(inherits(got, "error"))
    expect_identical(nobs(got$v), nobs(got$z))
  }
})

test_that("without a read transaction, parts that disagree are refused", {
  skip_on_cran()
  skip_if_not_installed("RSQLite")
  skip_if_not_installed("withr")
  # A backend with no transactions (Spark SQL, say) reads query by query.
  local_mocked_bindings(begin_read = function(con) FALSE)
  reads <- read_while_written(60)
  changed <- vapply(reads, inherits, logical(1), "quorvel_error_data")
  for (e in reads[changed]) {
    expect_match(conditionMessage(e),
      "`data` changed while it was read: .*gave no read transaction")
  }
  others <- reads[!changed]
  expect_false(any(vapply(others, inherits, logical(1), "error")))
  for (got in others) expect_identical(got, consistent_state(got))
})

test_that("a transaction of the caller's is left open", {
  skip_if_not_installed("RSQLite")
  con <- sqlite_with(obs = data.frame(g = c(1, 1, 2), v = c(1, 2, 3)))
  on.exit(DBI::dbDisconnect(con))
  DBI::dbBegin(con)
  DBI::dbExecute(con, "INSERT INTO obs VALUES (3, 4)")
  got <- wd_data(con, "g", "v", table = "obs")
  expect_identical(got$g, c(1, 2, 3))
  expect_silent(DBI::dbCommit(con))
  # The reader's own transaction is closed after it, even after an error.
  expect_error(wd_data(con, "g", "w", table = "obs"), class = "quorvel_error")
  expect_silent(DBI::dbBegin(con))
  DBI::dbRollback(con)
})

test_that("weighted observations from a database are those of a data frame", {
  skip_if_not_installed("RSQLite")
  rows <- database_rows()
  set.seed(5)
  rows$n <- sample(0:4, nrow(rows), TRUE)
  rows$n[rows$site == "d"] <- 1L
  rows$share <- rows$n / 7
  # An object whose weights of `z` are all zero but for a missing value.
  rows <- rbind(rows, data.frame(site = "e", year = 2002L, temp = c(1, 2),
    z = c(NA, 3), n = c(1L, 0L), share = c(1, 0)))
  expected <- wd_data(rows, c("site", "year"), "temp", weights = "n")
  for (engine in setdiff(names(database_engines()), "sqlite")) {
    con <- database_engines()[[engine]]()
    DBI::dbWriteTable(con, "obs", rows)
    expect_equal(
      wd_data(con, c("site", "year"), "temp", weights = "n", table = "obs"),
      expected, tolerance = 1e-15, info = engine
    )
    expect_equal(
      wd_data(con, "site", "temp", weights = "n", table = "obs",
        resolution = 7),
      wd_data(rows, "site", "temp", weights = "n", resolution = 7),
      tolerance = 1e-12, info = engine
    )
    DBI::dbDisconnect(con, shutdown = TRUE)
  }
  con <- sqlite_with(obs = rows)
  on.exit(DBI::dbDisconnect(con))
  expect_identical(
    wd_data(con, c("site", "year"), "temp", weights = "n", table = "obs"),
    expected
  )
  expect_identical(nobs(expected$temp), vapply(
    split(rows$n > 0, interaction(rows$site, rows$year, drop = TRUE)),
    sum, 1
  )[names(expected$temp)])
  # Weights that are not whole numbers are summed by the database in its
  # own order: equal to within rounding.
  expect_equal(
    wd_data(con, "site", "temp", weights = "share", table = "obs"),
    wd_data(rows, "site", "temp", weights = "share"),
    tolerance = 1e-15
  )
  # Missing values, dropped objects and the errors, as from a data frame.
  cases <- list(
    list(c("site", "year"), "z", list(na.rm = TRUE)),
    list("site", c("z", "temp"), list(na.rm = TRUE, empty = "drop")),
    list("site", "z", list()),
    list(c("site", "year"), "z", list(na.rm = TRUE, empty = "drop"))
  )
  outcome <- function(data, case, ...) {
    tryCatch(
      suppressMessages(do.call(wd_data, c(
        list(data, case[[1]], case[[2]], weights = "n"), case[[3]], list(...)
      ))),
      error = function(e) list(class(e), sub(" at position [0-9]+", "",
        conditionMessage(e)))
    )
  }
  for (case in cases) {
    expect_identical(outcome(con, case, table = "obs"), outcome(rows, case),
      info = paste(case[[2]], collapse = ", "))
  }
  expect_match(outcome(rows, cases[[4]])[[2]],
    "object \"e.2002\": `weights` must not be all zero")
  skip_if_not_installed("dbplyr")
  kept <- dplyr::filter(dplyr::tbl(con, "obs"), site != "e")
  expect_message(
    got <- wd_data(kept, c("site", "year"), c("temp", "z"), weights = "n",
      na.rm = TRUE, empty = "drop"),
    "Dropped 1 object"
  )
  expect_identical(got, suppressMessages(wd_data(rows[rows$site != "e", ],
    c("site", "year"), c("temp", "z"), weights = "n", na.rm = TRUE,
    empty = "drop")))
})

test_that("database weights are checked as a data frame's", {
  skip_if_not_installed("RSQLite")
  rows <- data.frame(g = c("a", "a", "b"), v = c(1, 2, 3), w = c(1, 2, 1))
  bad <- list(
    list(c(1, NA, 1), "`weights` must not contain NA or NaN"),
    list(c(1, 1, Inf), "`weights` must be finite"),
    list(c(1, -2, 1), "`weights` must be non-negative"),
    list(c("1", "2", "1"), "`weights` must name a numeric column; \"w\" is a")
  )
  for (case in bad) {
    rows$w <- case[[1]]
    con <- sqlite_with(obs = rows)
    expect_error(wd_data(rows, "g", "v", weights = "w"), case[[2]],
      class = "quorvel_error")
    expect_error(wd_data(con, "g", "v", weights = "w", table = "obs"),
      case[[2]], class = "quorvel_error")
    DBI::dbDisconnect(con)
  }
  con <- sqlite_with(obs = transform(rows, w = 1))
  on.exit(DBI::dbDisconnect(con))
  expect_error(wd_data(con, "g", "v", weights = "g", table = "obs"),
    "`weights` must not be an id column", class = "quorvel_error")
})

test_that("weighted tiles are runs of weight, with exact bounds", {
  skip_if_not_installed("RSQLite")
  rows <- heavy_tailed_rows()
  set.seed(8)
  rows$w <- sample(0:5, nrow(rows), TRUE)
  rows$v <- round(rows$v, 1)
  rows$share <- rows$w / 3
  con <- sqlite_with(obs = rows)
  on.exit(DBI::dbDisconnect(con))
  exact <- wd_data(rows, "g", "v", weights = "w")
  for (k in c(1, 7, 40, 5000)) {
    tiled <- wd_data(con, "g", "v", weights = "w", table = "obs",
      resolution = k)
    expect_equal(tiled, wd_data(rows, "g", "v", weights = "w",
      resolution = k), tolerance = 1e-12, info = k)
    # Whole-number weights place every value alike in R and in SQL.
    expect_identical(lapply(tiled$v, `[[`, "cdf"), lapply(
      wd_data(rows, "g", "v", weights = "w", resolution = k)$v, `[[`, "cdf"
    ))
    expect_equal(unname(mapply(wd_sq, exact$v, tiled$v)),
      unname(wd_bound(tiled)[, "v"]), tolerance = 1e-9, info = k)
    expect_identical(nobs(tiled$v), nobs(exact$v))
    expect_equal(vapply(tiled$v, `[[`, 1, "weight"),
      vapply(exact$v, `[[`, 1, "weight"))
    expect_equal(vapply(tiled$v, mean, 1), vapply(exact$v, mean, 1),
      tolerance = 1e-12)
  }
  # One value a tile: nothing is summarised (but for the rounding of a
  # weighted mean of one value).
  expect_lt(max(wd_bound(tiled)), 1e-28)
  expect_identical(lapply(tiled$v, `[[`, "x"), lapply(exact$v, `[[`, "x"))
  # Weights that are not whole numbers: the same bounds, to within rounding.
  shared <- wd_data(con, "g", "v", weights = "share", table = "obs",
    resolution = 20)
  expect_equal(unname(mapply(wd_sq, exact$v, shared$v)),
    unname(wd_bound(shared)[, "v"]), tolerance = 1e-9)
  # Weights of 1 without ties give the tiles of no weights.
  ones <- transform(heavy_tailed_rows(), w = 1)
  parts <- function(set) lapply(set, `[`, c("x", "cdf", "nobs", "bound"))
  expect_equal(
    parts(wd_data(ones, "g", "v", weights = "w", resolution = 20)$v),
    parts(wd_data(ones, "g", "v", resolution = 20)$v),
    tolerance = 1e-13
  )
  # The errors of exact weighted reading.
  zero <- transform(rows, w = ifelse(g == "c", 0L, w))
  DBI::dbWriteTable(con, "zero", zero)
  message <- "column \"v\", object \"c\": `weights` must not be all zero"
  expect_error(wd_data(zero, "g", "v", weights = "w", resolution = 5),
    message, class = "quorvel_error")
  expect_error(wd_data(con, "g", "v", weights = "w", table = "zero",
    resolution = 5), message, class = "quorvel_error")
})

test_that("an empty table gives the empty data set of a data frame", {
  skip_if_not_installed("RSQLite")
  empty <- data.frame(g = character(), v = numeric())
  con <- sqlite_with(obs = empty)
  on.exit(DBI::dbDisconnect(con))
  expect_identical(wd_data(con, "g", "v", table = "obs"),
    wd_data(empty, "g", "v"))
  expect_identical(nrow(wd_data(con, "g", "v", table = "obs",
    resolution = 3)), 0L)
})
