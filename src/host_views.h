// What the routines need of R beyond Rcpp's views: range-checked element
// access, 32-bit counts and zero-filled results.
//
// An index at or past the end of a view emits R's "subscript out of bounds"
// warning and yields a stand-in value. Unlike Rcpp's own checked operator[],
// nothing outside the vector is ever touched.
#ifndef QUORVEL_HOST_VIEWS_H
#define QUORVEL_HOST_VIEWS_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace quorvel {

// Emits the warning for one out-of-range index. Safe under options(warn = 2)
// and under a tryCatch(warning = ) handler: the resulting long jump unwinds
// the C++ frames first, so every view is released.
inline void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  // Formatted here and handed over as one string, so a percent sign can never
  // act as a format directive.
  const std::string message =
      "subscript out of bounds (index " +
      std::to_string(static_cast<long long>(index)) + " >= vector size " +
      std::to_string(static_cast<long long>(size)) + ")";
  // Rf_warning long-jumps when the warning becomes an error (warn = 2) or is
  // caught by a handler; unwindProtect turns that jump into a C++ exception
  // that the .Call wrapper resumes after the views are gone.
  Rcpp::unwindProtect([&]() -> SEXP {
    Rf_warning("%s", message.c_str());
    return R_NilValue;
  });
}

// True when i indexes a vector of the given size; otherwise warns.
inline bool in_range_or_warn(R_xlen_t i, R_xlen_t size) {
  if (i >= 0 && i < size)
    return true;
  warn_out_of_bounds(i, size);
  return false;
}

// Throws std::length_error for counts that do not fit the 32-bit counts the
// routines work with.
inline int checked_count(R_xlen_t length, const char *what) {
  if (length > INT_MAX) {
    throw std::length_error(std::string(what) +
                            " has more than 2^31 - 1 elements");
  }
  return static_cast<int>(length);
}

// Raw element storage and length of a numeric view, taken once so that hot
// loops do not go back to R.
struct NumericSpan {
  const double *data;
  R_xlen_t size;

  explicit NumericSpan(const Rcpp::NumericVector &v)
      : data(v.begin()), size(v.size()) {}

  // A missing element reads as NA.
  double at(R_xlen_t i) const {
    return in_range_or_warn(i, size) ? data[i] : NA_REAL;
  }
};

// A zero-filled double matrix with an integer "dim" and no dimnames. The
// allocation runs under unwindProtect: should R refuse it, its error unwinds
// the caller's views instead of jumping over them.
inline Rcpp::NumericMatrix make_result_matrix(int nrow, int ncol) {
  Rcpp::NumericMatrix result(Rcpp::unwindProtect(
      [&]() -> SEXP { return Rf_allocMatrix(REALSXP, nrow, ncol); }));
  std::fill(result.begin(), result.end(), 0.0);
  return result;
}

inline Rcpp::NumericVector make_result_vector(int length) {
  Rcpp::NumericVector result(Rcpp::unwindProtect(
      [&]() -> SEXP { return Rf_allocVector(REALSXP, length); }));
  std::fill(result.begin(), result.end(), 0.0);
  return result;
}

} // namespace quorvel

#endif
