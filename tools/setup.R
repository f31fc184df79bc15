# Installs what QUORVEL needs from the repository R is configured with, then
# builds and installs QUORVEL itself from this checkout. Sourced by the demo
# and test commands; run from the repository root.

quorvel_library <- function() {
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    # Not allowed to write to the site library: use the personal one, as
    # install.packages() would offer to do interactively.
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  lib
}

ensure_packages <- function(packages, lib = quorvel_library()) {
  installed <- function(p) requireNamespace(p, quietly = TRUE)
  missing <- packages[!vapply(packages, installed, logical(1))]
  if (length(missing) > 0) {
    message("Installing ", paste(missing, collapse = ", "))
    # Sources compile in parallel; a fresh machine needs several dozen.
    utils::install.packages(
      missing,
      lib = lib, Ncpus = max(1L, parallel::detectCores(), na.rm = TRUE)
    )
  }
  still_missing <- missing[!vapply(missing, installed, logical(1))]
  if (length(still_missing) > 0 && can_use_apt()) {
    # Some sources need system libraries (fs needs libuv, for one); Debian's
    # r-cran-* packages come built.
    debian <- paste0("r-cran-", tolower(still_missing))
    message("Installing ", paste(debian, collapse = ", "), " with apt-get")
    system2("apt-get", c("install", "-y", debian))
    still_missing <- still_missing[!vapply(still_missing, installed, TRUE)]
  }
  if (length(still_missing) > 0) {
    stop(
      "could not install ", paste(still_missing, collapse = ", "),
      call. = FALSE
    )
  }
  invisible(TRUE)
}

can_use_apt <- function() {
  nzchar(Sys.which("apt-get")) && Sys.info()[["effective_user"]] == "root"
}

install_quorvel <- function(lib = quorvel_library()) {
  if (!file.exists("DESCRIPTION")) {
    stop("run this from the root of the QUORVEL repository", call. = FALSE)
  }
  r <- file.path(R.home("bin"), "R")
  status <- system2(
    r,
    c(
      "CMD", "INSTALL", "--preclean", "--no-multiarch",
      shQuote(paste0("--library=", lib)), "."
    )
  )
  if (status != 0) stop("R CMD INSTALL failed", call. = FALSE)
  invisible(TRUE)
}
