// Turning R objects into the views the routines work on: a double vector for
// every numeric argument or list element, a list for every list argument or
// data-set variable.
//
// Each step that can run R code runs under Rcpp::unwindProtect: coercion
// warns for a complex number with a non-zero imaginary part, as.list
// dispatches to any method a user defined, and materialising an ALTREP vector
// allocates or calls its class's methods. Under options(warn = 2), inside a
// tryCatch(warning = ) handler or on an error or interrupt, R leaves such a
// call by a long jump; unwindProtect turns that jump into a C++ exception, so
// every view made so far is released before the .Call wrapper resumes it.
// Outside those calls nothing here touches R in a way that can jump.
#ifndef QUORVEL_CONVERSIONS_H
#define QUORVEL_CONVERSIONS_H

#include <Rcpp.h>

#include <utility>

namespace quorvel {

namespace conversion_detail {

// The callbacks run inside R_UnwindProtect, between R's frames: they must
// neither throw nor hold C++ objects with destructors.
inline SEXP coerce_to_double(void *x) {
  return Rf_coerceVector(static_cast<SEXP>(x), REALSXP);
}

// REAL() expands a compact or otherwise deferred vector into memory, so that
// the view's own access to the data afterwards allocates nothing.
inline SEXP materialise(void *x) {
  SEXP v = static_cast<SEXP>(x);
  REAL(v);
  return v;
}

// Whether eval() of the object runs code or looks something up rather than
// giving the object back.
inline bool evaluates(SEXP x) {
  switch (TYPEOF(x)) {
  case SYMSXP:
  case LANGSXP:
  case PROMSXP:
  case BCODESXP:
  case DOTSXP:
    return true;
  default:
    return false;
  }
}

inline SEXP call_as_list(void *x) {
  SEXP object = static_cast<SEXP>(x);
  // The object is placed in the call as it is. A symbol or a call would then
  // be evaluated, running code taken from the data (quote(q()) would end the
  // session); quoted, as.list receives the object itself.
  SEXP argument =
      evaluates(object) ? Rf_lang2(Rf_install("quote"), object) : object;
  PROTECT(argument);
  SEXP call = PROTECT(Rf_lang2(Rf_install("as.list"), argument));
  SEXP result = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
  return result;
}

inline SEXP list_element(void *data) {
  const std::pair<SEXP, R_xlen_t> *at =
      static_cast<const std::pair<SEXP, R_xlen_t> *>(data);
  return VECTOR_ELT(at->first, at->second);
}

[[noreturn]] inline void refuse(SEXP x, int target) {
  throw Rcpp::not_compatible(
      "Not compatible with requested type: [type=%s; target=%s].",
      Rf_type2char(TYPEOF(x)), Rf_type2char(target));
}

} // namespace conversion_detail

// The R vector a double view is made of: a double vector as it is; a
// logical, integer, complex or raw vector coerced to a new double vector,
// returned unprotected for the view's constructor to take over at once.
// Anything else is refused with Rcpp's not-compatible error.
inline SEXP as_double_vector(SEXP x) {
  using namespace conversion_detail;
  switch (TYPEOF(x)) {
  case REALSXP:
    if (ALTREP(x))
      Rcpp::unwindProtect(materialise, x);
    return x;
  case LGLSXP:
  case INTSXP:
  case CPLXSXP:
  case RAWSXP:
    return Rcpp::unwindProtect(coerce_to_double, x);
  default:
    refuse(x, REALSXP);
  }
}

// The R list a list view is made of: a list (a data frame included) as it
// is; anything else replaced by the value of as.list(x), evaluated in the
// global environment so that S3 dispatch applies. A method that returns
// something other than a list is refused, since every later element access
// relies on having a list.
inline SEXP as_list(SEXP x) {
  using namespace conversion_detail;
  if (TYPEOF(x) == VECSXP)
    return x;
  SEXP converted = Rcpp::unwindProtect(call_as_list, x);
  if (TYPEOF(converted) != VECSXP)
    refuse(converted, VECSXP);
  return converted;
}

inline Rcpp::NumericVector numeric_view(SEXP x) {
  return Rcpp::NumericVector(as_double_vector(x));
}

inline Rcpp::List list_view(SEXP x) { return Rcpp::List(as_list(x)); }

// Element i of a list, with i known to be in range. An ordinary list hands
// out its element directly; an ALTREP list computes it through its class's
// methods, which may run R code.
inline SEXP list_element(const Rcpp::List &list, R_xlen_t i) {
  if (!ALTREP(list))
    return VECTOR_ELT(list, i);
  std::pair<SEXP, R_xlen_t> at(list, i);
  return Rcpp::unwindProtect(conversion_detail::list_element, &at);
}

} // namespace quorvel

#endif
