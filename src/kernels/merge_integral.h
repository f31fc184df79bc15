// The numeric kernel of the package: the integral over (0, 1] of the squared
// difference or of the product of two step quantile functions, in one merge
// pass over their cumulative probabilities.
//
// This header includes nothing from R or Rcpp so that the kernel can be fuzzed
// and benchmarked on its own.
#ifndef QUORVEL_MERGE_INTEGRAL_H
#define QUORVEL_MERGE_INTEGRAL_H

#include <cmath>
#include <limits>

#include "strict_fp.h"

QUORVEL_STRICT_FP_BEGIN

namespace quorvel {

// Two breakpoints closer than this act as one, in the merge, in quantile
// lookups and in the barycenter's grid.
constexpr double breakpoint_tol = 1e-12;

constexpr int mode_squared_difference = 0;
constexpr int mode_product = 1;

// Q1 is the step function x1[i] on (cdf1[i - 1], cdf1[i]], likewise Q2. The
// sum is kept in merge order, each product rounded before it is added, so
// that results reproduce bit for bit.
//
// A NaN breakpoint (R's NA included) can never be consumed, so the merge would
// stall on it or skip the rest of one function. The integral is undefined
// then: the merge ends at the first NaN breakpoint it reaches, in either
// function, and returns NaN.
inline double wd_merge_integral(const double *x1, const double *cdf1, int len1,
                                const double *x2, const double *cdf2, int len2,
                                int mode) {
  if (len1 <= 0 || len2 <= 0)
    return 0.0;
  double sum = 0.0;
  double lower = 0.0;
  int i = 0;
  int j = 0;
  for (;;) {
    const double a = cdf1[i];
    const double b = cdf2[j];
    if (std::isnan(a) || std::isnan(b))
      return std::numeric_limits<double>::quiet_NaN();
    const double m = (b < a) ? b : a;
    const double h = m - lower;
    if (h > 0) {
      if (mode == mode_squared_difference) {
        const double d = x1[i] - x2[j];
        const double term = (h * d) * d;
        sum = sum + term;
      } else {
        const double term = (h * x1[i]) * x2[j];
        sum = sum + term;
      }
      lower = m;
    }
    const double t = m + breakpoint_tol;
    // With no NaN about, the smaller breakpoint always passes its own test,
    // so every iteration advances at least one index.
    i += a <= t;
    j += b <= t;
    if (i >= len1 || j >= len2)
      break;
  }
  return sum;
}

} // namespace quorvel

QUORVEL_STRICT_FP_END

#endif
