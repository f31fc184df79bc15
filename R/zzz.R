# Conversions from other packages' classes are registered only where those
# packages are installed.
.onLoad <- function(libname, pkgname) {
  ns <- asNamespace(pkgname)
  if (is_installed("distributional")) {
    registerS3method("as_wd_set", "distribution", set_from_distribution, ns)
  }
  if (is_installed("distributions3")) {
    registerS3method("as_wd_set", "Empirical", set_from_distributions3, ns)
  }
  invisible()
}

is_installed <- function(package) nzchar(system.file(package = package))

# Both packages name their class "distribution": distributional's vectors
# are vctrs vectors, distributions3's are not.
set_from_distribution <- function(x, ...) {
  if (inherits(x, "vctrs_vctr")) {
    return(set_from_distributional(x, ...))
  }
  set_from_distributions3(x, ...)
}
