// Lookups in a step quantile function and the barycenter's common grid. Like
// the merge kernel, these include nothing from R: the element readers are
// template parameters, so R code passes range-checked readers of its views
// and the fuzzer passes readers of plain arrays.
#ifndef QUORVEL_QUANTILE_SEARCH_H
#define QUORVEL_QUANTILE_SEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "merge_integral.h"

QUORVEL_STRICT_FP_BEGIN

namespace quorvel {

// A last grid value at or above this is replaced by exactly 1 (as a double it
// equals 1 - 1e-12).
constexpr double grid_end_threshold = 0.999999999999;

// Index of the step on which probability p falls: the smallest k in
// 0 .. n - 2 with cdf(k) >= p - tol, or n - 1 when there is none. cdf(n - 1)
// is never read, so a last cumulative probability below 1 still maps the top
// of (0, 1] to the last support value.
template <class CdfAt> int quantile_index(CdfAt cdf_at, int n, double p) {
  if (n < 2)
    return 0;
  const double target = p - breakpoint_tol;
  int lo = 0;
  int hi = n - 1;
  while (lo < hi) {
    // Same value as (lo + hi) / 2 for lo <= hi, without overflow near 2^31.
    const int mid = lo + (hi - lo) / 2;
    if (cdf_at(mid) >= target)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The union of all cumulative probabilities, sorted and thinned: a value is
// kept only if it exceeds the last kept one by more than the tolerance, and
// the grid always ends in exactly 1. NaN (and so NA) has no place in an
// ordering; such values are dropped before the sort.
inline std::vector<double> barycenter_grid(std::vector<double> pool) {
  pool.erase(std::remove_if(pool.begin(), pool.end(),
                            [](double v) { return std::isnan(v); }),
             pool.end());
  std::vector<double> grid;
  if (pool.empty()) {
    grid.push_back(1.0);
    return grid;
  }
  std::sort(pool.begin(), pool.end());
  grid.push_back(pool.front());
  for (std::size_t k = 1; k < pool.size(); ++k) {
    if (pool[k] > grid.back() + breakpoint_tol)
      grid.push_back(pool[k]);
  }
  if (grid.back() < grid_end_threshold)
    grid.push_back(1.0);
  grid.back() = 1.0;
  return grid;
}

// Adds weight_at() times the quantile function (x_at, cdf_at, m points) at
// every grid value to out. The running index only moves forward because the
// grid ascends; it stops at m - 1, so cdf_at(m - 1) is never read.
template <class XAt, class CdfAt, class WeightAt>
void accumulate_quantiles(XAt x_at, CdfAt cdf_at, int m, WeightAt weight_at,
                          const std::vector<double> &grid, double *out) {
  int j = 0;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    while (j < m - 1 && grid[k] - breakpoint_tol > cdf_at(j))
      ++j;
    const double term = weight_at() * x_at(j);
    out[k] = term + out[k];
  }
}

} // namespace quorvel

QUORVEL_STRICT_FP_END

#endif
