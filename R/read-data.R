#' A data set of distribution-valued variables
#'
#' `wd_data()` turns long-format observations (one row per observation) into
#' a data set with one row per object: the id column(s) named by `id`, then
#' one [wd_set] per variable in `vars`, holding the empirical distribution
#' ([wd_sample()]) of that variable's observations for each object, with its
#' number of observations ([nobs()]).
#'
#' An object is one value of `id`, or with several id columns one
#' combination of their values that occurs in `data` (`id = c("cut",
#' "color")`). Id columns may be character, factor, integer, double, logical,
#' `Date` or `POSIXct`, and keep their type in the result. Objects come in
#' the order of their ids (by the levels for a factor), sorted by the first id
#' column, then the next.
#'
#' # Reading a data frame
#' Each variable's rows are sorted once, by object and then by value (a
#' radix sort), the runs of equal values of all objects are found together,
#' and the distributions are made from them without a call per object; each
#' is, bit for bit, the [wd_sample()] of its object's observations in the
#' order of the rows. On 100,000 objects of 100 values each (10^7 rows) this
#' takes about twice as long as data.table's sorted values by group (on 2
#' threads), and time grows about in proportion to the rows
#' (`bench/reading.R`).
#'
#' # Ids and labels
#' The result is a plain `data.frame`, so base R, dplyr, tibble and
#' data.table handle it: subsetting, `merge()`, `rbind()`, `split()`,
#' `dplyr::filter()`, `dplyr::left_join()` and the like keep it a valid data
#' set. The computations ([wd_distmat()], [wd_dist_to_protos()],
#' [wd_kmeans()], the plots) label their results from its id column(s), never
#' from its row names, which such operations renumber:
#'
#' 1. Each set made by `wd_data()` records the names of the id columns, and
#'    keeps that record through subsetting and combining; while the data set
#'    still has those columns, they are the ids.
#' 2. Otherwise (a data set built by hand, or after the id columns were
#'    renamed), the ids are the first of the columns that are not
#'    distribution-valued, or the first two, three and so on: the fewest
#'    leading ones that tell the rows apart, and all of them when none do.
#'    [as_wd_data()] takes `id =` to name them.
#' 3. With no such column, the ids are the row names if they were set, or
#'    else the names of the first set, or else the row numbers.
#'
#' Several id columns give labels joined by `"."`, like [interaction()].
#' Labels are unique whenever the objects are: a number whose usual text
#' would stand for another gets the digits that tell it apart (`0.3` and
#' `0.30000000000000004`), a time keeps its fraction of a second, and when
#' `"."` would give two objects one label (`"x.y"` and `"z"`, `"x"` and
#' `"y.z"`) the columns are joined by the first of `"_"`, `":"`, `"|"`,
#' `"/"`, `"~"` and `" "` that none of their values contains. Distinct values
#' that no text tells apart are an error.
#'
#' Ids must be unique: a data set with two rows of the same id is refused by
#' the computations, with the duplicated ids named.
#'
#' # Observations in a database
#' With `data` a DBI connection and `table` the name of a table, or a dbplyr
#' lazy table (a table, or a query built with dplyr verbs), the grouping,
#' sorting and counting run in the database and only per-object summaries
#' come into R, so the observations may be far more than memory holds. The
#' SQL is portable (`GROUP BY`, `COUNT`, and for a resolution the window
#' functions `ROW_NUMBER`, `COUNT` and `AVG() OVER` with `CASE` on whole
#' numbers); duckdb is the engine to use for large data, as it reads Parquet
#' and CSV files out of core.
#'
#' By default every object is read exactly: the database returns each
#' object's distinct values with their counts, and the result is the same,
#' bit for bit, as `wd_data()` of the same rows in a data frame. With
#' `resolution = K`, each object's sorted observations are cut into tiles,
#' each held by its mean (the closest step function in L2 on those tiles).
#' The middle tiles hold 1/K of the observations each. Towards both ends,
#' where the quantile function of a heavy tail is steep and a mean loses
#' most, the tiles are finer: the first and last c/K of the observations
#' (c = 8, or K/4 rounded down, at least 1, when K < 32) are cut into bands
#' of c tiles whose mass halves from band to band (1/(2K), 1/(4K), ...)
#' down to single observations, and the last few observations at either
#' end are kept as they are. An object then costs about
#' K + 2c log2(n/K) values for n observations. Each distribution records
#' its exact squared 2-Wasserstein distance to the object's observations,
#' the mean within-tile variance, as its `bound` (see [wd_bound()]), so every
#' distance is known to within the sum of the square roots of the two
#' objects' bounds. On Student t observations with 2.5 degrees of freedom
#' the bounds are tens to hundreds of times smaller than those of equal-mass
#' tiles holding as many values. The same `resolution` applied to a data
#' frame gives the same tiles, with means equal to within rounding (the
#' database sums in its own order); it is read from the same sorted rows as
#' an exact read, all objects cut into their tiles together, and takes about
#' as long. An object whose inner tiles would each hold one observation (up
#' to about K observations) keeps its exact distribution, with a bound of 0.
#'
#' @param data A data frame (or tibble, or data.table) of raw observations;
#'   or a table in a database: a DBI connection with `table`, or a dbplyr
#'   lazy table.
#' @param id The names of the column(s) that say which object an
#'   observation belongs to. They must have no missing values.
#' @param vars Names of the numeric columns to describe by distributions. By
#'   default every numeric column but the id columns, with a message that
#'   names them; columns that are not numeric are left out.
#' @param na.rm If `TRUE`, missing observations are dropped variable by
#'   variable; if `FALSE`, they are an error.
#' @param empty What to do with objects that keep no observation of a
#'   variable (all its values are missing): `"error"` reports them all,
#'   `"drop"` leaves them out of the data set, with a message naming them.
#' @param weights `NULL` for observations of equal weight, or the name of a
#'   numeric column of non-negative finite weights, one per observation (a
#'   frequency, a survey weight): each object's distributions are then the
#'   weighted samples of [wd_sample()], whose total weight they record.
#'   Observations of weight 0 are left out; an object whose weights are all 0
#'   for a variable is an error. The column is neither an id nor a variable.
#' @param table With `data` a DBI connection, the name of the table of
#'   observations (or a [DBI::Id()]).
#' @param resolution `NULL` to read every object exactly, or a number K of
#'   tiles to summarise each object by (see "Observations in a database").
#'   A data frame is summarised in the same way as a table in a database.
#' @return A data frame of class `c("wd_data", "data.frame")` with one row
#'   per object, whose row names are the object labels. The subclass only
#'   selects the `plot()` and `autoplot()` methods of a data set; code that
#'   drops it (such as `merge()` or `as_tibble()`) still has a valid data set.
#' @seealso [wd_distmat()] and [wd_dist_to_protos()] take such data sets;
#'   [wd_binned()] builds one from binned counts.
#' @examples
#' obs <- data.frame(
#'   site = rep(c("a", "b", "c"), each = 4),
#'   temp = c(10, 12, 11, 13, 20, 22, 21, 19, 15, 15, 16, 14)
#' )
#' sites <- wd_data(obs, "site", "temp")
#' sites
#' sites[2:3, ]
#' nobs(sites$temp)
#'
#' # Several id columns, and the default choice of variables.
#' quakes_by <- transform(
#'   fiji_quakes,
#'   deep = depth > 300
#' )
#' wd_data(quakes_by, c("region", "deep"), c("mag", "stations"))
#'
#' # Weighted observations: counts of each value.
#' counts <- data.frame(
#'   site = c("a", "a", "b"), temp = c(10, 12, 20), n = c(3, 1, 2)
#' )
#' wd_data(counts, "site", "temp", weights = "n")$temp
#'
#' # A table in a database (here an in-memory SQLite one): exactly, and at a
#' # resolution of 10 tiles an object, with the bound of each.
#' if (requireNamespace("RSQLite", quietly = TRUE)) {
#'   con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
#'   DBI::dbWriteTable(con, "quakes", fiji_quakes)
#'   print(wd_data(con, "region", "depth", table = "quakes")[1:3, ])
#'   tiled <- wd_data(con, "region", "depth", table = "quakes", resolution = 10)
#'   print(wd_bound(tiled)[1:3, ])
#'   DBI::dbDisconnect(con)
#' }
#' @export
wd_data <- function(
  data, id, vars = NULL, na.rm = FALSE, empty = c("error", "drop"),
  weights = NULL, table = NULL, resolution = NULL
) {
  if (is_database_source(data) || !is.null(table) || !is.null(resolution)) {
    return(database_data(
      data, id, vars, na.rm, empty, table, resolution, weights
    ))
  }
  frame_data(data, id, vars, na.rm, empty, weights)
}

