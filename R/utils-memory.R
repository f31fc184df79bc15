# An up-front check of a result's size against the memory the process can
# have, so that a matrix too large for the machine fails at once with advice
# instead of ending in an allocation failure or the OOM killer's visit.

#' How QUORVEL checks memory before large results
#'
#' Calls whose memory grows with the square of the number of objects
#' ([wd_distmat()], [wd_dist_to_protos()], [wd_gram()], [wd_decompose()],
#' [wd_pca()], [wd_anova()]) or with a count that the caller gives (`nperm`
#' of [wd_test()], `steps` of [wd_histogram()] and [as_wd_set()],
#' `resolution` of [wd_data()]) first compare the memory they will hold at
#' their peak with the memory available, and refuse at once, naming the
#' argument and both amounts, when it does not fit. The peak is the one
#' measured (`bench/bench_memory.R`, `bench/memory_counts.R`): for
#' [wd_distmat()] about 1.05 doubles per entry of the n x n matrix, its
#' `dist` of n (n - 1) / 2 doubles and the blocks it is gathered from.
#' Requests below 16 MiB are not checked.
#'
#' The memory available is the system's `MemAvailable`, or what is left
#' under the memory limit of the process's control group (or of any group
#' above it), whichever is lower. On a shared machine it moves as other
#' processes come and go, so a request that does not fit is read again once,
#' after a second, before it is refused, when it is no more than the total
#' memory (the smaller of the physical memory and the control group's
#' limit); a request larger than the total is refused without waiting. A
#' call is never let through on the total alone: memory that others hold is
#' not there to allocate, and going ahead would invite the kernel's OOM
#' killer, which ends the R session with no message.
#'
#' The option `QUORVEL.available_memory`, a number of bytes, takes the place
#' of the measurement (and of the second reading): `Inf` or `NA` let every
#' call go ahead, a small number stands for a small machine.
#'
#' @name quorvel-memory
#' @aliases quorvel_memory
#' @keywords internal
#' @examples
#' # A machine with 64 MiB left: the matrix of 4,000 objects is refused.
#' s <- wd_set(lapply(1:4000, function(i) wd_distribution(i, 1)))
#' old <- options(QUORVEL.available_memory = 2^26)
#' try(wd_distmat(s))
#' options(old)
NULL

# Refuses, naming `arg`, a call whose results (`doubles` doubles in all, the
# largest number alive at once) would not fit in the available memory. Where
# nothing can be read about the memory, the call goes ahead; below 16 MiB,
# the answer is not worth the millisecond that reading it takes.
#
# This is the check for any request of k doubles: a computation passes the
# doubles it holds at its peak (its measured factor times its count, see
# peak_factors) and gets either nothing back or the error. `read`, `total`
# and `wait` are there for the tests.
check_result_size <- function(doubles, arg, what, instead,
                              read = available_memory, total = total_memory,
                              wait = 1) {
  needed <- 8 * doubles
  if (needed < 2^24) {
    return(invisible(needed))
  }
  available <- read()
  if (is.na(available) || needed <= available) {
    return(invisible(needed))
  }
  # A dip of a moment on a shared machine: read once more after a short
  # wait, unless the request could never fit or the option stands in for
  # the measurement.
  read_again <- is.null(getOption("QUORVEL.available_memory")) &&
    isTRUE(needed <= total())
  if (read_again) {
    Sys.sleep(wait)
    available <- read()
    if (is.na(available) || needed <= available) {
      return(invisible(needed))
    }
  }
  stop_arg(
    arg, "is too large: ", what, " need ", format_bytes(needed),
    " of memory, and only ", format_bytes(available), " is available",
    if (read_again) " (read twice, a second apart)", ". ", instead,
    class = c("quorvel_error_memory", "quorvel_error_value")
  )
}

# The peak memory of the large computations, in doubles per entry of their
# n x n (or n x K) result: the resident high-water mark during the call above
# the size before it, as bench/bench_memory.R measures it, rounded up. It
# counts what R has freed but not yet collected, which the process holds all
# the same. The clustering and the PCA check their own, which depend on the
# path they take. wd_distmat() is measured at n = 8,000 and 16,000
# (bench/memory_counts.R), where its fixed overhead no longer counts: 1.04
# doubles per n^2 (the `dist` and the blocks it is gathered from), not the 2
# counted before.
#
# The factors per unit of a count that the caller gives, the slopes that
# bench/memory_counts.R measures, rounded up: `permutations`, the statistics
# of wd_test() a permutation (2.50: the statistics, their rescaled copy and
# the comparison with the observed one); `unit_draw`, its draw of the units
# of a relabelling with frequency weights (2.18); `histogram_steps`, a
# linear reading (wd_histogram(), wd_quantile_table()) a sub-step (7.00);
# `projection_steps`, the L2 projection of a parametric distribution a step
# of 40 quadrature nodes (518); `resolution`, the tile schedule of
# wd_data() a unit of `resolution` (3.50).
peak_factors <- c(
  distmat = 1.05, dist_to_protos = 3, gram = 2.2, decompose = 12,
  permutations = 2.5, unit_draw = 2.2, histogram_steps = 7,
  projection_steps = 520, resolution = 3.6
)

# Doubles that computation `kind` holds at its peak for n objects (and k
# prototypes or distributions of a second set).
peak_doubles <- function(kind, n, k = n) {
  peak_factors[[kind]] * as.double(n) * k
}

# Bytes the process can still allocate: the system's MemAvailable, or what is
# left under the memory limit of the process's control group or of any group
# above it, when that is lower. NA when none can be read. The option
# QUORVEL.available_memory, a number of bytes, takes the place of the
# measurement (the tests use it to stand for a small machine).
available_memory <- function() {
  forced <- getOption("QUORVEL.available_memory")
  if (!is.null(forced)) {
    return(check_available_option(forced))
  }
  amounts <- c(meminfo_available(), cgroup_available())
  if (all(is.na(amounts))) NA_real_ else min(amounts, na.rm = TRUE)
}

check_available_option <- function(value) {
  # NA stands for memory that cannot be measured: every call goes ahead.
  ok <- is.numeric(value) && !is.object(value) && length(value) == 1 &&
    (is.na(value) || value >= 0)
  if (!ok) {
    stop_quorvel(paste0(
      "The option `QUORVEL.available_memory` must be a single non-negative ",
      "number of bytes, NA or NULL, not ", describe_value(value), "."
    ))
  }
  as.double(value)
}

meminfo_available <- function() meminfo_field("MemAvailable")

# A field of /proc/meminfo in bytes, or NA.
meminfo_field <- function(field) {
  lines <- read_lines_quietly("/proc/meminfo")
  line <- grep(paste0("^", field, ":"), lines, value = TRUE)
  if (length(line) != 1) {
    return(NA_real_)
  }
  1024 * suppressWarnings(as.numeric(gsub("\\D", "", line)))
}

# The memory the process could ever have: the physical memory, or the
# lowest limit of its control groups when that is lower. NA when none can
# be read.
total_memory <- function(root = "/sys/fs/cgroup",
                         memberships = read_lines_quietly(
                           "/proc/self/cgroup"
                         )) {
  groups <- cgroup_groups(root, memberships)
  limits <- c(
    meminfo_field("MemTotal"),
    vapply(groups$v2, cgroup_limit, numeric(1), limit = "memory.max"),
    vapply(
      groups$v1, cgroup_limit, numeric(1),
      limit = "memory.limit_in_bytes", hierarchical = TRUE
    )
  )
  limits <- limits[!is.na(limits) & limits < 2^60]
  if (length(limits) == 0) NA_real_ else min(limits)
}

# The process's memory control groups, at every level up to the root of
# each mount: those of cgroup v2 and those of v1's memory controller.
cgroup_groups <- function(root, memberships) {
  list(
    v2 = cgroup_dirs(root, "^0::", memberships),
    v1 = cgroup_dirs(
      file.path(root, "memory"), "^\\d+:[^:]*\\bmemory\\b[^:]*:", memberships
    )
  )
}

# The limit less the working set (usage without the inactive file cache,
# which the kernel reclaims before it refuses memory), for cgroup v2 and v1,
# at every level from the process's own group up to the root of the mount:
# a limit set on a parent group binds its children too. For v1 the kernel
# also states the effective limit of a group and its ancestors
# (hierarchical_memory_limit in memory.stat).
cgroup_available <- function(root = "/sys/fs/cgroup",
                             memberships = read_lines_quietly(
                               "/proc/self/cgroup"
                             )) {
  groups <- cgroup_groups(root, memberships)
  amounts <- c(
    vapply(
      groups$v2, cgroup_room, numeric(1),
      limit = "memory.max", usage = "memory.current",
      inactive = "inactive_file"
    ),
    vapply(
      groups$v1, cgroup_room, numeric(1),
      limit = "memory.limit_in_bytes", usage = "memory.usage_in_bytes",
      inactive = "total_inactive_file", hierarchical = TRUE
    )
  )
  if (all(is.na(amounts))) NA_real_ else min(amounts, na.rm = TRUE)
}

# The group directories of each membership line that matches `prefix`, from
# the process's own group up to the mount's root.
cgroup_dirs <- function(mount, prefix, memberships) {
  paths <- sub(prefix, "", grep(prefix, memberships, value = TRUE))
  dirs <- unlist(lapply(paths, function(path) {
    parts <- strsplit(path, "/", fixed = TRUE)[[1]]
    parts <- parts[nzchar(parts)]
    vapply(rev(seq_along(parts)), function(k) {
      paste(parts[seq_len(k)], collapse = "/")
    }, character(1))
  }), use.names = FALSE)
  unique(c(file.path(mount, dirs), mount))
}

cgroup_room <- function(dir, limit, usage, inactive, hierarchical = FALSE) {
  stat <- read_lines_quietly(file.path(dir, "memory.stat"))
  limit <- cgroup_limit(dir, limit, hierarchical, stat)
  # "max" (v2) or a huge number (v1, about 2^63) mean no limit.
  if (!is.finite(limit) || limit >= 2^60) {
    return(NA_real_)
  }
  used <- read_number(file.path(dir, usage))
  if (is.na(used)) {
    return(limit)
  }
  cache <- stat_value(stat, inactive)
  if (!is.na(cache)) used <- max(used - cache, 0)
  max(limit - used, 0)
}

# A group's memory limit in bytes ("max" for none reads as NA); for v1, also
# the effective limit of the group and its ancestors from memory.stat.
cgroup_limit <- function(dir, limit, hierarchical = FALSE,
                         stat = read_lines_quietly(
                           file.path(dir, "memory.stat")
                         )) {
  limits <- c(
    read_number(file.path(dir, limit)),
    if (hierarchical) stat_value(stat, "hierarchical_memory_limit")
  )
  limits <- limits[!is.na(limits)]
  if (length(limits) > 0) min(limits) else NA_real_
}

# The number after `name` in the lines of a memory.stat file, or NA.
stat_value <- function(stat, name) {
  line <- grep(paste0("^", name, " "), stat, value = TRUE)
  if (length(line) != 1) {
    return(NA_real_)
  }
  suppressWarnings(as.numeric(sub("^\\S+ ", "", line)))
}

read_number <- function(path) {
  value <- read_lines_quietly(path)
  if (length(value) != 1) {
    return(NA_real_)
  }
  suppressWarnings(as.numeric(value))
}

read_lines_quietly <- function(path) {
  if (!file.exists(path)) {
    return(character())
  }
  tryCatch(
    suppressWarnings(readLines(path)),
    error = function(e) character()
  )
}

format_bytes <- function(bytes) {
  if (bytes >= 2^30) {
    sprintf("%.1f GiB", bytes / 2^30)
  } else {
    sprintf("%.1f MiB", bytes / 2^20)
  }
}
