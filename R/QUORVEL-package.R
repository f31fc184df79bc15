#' QUORVEL: distribution-valued data under the 2-Wasserstein metric
#'
#' When each object of a study (a region, a patient, a day) is described not
#' by one number but by a whole distribution of measurements, QUORVEL compares
#' the objects through their quantile functions, in the 2-Wasserstein (L2)
#' metric, with exact integrals computed by a small C++ core.
#'
#' @section Where to start:
#' * [wd_data()] turns long-format observations (one row per observation)
#'   into a data set with one row per object and one distribution-valued
#'   column ([wd_set]) per variable. It works with data frames, tibbles and
#'   data.tables, and the result keeps working through dplyr verbs, `merge()`
#'   and the like ([as_wd_data()] gives back its class); results are
#'   labelled from its id column(s).
#' * [wd_distmat()] gives the distances between objects as a [stats::dist],
#'   ready for [stats::hclust()], [stats::cmdscale()] and the cluster package;
#'   [wd_dist_to_protos()] the distances to prototypes.
#' * [wd_kmeans()] clusters the objects, with barycenters
#'   ([wd_barycenter()], `mean()`) as prototypes.
#' * Single distributions come from [wd_sample()] (a sample, possibly
#'   weighted), [wd_quantile_table()] (a table of quantiles) or
#'   [wd_distribution()]; [wd_sq()], [wd_distance()], [wd_dot()] and
#'   [wd_quantile()] compute with them, [nobs()] says how many observations
#'   stand behind them, and `plot()` draws them.
#' * Data as they are published and stored: [wd_histogram()] and
#'   [wd_binned()] read histograms with their mass spread within each bin,
#'   `wd_quantile_table(reading = "linear")` reads quantile tables, [as_wd_set()]
#'   converts other packages' distributions (and [as_distributional()] goes
#'   back), and [wd_data()] reads tables in a database through DBI.
#' * [wd_var()], [wd_cov()], [wd_cor()], [wd_decompose()] and [wd_pca()]
#'   describe how the objects spread; [wd_kmeans()], [wd_cmeans()] and
#'   [wd_choose_k()] group them. Several variables are combined with
#'   `weights` ([wd_weights()]), objects weighted with `object_weights`.
#' * [wd_freg()] regresses a distribution-valued response on ordinary
#'   covariates (fitted and predicted distributions, `coef()`, `anova()` F
#'   tests, confidence bands with [wd_band()]); [wd_locreg()] fits local
#'   regressions with a bandwidth chosen by exact leave-one-out;
#'   [wd_otreg()] regresses one distribution on another through a transport
#'   map. [wd_anova()] tests whether groups of objects differ (Fréchet ANOVA
#'   and PERMANOVA), [wd_dispersion_test()] whether their spreads do and
#'   [wd_welch_test()] whether their means do under unequal spreads;
#'   [wd_test()] whether two samples of observations come from one
#'   distribution.
#' * Series of distributions: [wd_series()] orders them in time,
#'   [wd_acf()] gives their autocorrelations, [wd_ar()] fits
#'   autoregressions and forecasts with bands, [wd_cpd()] finds change
#'   points.
#' * Robust summaries and combinations: [wd_median()] (also `median()`),
#'   [wd_trimmed_barycenter()], [wd_trimmed_kmeans()], and [wd_combine()]
#'   for signed combinations projected back onto quantile functions.
#' * `plot()` and `ggplot2::autoplot()` draw distributions, sets, data
#'   sets and fits; [wd_long()] and `as.data.frame()` give plain tables of them and of
#'   the results.
#'
#' `fiji_quakes` is a small real example: `wd_data(fiji_quakes, "region")`.
#' `vignette("quorvel")` walks through an analysis.
#'
#' @section Errors, warnings and messages:
#' Errors raised by the package carry the class `"quorvel_error"` (besides
#' `"error"`) and a subclass saying what went wrong, so that callers can
#' catch them apart from R's own and from each other:
#' `"quorvel_error_type"` (a value of the wrong type or shape),
#' `"quorvel_error_size"` (of the wrong length), `"quorvel_error_value"` (a
#' value that breaks a rule, such as a negative weight),
#' `"quorvel_error_data"` (a data set that is malformed, or unlike the one
#' it must match) and `"quorvel_error_unsupported"` (an operation that has
#' no meaning for distributions, such as sorting them). The offending
#' argument is in the condition's field `arg`, and the message names the
#' function called, the argument, the rule and the value given. Warnings
#' carry `"quorvel_warning"`, and messages (such as the variables
#' [wd_data()] chose) `"quorvel_message"`.
#' @keywords internal
"_PACKAGE"

# The native routines, for those who call them directly:
# The exported functions validate their arguments and then call one of seven
# registered routines (`_QUORVEL_wd_sq_c`, `_QUORVEL_wd_dot_c`,
# `_QUORVEL_wd_distmat_c`, `_QUORVEL_wd_dist_to_protos_c`,
# `_QUORVEL_wd_gram_c`, `_QUORVEL_wd_barycenter_c`,
# `_QUORVEL_wd_quantile_c`), which trust the shapes of their input. Called
# directly through `.Call()` with malformed input, they never read outside a
# vector and never crash R:
#
# * An index past the end of a vector or list warns ("subscript out of
#   bounds (index i >= vector size n)") and reads a missing value: `NA` for
#   a number, an empty list for a data set's list, a single `NA` breakpoint
#   for a cdf vector, so the distances that depend on it are `NA`.
# * A cdf vector shorter than its x vector bounds the distribution.
# * A NaN or `NA` cumulative probability makes the distances and inner
#   products that reach it `NaN`; the barycenter leaves such values out of
#   its grid, and a quantile lookup stops at the first one.
# * A data set with no variables gives a 0 x 0 matrix; a later variable with
#   fewer objects than the first gives `NA` for the objects it lacks.
# * Lists and vectors longer than 2^31 - 1 elements are refused.
# * Errors, interrupts and warnings turned into errors release everything
#   the routine holds before R sees them.

## usethis namespace: start
#' @useDynLib QUORVEL, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL
