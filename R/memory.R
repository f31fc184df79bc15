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

# Bytes the process can still allocate: the system's MemAvailable, or what is
# left under the memory limit of the process's control group when that is
# lower. NA when neither can be read. The option QUORVEL.available_memory, a
# number of bytes, takes the place of the measurement (the tests use it to
# stand for a small machine).
available_memory <- function() {
  forced <- getOption("QUORVEL.available_memory")
  if (!is.null(forced)) {
    return(as.double(forced))
  }
  amounts <- c(meminfo_available(), cgroup_available())
  if (all(is.na(amounts))) NA_real_ else min(amounts, na.rm = TRUE)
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
# in the process's own group and at the root of the mount.
cgroup_available <- function() {
  memberships <- read_lines_quietly("/proc/self/cgroup")
  v2 <- cgroup_dirs("/sys/fs/cgroup", "^0::", memberships)
  v1 <- cgroup_dirs(
    "/sys/fs/cgroup/memory", "^\\d+:[^:]*\\bmemory\\b[^:]*:", memberships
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
      inactive = "total_inactive_file"
    )
  )
  if (all(is.na(amounts))) NA_real_ else min(amounts, na.rm = TRUE)
}

cgroup_dirs <- function(mount, prefix, memberships) {
  paths <- sub(prefix, "", grep(prefix, memberships, value = TRUE))
  file.path(mount, c(paths, ""))
}

cgroup_room <- function(dir, limit, usage, inactive) {
  limit <- read_number(file.path(dir, limit))
  # "max" (v2) or a huge number (v1, about 2^63) mean no limit.
  if (is.na(limit) || limit >= 2^60) {
    return(NA_real_)
  }
  used <- read_number(file.path(dir, usage))
  if (is.na(used)) {
    return(limit)
  }
  stat <- read_lines_quietly(file.path(dir, "memory.stat"))
  line <- grep(paste0("^", inactive, " "), stat, value = TRUE)
  cache <- if (length(line) == 1) {
    suppressWarnings(as.numeric(sub("^\\S+ ", "", line)))
  } else {
    NA_real_
  }
  if (!is.na(cache)) used <- max(used - cache, 0)
  max(limit - used, 0)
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
