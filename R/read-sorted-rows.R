# The observations of one variable of a data frame, sorted once by object
# and value, and the distributions made from them without a call per object.
#
# Reading object by object (a wd_sample() each) cost tens of microseconds an
# object in checks, a sort and the making of vectors, 85% of wd_data() on
# many small objects. Here one radix sort of all the rows by object, then by
# value, puts each object's observations in the order wd_sample() sorts
# them (both sorts are stable radix sorts of the same values), the runs of
# equal values are found for all objects at once, and the faults wd_sample()
# reports are looked for in bulk: only an object found at fault is read by
# wd_sample() again, which then gives the error it always gave. Every value
# of every distribution comes out of the same floating-point operations, in
# the same order, as wd_sample() performs them.

# The observations of `values` (one variable) of every object, checked and
# sorted. Returns the sorted values `x` (doubles), their `weights` (NULL
# when unweighted), `size` (observations per object, those of weight 0 left
# out), each object's `total` weight (NULL when unweighted) and `empty`,
# the objects with no observation at all.
sorted_variable <- function(values, weights, objects, v, na.rm, empty) {
  labels <- objects$labels
  count <- length(labels)
  group <- objects$group
  seen <- observed_rows(values, group, count)
  rows <- seen$rows
  observed <- seen$observed
  none <- which(observed == 0)
  check_observed(v, labels, seen$has_na, none, na.rm, empty)
  rm(seen)
  x <- as.double(if (is.null(rows)) values else values[rows])
  g <- if (is.null(rows)) group else group[rows]
  w <- if (!is.null(weights) && !is.null(rows)) weights[rows] else weights
  every_row <- is.null(rows)
  rm(rows)

  kept <- positive_rows(x, g, w, observed, count)
  if (any(kept$faulty)) {
    sample_fault(which(kept$faulty)[1], values, weights, objects, v, na.rm)
  }
  x <- kept$x
  g <- kept$g
  w <- kept$w
  rm(kept)

  # Every row counts unless some were missing or of weight 0.
  size <- if (every_row && is.null(w)) observed else tabulate(g, count)
  # A weighted sample divides by its total weight, summed in the order of
  # the observations, as sum() sums (in extended precision).
  total <- if (!is.null(w)) {
    vapply(split(w, object_factor(g, count)), sum, numeric(1),
      USE.NAMES = FALSE
    )
  }
  o <- order(g, x, method = "radix")
  rm(g)
  x <- x[o]
  if (!is.null(w)) w <- w[o]
  rm(o)
  list(
    x = x, weights = w, size = size,
    total = total, empty = none
  )
}

# The rows of `values` that are not missing (NULL when none is), and for
# each of the `count` objects of `group` whether it has a missing value and
# how many it has observed.
observed_rows <- function(values, group, count) {
  if (!anyNA(values)) {
    return(list(
      rows = NULL, has_na = logical(count), observed = tabulate(group, count)
    ))
  }
  missing <- is.na(values)
  has_na <- tabulate(group[missing], count) > 0
  rows <- which(!missing)
  rm(missing)
  list(rows = rows, has_na = has_na, observed = tabulate(group[rows], count))
}

# The faults wd_sample() finds in an object's observations: a value that
# is not finite, and weights that are all 0 (`faulty`, by object); and the
# observations `x`, their objects `g` and weights `w` without those of
# weight 0.
positive_rows <- function(x, g, w, observed, count) {
  # The sum is finite when every value is (or else it may have overflowed).
  faulty <- logical(count)
  if (!is.finite(sum(x))) faulty[g[is.infinite(x)]] <- TRUE
  if (!is.null(w)) {
    positive <- w > 0
    faulty <- faulty | (observed > 0 & tabulate(g[positive], count) == 0)
    if (!all(positive)) {
      x <- x[positive]
      g <- g[positive]
      w <- w[positive]
    }
  }
  list(x = x, g = g, w = w, faulty = faulty)
}

# TRUE where a run of equal values starts, in values sorted by object, of
# `size` values each: at every change of value, and at the first value of
# each object. Ranges index without a mask, which negative indices would
# make.
run_starts <- function(x, size) {
  n <- length(x)
  if (n == 0) {
    return(logical())
  }
  later <- seq.int(2L, length.out = n - 1L)
  first <- c(TRUE, x[later] != x[seq_len(n - 1L)])
  first[(cumsum(size) - size + 1L)[size > 0]] <- TRUE
  first
}

# The last position of each run of a vector of length n, from the runs'
# first positions.
run_ends <- function(starts, n) {
  if (length(starts) == 0) {
    return(integer())
  }
  c(starts[seq.int(2L, length.out = length(starts) - 1L)] - 1L, n)
}

# Sums of the contiguous pieces of `x` that start at `starts` and hold
# `lengths` values, each summed from 0 in the order of its values, in
# double precision: the sums rowsum() gives of each piece, bit for bit,
# without the hashing of group labels and the names it spends most of its
# time on. Pieces are taken longest first, so that the j-th values of the
# pieces long enough to have one are one contiguous run of them.
piece_sums <- function(x, starts, lengths) {
  # The first values of all pieces, added to 0 as rowsum() adds them.
  sums <- 0 + x[starts]
  long <- which(lengths > 1L)
  if (length(long) == 0) {
    return(sums)
  }
  long <- long[order(lengths[long], decreasing = TRUE, method = "radix")]
  longest <- lengths[long[1]]
  # How many pieces hold at least j values, for each j.
  reaching <- rev(cumsum(rev(tabulate(lengths[long], longest))))
  # The running sums and positions of the pieces still being summed, a
  # prefix of `long` that shrinks as pieces end.
  at <- starts[long]
  partial <- sums[long]
  active <- length(long)
  for (j in seq.int(2L, length.out = longest - 1L)) {
    if (reaching[j] < active) {
      done <- seq.int(reaching[j] + 1L, active)
      sums[long[done]] <- partial[done]
      active <- reaching[j]
      at <- at[seq_len(active)]
      partial <- partial[seq_len(active)]
    }
    at <- at + 1L
    partial <- partial + x[at]
  }
  sums[long[seq_len(active)]] <- partial
  sums
}

# The objects as a factor of `count` levels, for split(), without the
# sorting and matching that as.factor() would spend on them.
object_factor <- function(g, count) {
  structure(g, levels = as.character(seq_len(count)), class = "factor")
}

# An object at fault is read again by wd_sample(), in its rows' order, so
# that it reports the fault as it always has.
sample_fault <- function(i, values, weights, objects, v, na.rm) {
  rows <- which(objects$group == i)
  tryCatch(
    wd_sample(values[rows], weights = weights[rows], na.rm = na.rm),
    error = function(e) {
      stop_arg(
        "data", "column \"", v, "\", object \"", objects$labels[i], "\": ",
        conditionMessage(e),
        class = if (inherits(e, "quorvel_error")) class(e)[1] else
          "quorvel_error_value"
      )
    }
  )
  stop("internal error: object ", i, " was taken for faulty but is not.")
}

# The empirical distributions of sorted_variable()'s rows, one per object
# (NULL for an object without observations), as wd_sample() makes them.
# They are made a few thousand objects at a time (about 2^18 values, see
# value_chunks()): each step lays out vectors as long as the rows, and for
# all of them at once each such vector was a fresh mapping of memory,
# faulted in page by page, which took a quarter of the reading's time.
sample_distributions <- function(rows, values, weights, objects, na.rm) {
  size <- rows$size
  out <- vector("list", length(size))
  present <- which(size > 0L)
  last <- cumsum(as.double(size))
  for (chunk in value_chunks(size[present])) {
    at <- present[chunk]
    span <- seq.int(last[at[1]] - size[at[1]] + 1, last[at[length(at)]])
    out[at] <- chunk_distributions(
      rows$x[span], if (!is.null(rows$weights)) rows$weights[span],
      size[at], rows$total[at]
    )
  }
  if (!is.null(rows$weights)) {
    # A total weight that overflows (or underflows) is scaled first by
    # wd_sample(); such objects are read by it, one by one.
    unsafe <- present[!(is.finite(rows$total[present]) &
      rows$total[present] >= .Machine$double.xmin)]
    for (i in unsafe) {
      at <- which(objects$group == i)
      obs <- values[at]
      w <- weights[at]
      if (na.rm) {
        w <- w[!is.na(obs)]
        obs <- obs[!is.na(obs)]
      }
      out[i] <- list(checked_sample(as.double(obs), w))
    }
  }
  out
}

# The distributions of objects of `size` (> 0) sorted values each, laid end
# to end in `x`, with their `weights` and each object's `total` weight
# (both NULL when unweighted): the first value of each run of equal values,
# and the run's last position within its object over the object's size;
# weighted, the cumulative sums (within each object) of the runs' weights,
# summed as rowsum() sums them (see piece_sums()), over the total weight.
chunk_distributions <- function(x, weights, size, total) {
  n <- length(x)
  starts <- which(run_starts(x, size))
  # Without ties every value starts a run: the values are the support as
  # they are, and each run ends where it starts.
  distinct <- length(starts) == n
  support <- if (distinct) x else x[starts]
  ends <- if (distinct) starts else run_ends(starts, n)
  # Each object's first value starts a run, so an object's runs are those
  # from its first value's run to the next object's; an object's offset and
  # size are repeated over its runs, not looked up per run.
  offset <- cumsum(size) - size
  first_run <- findInterval(offset + 1L, starts)
  runs <- c(first_run[-1L], length(starts) + 1L) - first_run
  if (is.null(weights)) {
    cdf <- (ends - rep.int(offset, runs)) / rep.int(size, runs)
    weight <- rep(NA_real_, length(size))
  } else {
    mass <- piece_sums(weights, starts, ends - starts + 1L)
    run_object <- object_factor(rep.int(seq_along(size), runs), length(size))
    cumulative <- lapply(split(mass, run_object), cumsum)
    cdf <- unlist(cumulative, use.names = FALSE) / rep.int(total, runs)
    weight <- total
  }
  cdf[cumsum(runs)] <- 1
  # Positions over sizes are at most 1 already; sums of weights over their
  # total may round above it.
  if (!is.null(weights)) cdf <- pmin(cdf, 1)
  assemble_distributions(support, cdf, runs, as.double(size), weight)
}

# Distributions from their support values and cumulative probabilities laid
# end to end, `points` of them for each object (0 for none: NULL), with
# their counts and weights and, when given, their bounds. The lists are cut
# (by split(), whose pieces of a plain vector are made in C) for all
# objects at once; the only call per object is the setting of the names and
# the class, a primitive, with one names vector shared by all. The garbage
# collector's time grows with the number of objects alive, and reading many
# small objects spent a quarter of its time there: equal counts, weights
# and bounds share one number too.
assemble_distributions <- function(x, cdf, points, nobs, weight,
                                   bound = NULL) {
  present <- which(points > 0)
  n <- length(present)
  fields <- c("x", "cdf", "nobs", "weight", if (!is.null(bound)) "bound")
  width <- length(fields)
  parts <- vector("list", width * n)
  at <- seq.int(1L, by = width, length.out = n)
  sizes <- points[present]
  pieces <- object_factor(rep.int(seq_len(n), sizes), n)
  parts[at] <- split(x, pieces)
  parts[at + 1L] <- split(cdf, pieces)
  pieces <- NULL
  parts[at + 2L] <- shared_numbers(nobs[present])
  parts[at + 3L] <- shared_numbers(weight[present])
  if (!is.null(bound)) parts[at + 4L] <- shared_numbers(bound[present])
  items <- lapply(
    split(parts, object_factor(rep(seq_len(n), each = width), n)),
    `attributes<-`, list(names = fields, class = "wd_distribution")
  )
  out <- vector("list", length(points))
  out[present] <- items
  out
}

# as.list(v), with equal numbers held once when most of them repeat.
# unique() and match() take -0 for 0, so a zero of the other sign than the
# one held keeps its own.
shared_numbers <- function(v) {
  values <- unique(v)
  if (length(values) > length(v) / 2) {
    return(as.list(v))
  }
  index <- match(v, values)
  out <- as.list(values)[index]
  other_zero <- which(v == 0 & 1 / v != 1 / values[index])
  out[other_zero] <- as.list(v[other_zero])
  out
}

# Missing values are an error unless dropped, and so are objects left with
# none (`none`) unless they are to be dropped.
check_observed <- function(v, labels, has_na, none, na.rm, empty) {
  if (!na.rm && any(has_na)) {
    stop_arg(
      "data", "column \"", v, "\" has missing values for ",
      name_objects(labels[has_na]), "; use `na.rm = TRUE` to drop them.",
      class = "quorvel_error_data"
    )
  }
  if (length(none) > 0 && empty == "error") {
    stop_arg(
      "data", "column \"", v, "\" has no observations for ",
      name_objects(labels[none]), "; use `empty = \"drop\"` to leave ",
      if (length(none) == 1) "it" else "them", " out.",
      class = "quorvel_error_data"
    )
  }
}
