# The tiles of `resolution = K`: which of an object's sorted observations
# are summarised together. Equal-mass tiles of 1 / K are the L2 projection
# onto K steps, but on heavy tails nearly all of its error sits in the few
# tiles at either end, where the quantile function is steep. So the first
# and last c tiles of 1 / K (c = 8, or K / 4 for small K) are replaced, at
# each end, by bands of halving mass: band l holds c tiles of 1 / (K 2^l)
# each, l = 1, 2, ..., down to tiles of at most one observation, and what
# is left at the very end (fewer than c observations) is kept raw. Tile
# mass then shrinks in proportion to the distance from the end, which is
# close to the best allocation for power-law tails (mass proportional to
# the quantile function's slope to the power -2/3), and an object costs
# about K + 2 c log2(n / K) values. Each band then adds about the same to
# the bound of a tail like Student t with 2 degrees of freedom, in
# proportion to 1 / c^2, which is why c is not smaller.
#
# A tile is a run of ranks between two fractions of the object's size n:
# rank i of the lower half is in the first tile whose upper fraction a / b
# has i b <= n a, and the upper half is the mirror image, counted by the
# rank from the top. Those are comparisons of whole numbers, so R and every
# SQL engine place each observation alike, without division or rounding.

tiles_per_band <- 8

# The upper fractions of the tiles of the lower half, in increasing order,
# as numerators and denominators, for objects of at most `largest`
# observations. The depth stops where a band's tiles hold at most one
# observation, or earlier where n times a denominator would no longer be
# exact in a double.
tile_schedule <- function(k, largest) {
  if (k == 1) {
    return(list(a = numeric(), b = numeric(), tiles = 1))
  }
  # The fractions grow with k whatever the data: a resolution far above the
  # largest object's size summarises nothing, yet would lay them all out.
  check_result_size(
    peak_factors[["resolution"]] * k, "resolution",
    sprintf("the tiles of a resolution of %s", count_label(k)),
    if (k > largest) {
      paste0(
        "Use a smaller `resolution`; above the largest object's size (",
        count_label(largest), " observations) it summarises nothing, and ",
        "reading without `resolution` gives the same distributions exactly."
      )
    } else {
      "Use a smaller `resolution`."
    }
  )
  per_band <- max(1, min(tiles_per_band, k %/% 4))
  depth <- 0
  while (k * 2^depth < largest && largest * k * 2^(depth + 1) <= 2^53) {
    depth <- depth + 1
  }
  a <- per_band
  b <- k * 2^depth
  for (l in rev(seq_len(depth))) {
    a <- c(a, per_band + seq_len(per_band))
    b <- c(b, rep(k * 2^l, per_band))
  }
  centre <- seq.int(per_band + 1, length.out = max(0, k %/% 2 - per_band))
  a <- c(a, centre)
  b <- c(b, rep(k, length(centre)))
  list(a = a, b = b, tiles = 2 * length(a) + 1)
}

# The tile of each sorted observation, given its rank among its object's
# `size` observations. Tile 1 and the last tile are the raw ends; a middle
# tile straddles the median when K is odd. The last rank inside each upper
# fraction, floor(n a / b), is found exactly for each distinct size; the
# fractions of all sizes are then laid end to end, each size's shifted past
# the last, so that one findInterval() places every observation of every
# object.
tile_of_ranks <- function(rank, size, schedule) {
  from_top <- size + 1 - rank
  lower <- rank <= from_top
  p <- pmin(rank, from_top)
  m <- length(schedule$a)
  if (m == 0) {
    step <- rep(1, length(rank))
  } else {
    sizes <- sort(unique(size))
    na <- outer(schedule$a, as.double(sizes))
    last <- na %/% schedule$b
    last <- last - (last * schedule$b > na) + ((last + 1) * schedule$b <= na)
    # Ranks and last ranks are below `shift`, so each size's keys lie
    # between those of the sizes around it, and all are whole numbers.
    shift <- max(sizes) + 2
    which_size <- match(size, sizes)
    keys <- as.vector(last) + rep((seq_along(sizes) - 1) * shift, each = m)
    step <- findInterval(
      p + (which_size - 1) * shift, keys,
      left.open = TRUE
    ) - (which_size - 1) * m + 1
  }
  ifelse(lower, step, schedule$tiles + 1 - step)
}

# The same tiles in SQL, from a rank and the rank from the top.
tile_sql <- function(schedule, rank, from_top) {
  m <- length(schedule$a)
  p <- paste0(
    "CASE WHEN ", rank, " <= ", from_top, " THEN ", rank, " ELSE ",
    from_top, " END"
  )
  # A binary search over the fractions: a handful of comparisons a row.
  search <- function(lo, hi) {
    if (lo == hi) {
      return(as.character(lo))
    }
    mid <- (lo + hi) %/% 2
    paste0(
      "CASE WHEN quorvel_p * ", format_whole(schedule$b[mid]),
      " <= quorvel_size * ", format_whole(schedule$a[mid]), " THEN ",
      search(lo, mid), " ELSE ", search(mid + 1, hi), " END"
    )
  }
  list(
    p = p, step = search(1, m + 1),
    tile = paste0(
      "CASE WHEN ", rank, " <= ", from_top, " THEN quorvel_step ELSE ",
      schedule$tiles + 1, " - quorvel_step END"
    ),
    raw = if (m == 0) "0" else "CASE WHEN quorvel_step = 1 THEN 1 ELSE 0 END"
  )
}

format_whole <- function(x) format(x, scientific = FALSE, trim = TRUE)
