#' Distributions from histograms
#'
#' `wd_histogram()` reads a histogram (bin edges and counts) as the
#' distribution with mass `counts[k] / sum(counts)` spread uniformly over bin
#' k, whose quantile function is linear within each bin. This is how binned
#' data are read in the literature on histogram-valued data, and it is the
#' reading to use for measurements that vary continuously within their bins:
#' distances, means and spreads come out close to those of the raw
#' observations from about 20 bins on. Counts of values that can only be the
#' bins' centres (ratings 1 to 10 counted in bins of width 1 around each
#' rating, ages in whole years) are read exactly by the midpoint reading
#' instead, below.
#'
#' # How it is stored
#' Distributions are held as step quantile functions, so each bin is cut into
#' `steps` sub-steps of equal mass, each at the mean of the linear quantile
#' function over it (the closest step function in L2). The exact squared
#' 2-Wasserstein distance from the stored steps to the uniform reading is
#' \deqn{\sum_k p_k w_k^2 / (12 m^2)}{sum_k p_k w_k^2 / (12 m^2)}
#' for bin masses \eqn{p_k}, bin widths \eqn{w_k} and \eqn{m} sub-steps. It
#' is recorded as the distribution's `bound`, shown when it is printed and
#' read by [wd_bound()]. By default `steps` is the smallest \eqn{m} for which
#' the bound is at most a millionth of the variance of the uniform reading:
#' the stored steps are then within a thousandth of its standard deviation of
#' it in W2 distance, which leaves distances between nearby histograms
#' unchanged in their first digits. That is at most 1000 sub-steps a bin,
#' and fewer the more bins there are (about 230 for 10 equal bins over a
#' normal sample, 25 for 100). Counts are never expanded into observations:
#' memory grows with the number of bins only, whatever the total count.
#'
#' # The midpoint reading
#' `reading = "midpoint"` puts each bin's mass at its midpoint (one sub-step
#' a bin). Where the values counted are the midpoints themselves (integer
#' ratings, each in a bin of width 1 centred on it) this is the exact
#' distribution of the data, and the uniform reading would add a spread they
#' do not have. For measurements spread within their bins it is biased: it
#' adds \eqn{\sum_k p_k w_k^2 / 12} (Sheppard's term) to every variance,
#' and between nearby histograms its squared distances can be many times too
#' large. Its bound is that term, the distance to the uniform reading.
#'
#' # Open-ended bins
#' A first edge of `-Inf` or a last edge of `Inf` leaves a bin with no width
#' to spread its mass over. Such a bin is refused unless its count is zero
#' (then it is dropped) or `lower` (for the first) or `upper` (for the last)
#' gives the edge to read it with.
#'
#' @param breaks The bin edges, increasing: one more than the counts. For
#'   several histograms, one vector shared by all, or a list of one vector
#'   per histogram (each may have its own bins).
#' @param counts The count (or any non-negative mass) of each bin; bins may
#'   be empty, but not all of them. A list of such vectors, or a matrix with
#'   one row per histogram, gives a [wd_set], named by the list's names or
#'   the matrix's row names.
#' @param steps `NULL` for the default number of sub-steps a bin (see
#'   above), or a positive whole number.
#' @param reading `"uniform"` (mass spread over each bin) or `"midpoint"`
#'   (mass at the midpoints; biased, see above).
#' @param lower,upper The value that closes an open first (or last) bin:
#'   `NULL`, one number, or one per histogram.
#' @return A [wd_distribution] for one histogram, or a [wd_set] of them. Each
#'   records its `bound`; [nobs()] is the total count when the counts are
#'   whole numbers.
#' @seealso [wd_binned()] for a data set from binned rows, [wd_quantile_table()]
#'   for quantile tables, [wd_bound()].
#' @examples
#' h <- wd_histogram(breaks = c(0, 10, 20, 50), counts = c(12, 30, 8))
#' h
#' mean(h)
#'
#' # Histograms with their own bins, one of them open at the top.
#' s <- wd_histogram(
#'   breaks = list(north = c(0, 5, 10, 20), south = c(0, 10, 20, Inf)),
#'   counts = list(north = c(3, 9, 4), south = c(2, 7, 1)),
#'   upper = 40
#' )
#' wd_distance(s[[1]], s[[2]])
#' wd_bound(s)
#'
#' # The midpoint reading overstates the distance between nearby histograms.
#' breaks <- seq(-4, 4, by = 0.8)
#' a <- diff(pnorm(breaks))
#' b <- diff(pnorm(breaks, mean = 0.05))
#' wd_sq(wd_histogram(breaks, a), wd_histogram(breaks, b))
#' wd_sq(
#'   wd_histogram(breaks, a, reading = "midpoint"),
#'   wd_histogram(breaks, b, reading = "midpoint")
#' )
#' @export
wd_histogram <- function(
  breaks, counts, steps = NULL, reading = c("uniform", "midpoint"),
  lower = NULL, upper = NULL
) {
  steps <- histogram_steps(steps, reading)
  if (is.numeric(counts) && is.null(dim(counts))) {
    check_edge(lower, 1, "lower")
    check_edge(upper, 1, "upper")
    if (is.list(breaks)) {
      stop_arg(
        "breaks", "must be a numeric vector for one histogram, not a list.",
        class = "quorvel_error_type"
      )
    }
    return(histogram_reading(
      breaks, counts, steps, lower, upper, "breaks", "counts"
    ))
  }
  counts <- histogram_counts(counts)
  n <- length(counts)
  own_breaks <- is.list(breaks)
  breaks <- histogram_breaks(breaks, n)
  lower <- rep_edge(check_edge(lower, n, "lower"), n)
  upper <- rep_edge(check_edge(upper, n, "upper"), n)
  items <- lapply(seq_len(n), function(i) {
    histogram_reading(
      breaks[[i]], counts[[i]], steps, lower[[i]], upper[[i]],
      if (own_breaks) sprintf("breaks[[%d]]", i) else "breaks",
      sprintf("counts[[%d]]", i)
    )
  })
  names(items) <- names(counts)
  new_wd_set(items)
}

# Several histograms' counts as a list of vectors (a matrix by its rows).
histogram_counts <- function(counts) {
  if (is.matrix(counts) && is.numeric(counts)) {
    counts <- stats::setNames(
      lapply(seq_len(nrow(counts)), function(i) counts[i, ]),
      rownames(counts)
    )
  }
  if (!is.list(counts) || is.data.frame(counts)) {
    stop_arg(
      "counts", "must be a numeric vector, a list of them or a numeric ",
      "matrix, not ", describe_value(counts), ".",
      class = "quorvel_error_type"
    )
  }
  if (length(counts) == 0) {
    stop_arg("counts", "must hold at least one histogram.",
      class = "quorvel_error_size"
    )
  }
  counts
}

# The breaks of each of `n` histograms: their own (a list) or one vector
# shared by all.
histogram_breaks <- function(breaks, n) {
  if (!is.list(breaks)) {
    return(rep(list(breaks), n))
  }
  if (length(breaks) != n) {
    stop_arg(
      "breaks", "must be one vector, or a list of one per histogram (",
      n, "); it has ", length(breaks), ".",
      class = "quorvel_error_size"
    )
  }
  breaks
}

# The sub-steps a bin: the midpoint reading is one sub-step at the middle.
histogram_steps <- function(steps, reading) {
  reading <- check_choice(reading, c("uniform", "midpoint"), "reading")
  steps <- check_steps(steps)
  if (reading == "uniform") {
    return(steps)
  }
  if (!is.null(steps) && steps != 1) {
    stop_arg(
      "steps", "must be NULL or 1 with `reading = \"midpoint\"`, not ",
      describe_value(steps), "."
    )
  }
  1
}

# NULL, or finite numbers: one, or one per histogram.
check_edge <- function(value, n, arg) {
  if (is.null(value)) {
    return(NULL)
  }
  value <- check_finite_numeric(value, arg)
  if (!(length(value) %in% c(1, n))) {
    stop_arg(
      arg, "must be NULL, one number or one per histogram (", n, "); it has ",
      length(value), ".",
      class = "quorvel_error_size"
    )
  }
  value
}

rep_edge <- function(value, n) {
  if (is.null(value)) vector("list", n) else as.list(rep_len(value, n))
}

# One histogram's bins checked, open ends closed or dropped, and read.
histogram_reading <- function(breaks, counts, steps, lower, upper, breaks_arg,
                              counts_arg) {
  if (!is.numeric(breaks)) {
    stop_arg(
      breaks_arg, "must be a numeric vector, not ", describe_value(breaks), ".",
      class = "quorvel_error_type"
    )
  }
  check_no_missing(breaks, breaks_arg)
  counts <- check_masses(counts, counts_arg)
  check_bin_edges(breaks, length(counts), breaks_arg)
  n <- length(breaks)
  breaks[1] <- close_edge(
    breaks[1], counts[1], lower, -Inf, breaks[2], breaks_arg, "lower"
  )
  breaks[n] <- close_edge(
    breaks[n], counts[n - 1], upper, Inf, breaks[n - 1], breaks_arg, "upper"
  )
  check_finite_bins(breaks, breaks_arg)
  linear_reading(
    breaks[-n], breaks[-1], counts, steps,
    nobs = whole_total(counts)
  )
}

# One edge more than the `bins`, in increasing order.
check_bin_edges <- function(breaks, bins, breaks_arg) {
  if (length(breaks) != bins + 1) {
    stop_arg(
      breaks_arg, "must have one more edge than there are counts (",
      bins + 1, "); it has ", length(breaks), ".",
      class = "quorvel_error_size"
    )
  }
  check_non_decreasing(breaks, breaks_arg)
  repeated <- which(breaks[-1] == breaks[-length(breaks)])
  if (length(repeated) > 0) {
    stop_arg(
      breaks_arg, "must not repeat an edge; it repeats ",
      describe_value(breaks[repeated[1]]), " at position ",
      repeated[1] + 1, "."
    )
  }
}

# Once the open ends are closed, every bin must be finite and narrower than
# the largest double.
check_finite_bins <- function(breaks, breaks_arg) {
  n <- length(breaks)
  wide <- which(is.infinite(diff(breaks)) & is.finite(breaks[-1]) &
    is.finite(breaks[-n]))
  if (length(wide) > 0) {
    stop_arg(
      breaks_arg, "must have bins narrower than the largest double; bin ",
      wide[1], " is wider."
    )
  }
  inner <- which(is.infinite(breaks))
  if (length(inner) > 0) {
    stop_arg(
      breaks_arg, "may be infinite only at its ends; it is ",
      breaks[inner[1]], " at position ", inner[1], "."
    )
  }
}

# An open end closed by its bound, or by the next edge when the open bin is
# empty (it carries no mass, so where it ends does not matter).
close_edge <- function(edge, count, bound, open, next_edge, breaks_arg,
                       bound_arg) {
  if (edge != open) {
    return(edge)
  }
  if (count == 0) {
    return(next_edge)
  }
  if (is.null(bound)) {
    stop_arg(
      breaks_arg, "has an open ", if (open < 0) "first" else "last",
      " bin (", open, ") with a count of ", count, "; give `", bound_arg,
      "` to close it, or leave that bin out."
    )
  }
  beyond <- if (open < 0) bound >= next_edge else bound <= next_edge
  if (beyond) {
    stop_arg(
      bound_arg, "must be ", if (open < 0) "below" else "above",
      " the other edge of the open bin (", describe_value(next_edge), "), not ",
      describe_value(bound), "."
    )
  }
  bound
}

# Non-negative finite masses, not all zero.
check_masses <- function(counts, arg) {
  counts <- check_weights(counts, length(counts), arg, "bin")
  if (length(counts) == 0) stop_arg(arg, "must have at least one bin.",
    class = "quorvel_error_size")
  if (!(max(counts) > 0)) stop_arg(arg, "must not be all zero.")
  counts
}

# The total of whole-number counts, the number of observations binned; NA
# for masses that are not counts.
whole_total <- function(counts) {
  if (all(counts == round(counts))) sum(counts) else NA_real_
}
