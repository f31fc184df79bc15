// Sets of distributions read from R's lists: the x vectors and the cdf
// vectors of each distribution, as views that keep R's vectors protected and
// read them in place.
#ifndef QUORVEL_CELLS_H
#define QUORVEL_CELLS_H

#include <Rcpp.h>

#include <vector>

namespace quorvel {

// Element i of xs and of cdfs belong to distribution i.
struct Cells {
  std::vector<Rcpp::NumericVector> xs;
  std::vector<Rcpp::NumericVector> cdfs;
};

// One view per element of x_list, and one from the same position of
// cdf_list. A cdf list shorter than x_list warns for each position it lacks.
Cells make_cells(Rcpp::List x_list, Rcpp::List cdf_list);

// Variable v of a data set given as the lists X and CDF of per-variable lists.
// CDF[v] is converted before X[v], so when both are faulty the cdf list's
// fault is the one reported.
Cells read_variable(const Rcpp::List &X, const Rcpp::List &CDF, int v);

} // namespace quorvel

#endif
