#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib QUORVEL, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL
