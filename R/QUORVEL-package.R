#' @keywords internal
#' @details
#' ## The native routines
#'
#' The exported functions validate their arguments and then call one of
#' seven registered routines (`_QUORVEL_wd_sq_c`, `_QUORVEL_wd_dot_c`,
#' `_QUORVEL_wd_distmat_c`, `_QUORVEL_wd_dist_to_protos_c`,
#' `_QUORVEL_wd_gram_c`, `_QUORVEL_wd_barycenter_c`,
#' `_QUORVEL_wd_quantile_c`), which trust the shapes of their input. Called
#' directly through `.Call()`, they still never read outside a vector and
#' never crash R. Where their input breaks their preconditions they behave as
#' follows.
#'
#' * An index past the end of a vector or list emits the warning
#'   "subscript out of bounds (index i >= vector size n)" and the call goes
#'   on: a missing number reads as `NA`, a missing list of a data set as an
#'   empty list, and a missing cdf vector as a single `NA` breakpoint, so that
#'   the distances that depend on it come out `NA`.
#' * A cdf vector shorter than its x vector bounds the distribution: only as
#'   many points as both vectors hold are integrated.
#' * A NaN (or `NA`) cumulative probability reached by the merge of two
#'   distributions makes their squared distance or inner product `NaN`.
#' * The barycenter leaves NaN and `NA` cumulative probabilities out of its
#'   common grid, since they cannot be ordered; a distribution's quantile
#'   lookup stops at its first such value.
#' * A data set with no variables gives a 0 x 0 matrix. A later variable
#'   with fewer objects (or prototypes) than the first gives `NA` for the
#'   distances to the objects it lacks.
#' * Lists and vectors longer than 2^31 - 1 elements are refused with an
#'   error.
#' * Errors, interrupts and warnings turned into errors release everything
#'   the routine holds before R sees them.
"_PACKAGE"

## usethis namespace: start
#' @useDynLib QUORVEL, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL
