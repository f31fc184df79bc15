#' A series of distributions ordered in time
#'
#' `wd_series()` orders the distributions of a set, or of one
#' distribution-valued column of a data set, by a time column, and checks
#' the times: none may be missing (`NA`) or repeated. Times are dates
#' ([Date]), date-times ([POSIXct]) or numbers.
#'
#' The series models treat the observations as equally spaced.
#' `wd_series()` takes the smallest difference between successive times as
#' the step, records the times of that regular grid that have no
#' distribution (`gaps`), and calls the series `regular` when there are
#' none and every difference is the step. [wd_acf()] and [wd_ar()] refuse a
#' series that is not regular, naming the first gap, since their lags would
#' mean different time spans; [wd_cpd()] uses the order alone and accepts
#' any series. A lone set (no times) is taken as equally spaced in its
#' order.
#'
#' @param x A [wd_set], or a data set holding distribution-valued columns
#'   (see [wd_data()]).
#' @param time For a data set, the name of its time column; for a set, a
#'   vector of times, one per distribution.
#' @param var For a data set with several distribution-valued columns, the
#'   name of the one to take; `NULL` for the only one.
#' @return An object of class `wd_series`: a list with `set` (the
#'   distributions in time order, named by their times), `time` (the sorted
#'   times), `step` (the smallest difference, in the times' units: days for
#'   dates, seconds for date-times), `gaps` (the missing times of the
#'   regular grid) and `regular`.
#' @examples
#' days <- as.Date("2024-01-01") + c(2, 0, 1, 3)
#' s <- wd_set(lapply(1:4, function(i) wd_sample(c(i, i + 1, i + 3))))
#' wd_series(s, days)
#' wd_series(s, days + c(0, 0, 0, 5))
#' @export
wd_series <- function(x, time, var = NULL) {
  if (is.data.frame(x)) {
    if (!is.character(time) || length(time) != 1 || !time %in% names(x)) {
      stop_arg(
        "time", "must name a column of `x`, not ", describe_value(time), ".",
        class = "quorvel_error_type"
      )
    }
    cols <- distribution_columns(x, "x")
    if (is.null(var)) {
      if (length(cols$variables) != 1) {
        stop_arg(
          "var", "must name one of the distribution-valued columns of `x` (",
          paste0("`", names(cols$variables), "`", collapse = ", "),
          ") when it has several."
        )
      }
      var <- names(cols$variables)
    } else if (!is.character(var) || length(var) != 1 ||
      !var %in% names(cols$variables)) {
      stop_arg(
        "var", "must name a distribution-valued column of `x`, not ",
        describe_value(var), ".",
        class = scalar_class(var, is.character)
      )
    }
    s <- cols$variables[[var]]
    time <- x[[time]]
  } else {
    s <- check_set(x, "x")
  }
  new_series(s, check_times(time, length(s)))
}

# The times, checked: of a supported type, one per distribution, none
# missing or repeated.
check_times <- function(time, n, arg = "time") {
  if (!(inherits(time, c("Date", "POSIXct")) || (is.numeric(time) &&
    !is.object(time)))) {
    stop_arg(
      arg, "must be dates (Date), date-times (POSIXct) or numbers, not ",
      describe_value(time), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(time) != n) {
    stop_arg(
      arg, "must have one time per distribution (", n, "); it has ",
      length(time), ".",
      class = "quorvel_error_size"
    )
  }
  missing <- which(is.na(time))
  if (length(missing) > 0) {
    stop_arg(arg, "must not be missing; it is NA at position ", missing[1], ".")
  }
  if (is.numeric(time) && any(!is.finite(time))) {
    k <- which(!is.finite(time))[1]
    stop_arg(
      arg, "must be finite; it is ", describe_value(time[k]), " at position ",
      k, "."
    )
  }
  twice <- which(duplicated(time))
  if (length(twice) > 0) {
    first <- which(time == time[twice[1]])
    stop_arg(
      arg, "must not repeat a time; ", format(time[twice[1]]),
      " is at positions ", paste(first, collapse = " and "), "."
    )
  }
  time
}

new_series <- function(s, time) {
  o <- order(time)
  time <- time[o]
  s <- s[o]
  n <- length(time)
  gaps <- time[0]
  step <- NA_real_
  regular <- TRUE
  if (n >= 2) {
    d <- as.double(diff(unclass(time)))
    step <- min(d)
    # Differences that are whole multiples of the step leave gaps on the
    # grid; others make the series irregular outright.
    ratio <- d / step
    whole <- abs(ratio - round(ratio)) <= 1e-8 * ratio
    regular <- all(whole) && all(round(ratio) == 1)
    if (all(whole) && !regular) {
      at <- which(round(ratio) > 1)
      missing <- unlist(lapply(at, function(k) {
        unclass(time)[k] + step * seq_len(round(ratio[k]) - 1)
      }))
      gaps <- time[0]
      gaps <- c(gaps, structure(missing, class = class(time),
        tzone = attr(time, "tzone")))
    }
    if (!all(whole)) gaps <- NULL
  }
  names(s) <- format(time)
  structure(
    list(set = s, time = time, step = step, gaps = gaps, regular = regular),
    class = "wd_series"
  )
}

#' @export
print.wd_series <- function(x, ...) {
  n <- length(x$set)
  cat(sprintf(
    "A series of %s distributions from %s to %s\n", count_label(n),
    format(x$time[1]), format(x$time[n])
  ))
  if (x$regular) {
    cat(sprintf("Regular, one every %s\n", format_step(x)))
  } else if (is.null(x$gaps)) {
    cat("Irregular: the differences are not multiples of the smallest\n")
  } else {
    cat(sprintf(
      "One every %s, with %s missing: %s\n", format_step(x),
      count_label(length(x$gaps)), paste(utils::head(format(x$gaps), 5),
        collapse = ", "
      )
    ))
  }
  invisible(x)
}

format_step <- function(x) {
  unit <- if (inherits(x$time, "Date")) " days" else
    if (inherits(x$time, "POSIXct")) " seconds" else ""
  paste0(format(x$step), unit)
}

# The set and times of a series argument: a `wd_series`, or a set taken as
# equally spaced in its order. `regular = TRUE` refuses gaps.
series_parts <- function(x, arg, regular = FALSE) {
  if (!inherits(x, "wd_series")) {
    s <- check_set(x, arg)
    x <- new_series(s, seq_along(s))
    names(x$set) <- names(s)
  } else {
    x$set <- check_set(x$set, paste0(arg, "$set"))
  }
  if (regular && !x$regular) {
    stop_arg(
      arg, "must be equally spaced in time for lags to mean one span; ",
      if (is.null(x$gaps)) "its times are irregular" else
        paste0("it has no distribution at ", format(x$gaps[1]),
          if (length(x$gaps) > 1) paste0(" and ", length(x$gaps) - 1,
            if (length(x$gaps) == 2) " more time" else " more times")),
      ". Fill or aggregate the missing times first."
    )
  }
  x
}
