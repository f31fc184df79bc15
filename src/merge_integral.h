// The numeric kernel of the package: the integral over (0, 1] of the squared
// difference or of the product of two step quantile functions, in one merge
// pass over their cumulative probabilities.
//
// This header includes nothing from R or Rcpp so that the kernel can be fuzzed
// and benchmarked on its own.
#ifndef QUORVEL_MERGE_INTEGRAL_H
#define QUORVEL_MERGE_INTEGRAL_H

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
// A NaN breakpoint of the first function stops both indices for good. The
// integral is then undefined: the merge ends at once and returns NaN.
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
    const bool advance_i = a <= t;
    const bool advance_j = b <= t;
    if (!advance_i && !advance_j)
      return std::numeric_limits<double>::quiet_NaN();
    i += advance_i;
    j += advance_j;
    if (i >= len1 || j >= len2)
      break;
  }
  return sum;
}

} // namespace quorvel

QUORVEL_STRICT_FP_END

#endif
