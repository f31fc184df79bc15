// The package's whole boundary with R: one .Call wrapper per routine, in
// Rcpp's own idiom, and the registration table.
//
// Every wrapper enters Rcpp's RNG scope before converting its arguments, so
// the scope is left however the call ends. The arguments are converted in
// order, one statement each, by the package's own conversions: Rcpp's
// input_parameter converts lazily, at the call, in whatever order the
// compiler evaluates function arguments, and its coercion runs outside
// unwindProtect. BEGIN_RCPP/END_RCPP turn C++ exceptions into R errors and
// resume R's own long jumps (an error inside as.list, a warning escalated to
// an error, an interrupt) only after the views declared inside have been
// released.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include "conversions.h"
#include "distances.h"

using Rcpp::List;
using Rcpp::NumericVector;

RcppExport SEXP _QUORVEL_wd_sq_c(SEXP x1SEXP, SEXP cdf1SEXP, SEXP x2SEXP,
                                 SEXP cdf2SEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  NumericVector x1 = quorvel::numeric_view(x1SEXP);
  NumericVector cdf1 = quorvel::numeric_view(cdf1SEXP);
  NumericVector x2 = quorvel::numeric_view(x2SEXP);
  NumericVector cdf2 = quorvel::numeric_view(cdf2SEXP);
  rcpp_result_gen = Rcpp::wrap(wd_sq_c(x1, cdf1, x2, cdf2));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_dot_c(SEXP x1SEXP, SEXP cdf1SEXP, SEXP x2SEXP,
                                  SEXP cdf2SEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  NumericVector x1 = quorvel::numeric_view(x1SEXP);
  NumericVector cdf1 = quorvel::numeric_view(cdf1SEXP);
  NumericVector x2 = quorvel::numeric_view(x2SEXP);
  NumericVector cdf2 = quorvel::numeric_view(cdf2SEXP);
  rcpp_result_gen = Rcpp::wrap(wd_dot_c(x1, cdf1, x2, cdf2));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_distmat_c(SEXP XSEXP, SEXP CDFSEXP,
                                      SEXP weightsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  List X = quorvel::list_view(XSEXP);
  List CDF = quorvel::list_view(CDFSEXP);
  NumericVector weights = quorvel::numeric_view(weightsSEXP);
  rcpp_result_gen = Rcpp::wrap(wd_distmat_c(X, CDF, weights));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_dist_to_protos_c(SEXP XSEXP, SEXP CDFSEXP,
                                             SEXP protoXSEXP, SEXP protoCDFSEXP,
                                             SEXP weightsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  List X = quorvel::list_view(XSEXP);
  List CDF = quorvel::list_view(CDFSEXP);
  List protoX = quorvel::list_view(protoXSEXP);
  List protoCDF = quorvel::list_view(protoCDFSEXP);
  NumericVector weights = quorvel::numeric_view(weightsSEXP);
  rcpp_result_gen =
      Rcpp::wrap(wd_dist_to_protos_c(X, CDF, protoX, protoCDF, weights));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_gram_c(SEXP x_list1SEXP, SEXP cdf_list1SEXP,
                                   SEXP x_list2SEXP, SEXP cdf_list2SEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  List x_list1 = quorvel::list_view(x_list1SEXP);
  List cdf_list1 = quorvel::list_view(cdf_list1SEXP);
  List x_list2 = quorvel::list_view(x_list2SEXP);
  List cdf_list2 = quorvel::list_view(cdf_list2SEXP);
  rcpp_result_gen =
      Rcpp::wrap(wd_gram_c(x_list1, cdf_list1, x_list2, cdf_list2));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_barycenter_c(SEXP x_listSEXP, SEXP cdf_listSEXP,
                                         SEXP weightsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  List x_list = quorvel::list_view(x_listSEXP);
  List cdf_list = quorvel::list_view(cdf_listSEXP);
  NumericVector weights = quorvel::numeric_view(weightsSEXP);
  rcpp_result_gen = Rcpp::wrap(wd_barycenter_c(x_list, cdf_list, weights));
  return rcpp_result_gen;
  END_RCPP
}

RcppExport SEXP _QUORVEL_wd_quantile_c(SEXP xSEXP, SEXP cdfSEXP,
                                       SEXP probsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  NumericVector x = quorvel::numeric_view(xSEXP);
  NumericVector cdf = quorvel::numeric_view(cdfSEXP);
  NumericVector probs = quorvel::numeric_view(probsSEXP);
  rcpp_result_gen = Rcpp::wrap(wd_quantile_c(x, cdf, probs));
  return rcpp_result_gen;
  END_RCPP
}

static const R_CallMethodDef call_entries[] = {
    {"_QUORVEL_wd_sq_c", (DL_FUNC)&_QUORVEL_wd_sq_c, 4},
    {"_QUORVEL_wd_dot_c", (DL_FUNC)&_QUORVEL_wd_dot_c, 4},
    {"_QUORVEL_wd_distmat_c", (DL_FUNC)&_QUORVEL_wd_distmat_c, 3},
    {"_QUORVEL_wd_dist_to_protos_c", (DL_FUNC)&_QUORVEL_wd_dist_to_protos_c, 5},
    {"_QUORVEL_wd_gram_c", (DL_FUNC)&_QUORVEL_wd_gram_c, 4},
    {"_QUORVEL_wd_barycenter_c", (DL_FUNC)&_QUORVEL_wd_barycenter_c, 3},
    {"_QUORVEL_wd_quantile_c", (DL_FUNC)&_QUORVEL_wd_quantile_c, 3},
    {NULL, NULL, 0}};

// Routines are found only through the table; symbols are not forced, so R
// code may name them by string or by their native symbol objects.
RcppExport void R_init_QUORVEL(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
