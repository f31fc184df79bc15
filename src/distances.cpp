#include "distances.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cells.h"
#include "host_views.h"
#include "kernels/merge_integral.h"
#include "kernels/merge_lanes.h"
#include "kernels/parallel_for.h"
#include "kernels/quantile_search.h"
#include "kernels/strict_fp.h"
#include "kernels/threaded_routines.h"
#include "thread_count.h"

QUORVEL_STRICT_FP_BEGIN

namespace {

using quorvel::Cells;
using quorvel::checked_count;
using quorvel::in_range_or_warn;
using quorvel::make_cells;
using quorvel::NumericSpan;
using quorvel::read_variable;

// What the kernel needs of one distribution, taken once per call. A cdf
// vector shorter than its x vector bounds the count, so the kernel never
// reads past either vector.
using Distribution = quorvel::MergeInput;

Distribution distribution(const Rcpp::NumericVector &x,
                          const Rcpp::NumericVector &cdf) {
  return {x.begin(), cdf.begin(),
          checked_count(std::min(x.size(), cdf.size()), "a vector")};
}

std::vector<Distribution> distributions(const Cells &cells) {
  std::vector<Distribution> out;
  out.reserve(cells.xs.size());
  for (std::size_t i = 0; i < cells.xs.size(); ++i)
    out.push_back(distribution(cells.xs[i], cells.cdfs[i]));
  return out;
}

double merge(const Distribution &a, const Distribution &b, int mode) {
  return quorvel::wd_merge_integral(a.x, a.cdf, a.len, b.x, b.cdf, b.len, mode);
}

// Squared distance between object a of one variable and object b of another
// set of the same variable. A later variable may hold fewer objects than the
// first; the distance to an object it lacks is NA.
double squared_distance(const std::vector<Distribution> &set_a, int a,
                        const std::vector<Distribution> &set_b, int b) {
  if (static_cast<std::size_t>(a) >= set_a.size() ||
      static_cast<std::size_t>(b) >= set_b.size())
    return NA_REAL;
  return merge(set_a[a], set_b[b], quorvel::mode_squared_difference);
}

// One set of distributions per variable.
using VariableSets = std::vector<std::vector<Distribution>>;

VariableSets distributions(const std::vector<Cells> &variables) {
  VariableSets out;
  out.reserve(variables.size());
  for (const Cells &cells : variables)
    out.push_back(distributions(cells));
  return out;
}

// Sum over the variables, in order, of weight times squared distance; each
// product is rounded before it is added.
double weighted_distance(const VariableSets &sets_a, int a,
                         const VariableSets &sets_b, int b,
                         const NumericSpan &weights) {
  double s = 0.0;
  for (std::size_t v = 0; v < sets_a.size(); ++v) {
    const double weight = weights.at(static_cast<R_xlen_t>(v));
    const double term = weight * squared_distance(sets_a[v], a, sets_b[v], b);
    s = s + term;
  }
  return s;
}

int object_count(const std::vector<Cells> &variables) {
  return variables.empty() ? 0 : static_cast<int>(variables[0].xs.size());
}

// Ends the call with R's interrupt condition when the user has asked for one:
// Rcpp's exception unwinds this frame, and the .Call wrapper raises the
// interrupt after every view is released.
void check_interrupt() { Rcpp::checkUserInterrupt(); }

// check_interrupt at most once per poll interval, for the loops that run on
// R's thread alone.
class IntervalPoll {
public:
  IntervalPoll() : last_(std::chrono::steady_clock::now()) {}
  void operator()() {
    const std::chrono::steady_clock::time_point now =
        std::chrono::steady_clock::now();
    if (now - last_ >= quorvel::poll_interval) {
      check_interrupt();
      last_ = now;
    }
  }

private:
  std::chrono::steady_clock::time_point last_;
};

// The sets of a matrix routine as the threaded code takes them.
void distribution_sets(const VariableSets &a, const VariableSets &b,
                       std::vector<quorvel::DistributionSet> &out_a,
                       std::vector<quorvel::DistributionSet> &out_b) {
  out_a.resize(a.size());
  out_b.resize(b.size());
  for (std::size_t v = 0; v < a.size(); ++v)
    quorvel::paired_sets(a[v], b[v], out_a[v], out_b[v]);
}

} // namespace

double wd_sq_c(Rcpp::NumericVector x1, Rcpp::NumericVector cdf1,
               Rcpp::NumericVector x2, Rcpp::NumericVector cdf2) {
  return merge(distribution(x1, cdf1), distribution(x2, cdf2),
               quorvel::mode_squared_difference);
}

double wd_dot_c(Rcpp::NumericVector x1, Rcpp::NumericVector cdf1,
                Rcpp::NumericVector x2, Rcpp::NumericVector cdf2) {
  return merge(distribution(x1, cdf1), distribution(x2, cdf2),
               quorvel::mode_product);
}

Rcpp::NumericVector wd_quantile_c(Rcpp::NumericVector x,
                                  Rcpp::NumericVector cdf,
                                  Rcpp::NumericVector probs) {
  const int n = checked_count(x.size(), "`x`");
  const int m = checked_count(probs.size(), "`probs`");
  Rcpp::NumericVector result = quorvel::make_result_vector(m);
  const NumericSpan xs(x);
  const NumericSpan cdfs(cdf);
  const double *p = probs.begin();
  double *out = result.begin();
  for (int i = 0; i < m; ++i) {
    const int k =
        quorvel::quantile_index([&](int j) { return cdfs.at(j); }, n, p[i]);
    out[i] = xs.at(k);
  }
  return result;
}

Rcpp::NumericMatrix wd_gram_c(Rcpp::List x_list1, Rcpp::List cdf_list1,
                              Rcpp::List x_list2, Rcpp::List cdf_list2) {
  const Cells cells1 = make_cells(x_list1, cdf_list1);
  const Cells cells2 = make_cells(x_list2, cdf_list2);
  const VariableSets sets1(1, distributions(cells1));
  const VariableSets sets2(1, distributions(cells2));
  const int n1 = static_cast<int>(sets1[0].size());
  const int n2 = static_cast<int>(sets2[0].size());
  Rcpp::NumericMatrix result = quorvel::make_result_matrix(n1, n2);
  std::vector<quorvel::DistributionSet> rows, cols;
  distribution_sets(sets1, sets2, rows, cols);
  const quorvel::PairJob job{&rows,   &cols,   n1,
                             n2,      false,   quorvel::mode_product,
                             nullptr, NA_REAL, result.begin()};
  // The count is passed as a number. Handing the function itself to the
  // kernels made GCC stop inlining the merge into its lanes (the kernels
  // are compiled under the strict floating-point options), and every merge
  // ran about ten times slower.
  quorvel::run_pairs(job, quorvel::thread_count(), check_interrupt);
  return result;
}

Rcpp::NumericMatrix wd_distmat_c(Rcpp::List X, Rcpp::List CDF,
                                 Rcpp::NumericVector weights) {
  const int n_vars = checked_count(X.size(), "`X`");
  std::vector<Cells> variables;
  variables.reserve(n_vars);
  for (int v = 0; v < n_vars; ++v)
    variables.push_back(read_variable(X, CDF, v));
  const VariableSets sets = distributions(variables);
  const int n = object_count(variables);
  Rcpp::NumericMatrix result = quorvel::make_result_matrix(n, n);
  double *out = result.begin();
  const NumericSpan w(weights);
  if (w.size < n_vars) {
    // A missing weight warns once per pair, so the pairs are taken one by
    // one on R's thread, in order.
    IntervalPoll poll;
    for (int a = 0; a + 1 < n; ++a) {
      for (int b = a + 1; b < n; ++b) {
        const double s = weighted_distance(sets, a, sets, b, w);
        out[a + static_cast<R_xlen_t>(n) * b] = s;
        out[b + static_cast<R_xlen_t>(n) * a] = s;
      }
      poll();
    }
    return result;
  }
  std::vector<quorvel::DistributionSet> rows, cols;
  distribution_sets(sets, sets, rows, cols);
  const quorvel::PairJob job{&rows,  &cols,   n,
                             n,      true,    quorvel::mode_squared_difference,
                             w.data, NA_REAL, out};
  quorvel::run_pairs(job, quorvel::thread_count(), check_interrupt);
  return result;
}

Rcpp::NumericMatrix wd_dist_to_protos_c(Rcpp::List X, Rcpp::List CDF,
                                        Rcpp::List protoX, Rcpp::List protoCDF,
                                        Rcpp::NumericVector weights) {
  const int n_vars = checked_count(X.size(), "`X`");
  std::vector<Cells> objects;
  std::vector<Cells> protos;
  objects.reserve(n_vars);
  protos.reserve(n_vars);
  for (int v = 0; v < n_vars; ++v) {
    objects.push_back(read_variable(X, CDF, v));
    protos.push_back(read_variable(protoX, protoCDF, v));
  }
  const VariableSets object_sets = distributions(objects);
  const VariableSets proto_sets = distributions(protos);
  const int n = object_count(objects);
  const int n_protos = object_count(protos);
  Rcpp::NumericMatrix result = quorvel::make_result_matrix(n, n_protos);
  double *out = result.begin();
  const NumericSpan w(weights);
  if (w.size < n_vars) {
    // As in wd_distmat_c: one warning per pair and missing weight, in order.
    IntervalPoll poll;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n_protos; ++k) {
        out[i + static_cast<R_xlen_t>(n) * k] =
            weighted_distance(object_sets, i, proto_sets, k, w);
      }
      poll();
    }
    return result;
  }
  std::vector<quorvel::DistributionSet> rows, cols;
  distribution_sets(object_sets, proto_sets, rows, cols);
  const quorvel::PairJob job{
      &rows,  &cols,   n,  n_protos, false, quorvel::mode_squared_difference,
      w.data, NA_REAL, out};
  quorvel::run_pairs(job, quorvel::thread_count(), check_interrupt);
  return result;
}

Rcpp::List wd_barycenter_c(Rcpp::List x_list, Rcpp::List cdf_list,
                           Rcpp::NumericVector weights) {
  const Cells cells = make_cells(x_list, cdf_list);
  const int n = static_cast<int>(cells.xs.size());
  std::size_t pool_size = 0;
  for (const Rcpp::NumericVector &cdf : cells.cdfs)
    pool_size += cdf.size();
  std::vector<double> pool;
  pool.reserve(pool_size);
  for (const Rcpp::NumericVector &cdf : cells.cdfs)
    pool.insert(pool.end(), cdf.begin(), cdf.end());
  const std::vector<double> grid = quorvel::barycenter_grid(std::move(pool));
  const int n_grid = checked_count(static_cast<R_xlen_t>(grid.size()),
                                   "the barycenter's grid");

  Rcpp::NumericVector x = quorvel::make_result_vector(n_grid);
  Rcpp::NumericVector cdf = quorvel::make_result_vector(n_grid);
  std::copy(grid.begin(), grid.end(), cdf.begin());
  const NumericSpan w(weights);

  // Inputs that read out of range warn at every such read, in order: those
  // take the checked sequential loop on R's thread.
  bool in_range = w.size >= n;
  quorvel::BarycenterJob job;
  job.x.reserve(n);
  job.cdf.reserve(n);
  job.len.reserve(n);
  for (int i = 0; in_range && i < n; ++i) {
    const int m = checked_count(cells.xs[i].size(), "`x`");
    in_range = m >= 1 && cells.cdfs[i].size() >= m - 1;
    job.x.push_back(cells.xs[i].begin());
    job.cdf.push_back(cells.cdfs[i].begin());
    job.len.push_back(m);
  }
  if (in_range) {
    job.weights = w.data;
    job.grid = &grid;
    job.out = x.begin();
    quorvel::run_barycenter(job, quorvel::thread_count(), check_interrupt);
  } else {
    IntervalPoll poll;
    for (int i = 0; i < n; ++i) {
      const NumericSpan xi(cells.xs[i]);
      const NumericSpan ci(cells.cdfs[i]);
      quorvel::accumulate_quantiles([&](int j) { return xi.at(j); },
                                    [&](int j) { return ci.at(j); },
                                    checked_count(xi.size, "`x`"),
                                    [&]() { return w.at(i); }, grid, x.begin());
      poll();
    }
  }
  return Rcpp::List::create(Rcpp::Named("x") = x, Rcpp::Named("cdf") = cdf);
}

QUORVEL_STRICT_FP_END
