// Many merge integrals at once. One merge is a chain of dependent loads and
// compares, so a single merge leaves the CPU waiting most of the time; here
// eight merges advance in lockstep, each with its own indices and its own
// sum, and a lane that finishes takes the next pair at once.
//
// Each lane performs exactly the operations of wd_merge_integral, in the
// same order, so every result is bit-identical to the single merge. The one
// change of form: a step of no positive width still forms its term, which is
// then discarded by a select instead of a branch; the kept values are the
// same.
//
// Like the kernel, this header includes nothing from R.
#ifndef QUORVEL_MERGE_LANES_H
#define QUORVEL_MERGE_LANES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "merge_integral.h"
#include "strict_fp.h"

QUORVEL_STRICT_FP_BEGIN

namespace quorvel {

// One distribution as the kernel reads it.
struct MergeInput {
  const double *x;
  const double *cdf;
  int len;
};

constexpr int merge_lanes = 8;

// True when two distributions have the same cumulative probabilities, bit
// for bit: then both indices of the merge always move together.
inline bool same_cdf(const MergeInput &a, const MergeInput &b) {
  if (a.len != b.len)
    return false;
  if (a.len <= 0)
    return true;
  return a.cdf == b.cdf ||
         std::memcmp(a.cdf, b.cdf, sizeof(double) * a.len) == 0;
}

// wd_merge_integral for two distributions with the same cdf vector (same_cdf
// is true): the merge's index logic reduces to one index, and what remains
// is the same sequence of operations on the same values.
template <int Mode>
double merge_shared_cdf(const double *x1, const double *x2, const double *cdf,
                        int len) {
  if (len <= 0)
    return 0.0;
  double sum = 0.0;
  double lower = 0.0;
  for (int k = 0; k < len; ++k) {
    const double a = cdf[k];
    if (std::isnan(a))
      return std::numeric_limits<double>::quiet_NaN();
    const double h = a - lower;
    if (h > 0) {
      double term;
      if (Mode == mode_squared_difference) {
        const double d = x1[k] - x2[k];
        term = (h * d) * d;
      } else {
        term = (h * x1[k]) * x2[k];
      }
      sum = sum + term;
      lower = a;
    }
  }
  return sum;
}

// What pair_at tells merge_many about a pair.
constexpr int pair_missing = 0;    // no distributions: the result is `missing`
constexpr int pair_merge = 1;      // an ordinary merge
constexpr int pair_shared_cdf = 2; // same_cdf holds: merge_shared_cdf

// For t in 0 .. n_tasks - 1, out[t] = wd_merge_integral of the pair that
// pair_at(t, first, second) describes, in the given mode.
template <int Mode, class PairAt>
void merge_many(int n_tasks, PairAt pair_at, double missing, double *out) {
  struct Lane {
    const double *x1, *cdf1, *x2, *cdf2;
    int len1, len2, i, j;
    double lower, sum;
    int task;
  };
  Lane lanes[merge_lanes];
  int next = 0;

  // Starts the next pair that needs a merge on lane s; pairs that need none
  // are written at once. False when no pair is left.
  auto start = [&](Lane &s) -> bool {
    while (next < n_tasks) {
      const int t = next++;
      MergeInput a, b;
      const int kind = pair_at(t, a, b);
      if (kind == pair_missing) {
        out[t] = missing;
        continue;
      }
      if (kind == pair_shared_cdf) {
        out[t] = merge_shared_cdf<Mode>(a.x, b.x, a.cdf, a.len);
        continue;
      }
      if (a.len <= 0 || b.len <= 0) {
        out[t] = 0.0;
        continue;
      }
      s.x1 = a.x;
      s.cdf1 = a.cdf;
      s.len1 = a.len;
      s.x2 = b.x;
      s.cdf2 = b.cdf;
      s.len2 = b.len;
      s.i = 0;
      s.j = 0;
      s.lower = 0.0;
      s.sum = 0.0;
      s.task = t;
      return true;
    }
    return false;
  };

  bool alive[merge_lanes];
  int active = 0;
  for (int l = 0; l < merge_lanes; ++l) {
    alive[l] = start(lanes[l]);
    active += alive[l];
  }
  while (active > 0) {
    for (int l = 0; l < merge_lanes; ++l) {
      if (!alive[l])
        continue;
      Lane &s = lanes[l];
      const double a = s.cdf1[s.i];
      const double b = s.cdf2[s.j];
      bool done;
      if (std::isnan(a) || std::isnan(b)) {
        s.sum = std::numeric_limits<double>::quiet_NaN();
        done = true;
      } else {
        const double m = (b < a) ? b : a;
        const double h = m - s.lower;
        double term;
        if (Mode == mode_squared_difference) {
          const double d = s.x1[s.i] - s.x2[s.j];
          term = (h * d) * d;
        } else {
          term = (h * s.x1[s.i]) * s.x2[s.j];
        }
        const bool positive = h > 0;
        const double added = s.sum + term;
        s.sum = positive ? added : s.sum;
        s.lower = positive ? m : s.lower;
        const double t = m + breakpoint_tol;
        s.i += a <= t;
        s.j += b <= t;
        done = s.i >= s.len1 || s.j >= s.len2;
      }
      if (done) {
        out[s.task] = s.sum;
        alive[l] = start(s);
        active -= !alive[l];
      }
    }
  }
}

// Numbers the distinct cdf arrays of the given distributions: two of them
// get the same id exactly when same_cdf holds for them. Equal-size samples
// and quantiles at common probabilities all share one id.
inline std::vector<int> shared_cdf_ids(const std::vector<MergeInput> &ds) {
  std::vector<int> ids(ds.size());
  std::unordered_map<std::uint64_t, std::vector<int>> by_hash;
  int n_ids = 0;
  std::vector<int> first_of_id;
  for (std::size_t k = 0; k < ds.size(); ++k) {
    const MergeInput &d = ds[k];
    std::uint64_t h = 1469598103934665603ULL ^
                      static_cast<std::uint64_t>(d.len > 0 ? d.len : 0);
    for (int i = 0; i < d.len; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, d.cdf + i, sizeof bits);
      h = (h ^ bits) * 1099511628211ULL;
    }
    std::vector<int> &candidates = by_hash[h];
    int id = -1;
    for (int c : candidates) {
      if (same_cdf(ds[first_of_id[c]], d)) {
        id = c;
        break;
      }
    }
    if (id < 0) {
      id = n_ids++;
      first_of_id.push_back(static_cast<int>(k));
      candidates.push_back(id);
    }
    ids[k] = id;
  }
  return ids;
}

} // namespace quorvel

QUORVEL_STRICT_FP_END

#endif
