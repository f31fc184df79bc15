#include "cells.h"

#include "conversions.h"
#include "host_views.h"

namespace quorvel {

namespace {

// Element v of a data-set list, viewed as a list; a missing one is empty.
Rcpp::List variable_list(const Rcpp::List &lists, int v) {
  if (!in_range_or_warn(v, lists.size()))
    return Rcpp::List(0);
  Rcpp::Shield<SEXP> element(list_element(lists, v));
  return list_view(element);
}

// Appends a view of element i of list, converted to a double vector.
void append_numeric(std::vector<Rcpp::NumericVector> &views,
                    const Rcpp::List &list, R_xlen_t i) {
  // An ALTREP list's element may be a fresh object: it stays protected while
  // it is coerced.
  Rcpp::Shield<SEXP> element(list_element(list, i));
  views.emplace_back(as_double_vector(element));
}

} // namespace

Cells make_cells(Rcpp::List x_list, Rcpp::List cdf_list) {
  Cells cells;
  const int n = checked_count(x_list.size(), "a list of distributions");
  cells.xs.reserve(n);
  cells.cdfs.reserve(n);
  const R_xlen_t n_cdf = cdf_list.size();
  for (int i = 0; i < n; ++i) {
    append_numeric(cells.xs, x_list, i);
    if (in_range_or_warn(i, n_cdf)) {
      append_numeric(cells.cdfs, cdf_list, i);
    } else {
      // A missing cdf vector reads as a single NA breakpoint, so every
      // result that depends on it is NA rather than a plausible number.
      cells.cdfs.emplace_back(1, NA_REAL);
    }
  }
  return cells;
}

Cells read_variable(const Rcpp::List &X, const Rcpp::List &CDF, int v) {
  Rcpp::List cdf_v = variable_list(CDF, v);
  Rcpp::List x_v = variable_list(X, v);
  return make_cells(x_v, cdf_v);
}

} // namespace quorvel
