# The whole test suite: install what the tests need, install QUORVEL from this
# checkout and run every test against the installed package.
source(file.path("tools", "setup.R"))
ensure_packages(c(
  "Rcpp", "vctrs", "rlang", "testthat", "withr", "transport", "tibble",
  "dplyr", "data.table", "nycflights13", "gapminder", "ggplot2", "cluster",
  "future", "future.apply"
))
install_quorvel()
library(testthat)
# The full suite, slow stress tests included.
Sys.setenv(NOT_CRAN = "true")
results <- test_dir(
  file.path("tests", "testthat"),
  package = "QUORVEL", load_package = "installed", stop_on_failure = TRUE
)
