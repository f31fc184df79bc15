# An up-front check of a result's size against the memory the process can
# have, so that a matrix too large for the machine fails at once with advice
# instead of ending in an allocation failure or the OOM killer's visit.

# Refuses, naming `arg`, a call whose results (`doubles` doubles in all, the
# largest number alive at once) would not fit in the available memory. Where
# nothing can be read about the memory, the call goes ahead; below 16 MiB,
# the answer is not worth the millisecond that reading it takes.
check_result_size <- function(doubles, arg, what, instead) {
  needed <- 8 * doubles
  if (needed < 2^24) {
    return(invisible(needed))
  }
  available <- available_memory()
  if (is.na(available) || needed <= available) {
    return(invisible(needed))
  }
  stop_arg(
    arg, "is too large: ", what, " need ", format_bytes(needed),
    " of memory, and only ", format_bytes(available), " is available. ",
    instead
  )
}

# The peak memory of the large computations, in doubles per entry of their
# n x n (or n x K) result: the resident high-water mark during the call above
# the size before it, as bench/bench_memory.R measures it, rounded up. It
# counts what R has freed but not yet collected, which the process holds all
# the same. The clustering and the PCA check their own, which depend on the
# path they take.
peak_factors <- c(distmat = 2, dist_to_protos = 3, gram = 2.2, decompose = 12)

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
    shown <- if (is.numeric(value) && length(value) == 1 && !is.object(value)) {
      format(value)
    } else {
      describe_scalar(value)
    }
    stop_quorvel(paste0(
      "The option `QUORVEL.available_memory` must be a single non-negative ",
      "number of bytes, NA or NULL, not ", shown, "."
    ))
  }
  as.double(value)
}

meminfo_available <- function() {
  lines <- read_lines_quietly("/proc/meminfo")
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(line) != 1) {
    return(NA_real_)
  }
  1024 * suppressWarnings(as.numeric(gsub("\\D", "", line)))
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
  v2 <- cgroup_dirs(root, "^0::", memberships)
  v1 <- cgroup_dirs(
    file.path(root, "memory"), "^\\d+:[^:]*\\bmemory\\b[^:]*:", memberships
  )
  amounts <- c(
    vapply(
      v2, cgroup_room, numeric(1),
      limit = "memory.max", usage = "memory.current",
      inactive = "inactive_file"
    ),
    vapply(
      v1, cgroup_room, numeric(1),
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
  limits <- c(
    read_number(file.path(dir, limit)),
    if (hierarchical) stat_value(stat, "hierarchical_memory_limit")
  )
  limits <- limits[!is.na(limits)]
  limit <- if (length(limits) > 0) min(limits) else NA_real_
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
