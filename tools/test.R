# The whole test suite: install what the tests need, install QUORVEL from this
# checkout and run every test against the installed package.
source(file.path("tools", "setup.R"))
# The suggested packages the tests use; QUORVEL's own needs come first.
test_packages <- c(
  "testthat", "withr", "rlang", "transport", "tibble", "dplyr", "data.table",
  "ggplot2", "cluster", "future", "future.apply", "nycflights13", "gapminder",
  "RSpectra", "DBI", "RSQLite", "dbplyr", "distributional", "distributions3",
  "quadprog", "vegan", "hms"
)
ensure_packages(c(
  quorvel_requirements(),
  description_requirements("Suggests", only = test_packages)
))
install_quorvel()
library(testthat)
# The full suite, slow stress tests included.
Sys.setenv(NOT_CRAN = "true")
results <- test_dir(
  file.path("tests", "testthat"),
  package = "QUORVEL", load_package = "installed", stop_on_failure = TRUE
)
