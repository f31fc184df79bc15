# Installs what QUORVEL needs from the repository R is configured with, then
# builds and installs QUORVEL itself from this checkout. Sourced by the demo
# and test commands; run from the repository root.
#
# A package is installed when it is missing or older than what QUORVEL's
# DESCRIPTION, or any package on the way, asks for. install.packages() alone
# installs missing packages only: it keeps an old version that is present,
# such as Debian's vctrs 0.5.2 under a package that needs vctrs >= 0.6.4, and
# the build then fails at load time. Versions are read from the packages'
# DESCRIPTION files (installed.packages(), available.packages()); nothing is
# loaded into this process, so the R session that runs the tests afterwards
# loads the versions just installed, not the old ones.

quorvel_library <- function() {
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    # Not allowed to write to the site library: use the personal one, as
    # install.packages() would offer to do interactively.
    lib <- Sys.getenv("R_LIBS_USER")
    if (!nzchar(lib)) {
      stop(
        "no library is writable: set R_LIBS_USER to a folder of yours",
        call. = FALSE
      )
    }
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  normalizePath(lib)
}

# The requirements of DESCRIPTION's `fields` as a named vector of minimum
# versions (NA where any version will do). `only` keeps the named packages.
description_requirements <- function(fields = c("Imports", "LinkingTo"),
                                     only = NULL, file = "DESCRIPTION") {
  text <- read.dcf(file, fields = fields)[1, ]
  required <- parse_requirements(paste(text[!is.na(text)], collapse = ","))
  if (!is.null(only)) {
    unknown <- setdiff(only, names(required))
    if (length(unknown) > 0) {
      stop(
        "DESCRIPTION does not list ", paste(unknown, collapse = ", "),
        " in ", paste(fields, collapse = " or "),
        call. = FALSE
      )
    }
    required <- required[only]
  }
  required
}

# "Rcpp (>= 1.0.10), vctrs" -> c(Rcpp = "1.0.10", vctrs = NA). Only lower
# bounds occur on CRAN in practice; an exact or upper bound is kept as a
# lower bound, which is what install.packages() can act on.
parse_requirements <- function(text) {
  entries <- trimws(strsplit(gsub("\\s+", " ", text), ",", fixed = TRUE)[[1]])
  entries <- entries[nzchar(entries)]
  name <- trimws(sub("\\(.*", "", entries))
  version <- ifelse(
    grepl("\\(", entries),
    trimws(sub(".*\\([^0-9]*([0-9][0-9.-]*)\\s*\\).*", "\\1", entries)),
    NA_character_
  )
  stats::setNames(version, name)
}

# Packages that come with R itself and cannot be installed from a repository.
base_packages <- function() {
  c("R", rownames(utils::installed.packages(priority = "base")))
}

# The version R would load for each package: the first library on the path
# that holds it, as library() searches.
installed_records <- function() {
  records <- utils::installed.packages(
    lib.loc = .libPaths(), noCache = TRUE,
    fields = c("Depends", "Imports", "LinkingTo")
  )
  records[!duplicated(records[, "Package"]), , drop = FALSE]
}

record_requirements <- function(record) {
  fields <- c("Depends", "Imports", "LinkingTo")
  text <- record[fields]
  parse_requirements(paste(text[!is.na(text)], collapse = ","))
}

version_below <- function(found, needed) {
  !is.na(needed) && utils::compareVersion(found, needed) < 0
}

# Walks the requirements from `required` down: a package whose installed
# version satisfies every requirement met so far keeps it and contributes its
# own installed requirements; any other is taken from the repository and
# contributes the repository version's requirements. Returns the packages to
# install, with the reason for each.
plan_installation <- function(required, installed = installed_records(),
                              available = NULL) {
  base <- base_packages()
  needed <- list()
  decided <- character()
  plan <- list()
  queue <- required
  get_available <- function() {
    if (is.null(available)) available <<- utils::available.packages()
    available
  }
  while (length(queue) > 0) {
    name <- names(queue)[1]
    version <- queue[[1]]
    queue <- queue[-1]
    if (name %in% base) next
    previous <- needed[[name]]
    if (!is.null(previous) && (is.na(version) ||
      (!is.na(previous) && utils::compareVersion(version, previous) <= 0))) {
      next
    }
    needed[[name]] <- version
    found <- if (name %in% installed[, "Package"]) {
      installed[match(name, installed[, "Package"]), "Version"]
    } else {
      NA_character_
    }
    if (!is.na(found) && !version_below(found, version) &&
      is.null(plan[[name]])) {
      record <- installed[match(name, installed[, "Package"]), ]
    } else {
      repository <- get_available()
      if (!name %in% rownames(repository)) {
        stop(install_failure(name, found, version, paste(
          "it is not in the configured repositories. Check",
          "getOption(\"repos\") and that this machine reaches them."
        )), call. = FALSE)
      }
      record <- repository[name, ]
      if (version_below(record[["Version"]], version)) {
        stop(install_failure(name, found, version, paste0(
          "the repository offers only ", record[["Version"]], ". Point ",
          "options(repos = ) at a current CRAN mirror."
        )), call. = FALSE)
      }
      plan[[name]] <- c(found = found, needed = version)
    }
    requirements <- record_requirements(record)
    if ("R" %in% names(requirements)) {
      check_r_version(requirements[["R"]], paste(name, record[["Version"]]))
    }
    queue <- c(queue, requirements)
  }
  plan
}

check_r_version <- function(version, who) {
  if (version_below(as.character(getRversion()), version)) {
    stop(
      who, " needs R >= ", version, ", and this is R ", getRversion(),
      call. = FALSE
    )
  }
}

install_failure <- function(name, found, needed, reason) {
  paste0(
    "cannot install ", name, " (installed: ",
    if (is.na(found)) "none" else found,
    "; needed: ", if (is.na(needed)) "any version" else paste(">=", needed),
    "): ", reason
  )
}

# Source packages that need a system library to compile, with Debian's name
# for it. The compiler's output above the error names the missing header.
system_libraries <- c(
  curl = "libcurl4-openssl-dev", openssl = "libssl-dev",
  xml2 = "libxml2-dev", ragg = "libpng-dev libfreetype6-dev libjpeg-dev",
  textshaping = "libharfbuzz-dev libfribidi-dev",
  systemfonts = "libfontconfig1-dev libfreetype6-dev",
  gert = "libgit2-dev", sodium = "libsodium-dev", png = "libpng-dev",
  jpeg = "libjpeg-dev", RPostgres = "libpq-dev", odbc = "unixodbc-dev",
  units = "libudunits2-dev", sf = "libgdal-dev libgeos-dev libproj-dev",
  fs = "libuv1-dev"
)

build_advice <- function(name) {
  hint <- if (name %in% names(system_libraries)) {
    paste0(
      "It needs a system library: on Debian, `apt-get update && apt-get install ",
      system_libraries[[name]], "`, then run this command again."
    )
  } else {
    paste0(
      "Read the compiler's output above for a missing header (\"x.h: No ",
      "such file\"), install the Debian package that provides it ",
      "(`apt-file search x.h`), then run this command again."
    )
  }
  hint
}

# Installs every package of `required` (a vector of minimum versions, named
# by package) that is missing or too old, with everything they need, into
# `lib`, then confirms in a fresh R process that each loads at a version that
# satisfies QUORVEL.
ensure_packages <- function(required, lib = quorvel_library()) {
  if (is.null(names(required))) {
    required <- stats::setNames(rep(NA_character_, length(required)), required)
  }
  if ("R" %in% names(required)) check_r_version(required[["R"]], "QUORVEL")
  required <- required[!names(required) %in% base_packages()]
  lib <- normalizePath(lib)
  if (!lib %in% normalizePath(.libPaths())) .libPaths(c(lib, .libPaths()))
  plan <- plan_installation(required)
  if (length(plan) > 0) {
    reasons <- vapply(names(plan), function(p) {
      found <- plan[[p]][["found"]]
      needed <- plan[[p]][["needed"]]
      if (is.na(found)) {
        p
      } else {
        paste0(p, " (", found, " < ", needed, ")")
      }
    }, character(1))
    message("Installing into ", lib, ": ", paste(reasons, collapse = ", "))
    cores <- available_cores()
    # Each build loads the packages it needs from R_LIBS: the library
    # receiving the new versions comes first there. Long chains leave one
    # large package compiling alone, so each build may also run a few
    # compilers at once (up to four, so that several Eigen builds together
    # stay within memory).
    with_env_vars(c(
      R_LIBS = paste(.libPaths(), collapse = ":"),
      MAKEFLAGS = Sys.getenv("MAKEFLAGS", paste0("-j", min(cores, 4L)))
    ), {
      utils::install.packages(names(plan), lib = lib, Ncpus = cores)
    })
    check_installed(required)
  }
  confirm_packages(required)
  invisible(names(plan))
}

# After install.packages(), which only warns when a build fails: every
# package of the plan must now be there at a version that will do.
check_installed <- function(required) {
  left <- plan_installation(required)
  if (length(left) > 0) {
    lines <- vapply(names(left), function(p) {
      install_failure(p, left[[p]][["found"]], left[[p]][["needed"]], paste(
        "its build failed.", build_advice(p)
      ))
    }, character(1))
    stop(paste(lines, collapse = "\n"), call. = FALSE)
  }
}

# Cores this process may run on (a taskset or cgroup may allow fewer than
# the machine has).
available_cores <- function() {
  cores <- tryCatch(length(parallel::mcaffinity()), error = function(e) NA)
  if (is.na(cores) || cores < 1) cores <- parallel::detectCores()
  max(1L, cores, na.rm = TRUE)
}

with_env_vars <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    for (v in names(old)) {
      if (is.na(old[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old[v]))
    }
  })
  force(code)
}

# Loads each package in a new R process that sees the same libraries and
# reports any that fails to load or loads at too old a version.
confirm_packages <- function(required) {
  if (length(required) == 0) {
    return(invisible(TRUE))
  }
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("required <- c(%s)", paste(
      sprintf("%s = %s", shQuote(names(required)), ifelse(
        is.na(required), "NA", shQuote(required)
      )),
      collapse = ", "
    )),
    "for (p in names(required)) {",
    "  ok <- tryCatch({ loadNamespace(p); TRUE }, error = function(e) conditionMessage(e))",
    "  found <- tryCatch(as.character(packageVersion(p)), error = function(e) NA)",
    "  if (!isTRUE(ok) || (!is.na(required[[p]]) && !is.na(found) &&",
    "      compareVersion(found, required[[p]]) < 0)) {",
    "    cat(p, '\\t', if (is.na(found)) 'none' else found, '\\t',",
    "      if (isTRUE(ok)) 'too old' else gsub('\\\\s+', ' ', ok), '\\n', sep = '')",
    "  }",
    "}"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  failed <- with_env_vars(c(R_LIBS = paste(.libPaths(), collapse = ":")), {
    system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = FALSE)
  })
  if (length(failed) > 0) {
    parts <- strsplit(failed, "\t", fixed = TRUE)
    lines <- vapply(parts, function(part) {
      install_failure(part[1], if (part[2] == "none") NA else part[2],
        required[[part[1]]], paste0(part[3], ". ", build_advice(part[1]))
      )
    }, character(1))
    stop(paste(lines, collapse = "\n"), call. = FALSE)
  }
  invisible(TRUE)
}

# What installing QUORVEL itself needs: its Imports and LinkingTo, and the
# vignette builder with its markdown engine, so that vignette("quorvel") is
# there after the install, with the data its examples of regression and
# tests are drawn from (nycflights13, data only).
quorvel_requirements <- function() {
  c(
    description_requirements(c("Imports", "LinkingTo", "VignetteBuilder")),
    description_requirements("Suggests", only = c("markdown", "nycflights13"))
  )
}

# Builds the source package as R CMD build does (vignettes included), then
# installs the tarball into `lib`.
install_quorvel <- function(lib = quorvel_library()) {
  if (!file.exists("DESCRIPTION")) {
    stop("run this from the root of the QUORVEL repository", call. = FALSE)
  }
  root <- normalizePath(".")
  build_dir <- tempfile("quorvel-build")
  dir.create(build_dir)
  on.exit(unlink(build_dir, recursive = TRUE))
  r <- file.path(R.home("bin"), "R")
  # The build compiles the sources once for the vignette and the install
  # once more: on every core the process may use.
  make_flags <- Sys.getenv("MAKEFLAGS", paste0("-j", available_cores()))
  run <- function(args, what) {
    status <- with_env_vars(c(
      R_LIBS = paste(.libPaths(), collapse = ":"), MAKEFLAGS = make_flags
    ), {
      system2(r, args)
    })
    if (status != 0) stop(what, " failed; its output is above", call. = FALSE)
  }
  owd <- setwd(build_dir)
  on.exit(setwd(owd), add = TRUE, after = FALSE)
  run(c("CMD", "build", "--no-manual", shQuote(root)), "R CMD build")
  tarball <- list.files(build_dir, "^QUORVEL_.*[.]tar[.]gz$", full.names = TRUE)
  run(c(
    "CMD", "INSTALL", "--no-multiarch", shQuote(paste0("--library=", lib)),
    shQuote(tarball)
  ), "R CMD INSTALL")
  invisible(TRUE)
}
