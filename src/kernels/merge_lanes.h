// Many merge integrals at once. One merge is a chain of dependent loads and
// compares, so a single merge leaves the CPU waiting most of the time; here
// four merges advance in lockstep, each with its own indices and its own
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

#include <algorithm>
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

constexpr int merge_lanes = 4;

// The lanes' loop is unrolled so that each lane's state can live in
// registers and the lanes' steps overlap.
#if defined(__clang__)
#define QUORVEL_UNROLL _Pragma("clang loop unroll(full)")
#elif defined(__GNUC__)
#define QUORVEL_UNROLL _Pragma("GCC unroll 4")
#else
#define QUORVEL_UNROLL
#endif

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
constexpr int pair_merge = 1;      // a merge; neither cdf array holds a NaN
constexpr int pair_shared_cdf = 2; // same_cdf holds: merge_shared_cdf
constexpr int pair_single = 3;     // any other pair: wd_merge_integral itself

// True when cdf[0 .. len - 1] holds a NaN (R's NA included).
inline bool has_nan(const MergeInput &d) {
  for (int i = 0; i < d.len; ++i) {
    if (std::isnan(d.cdf[i]))
      return true;
  }
  return false;
}

// For t in 0 .. n_tasks - 1, out[t] = wd_merge_integral of the pair that
// pair_at(t, first, second) describes, in the given mode.
//
// The lanes take only pairs without NaN breakpoints, so a step never needs
// the kernel's NaN test. Each step advances its indices by the kernel's
// tests written without the minimum: with m = min(a, b) and neither a NaN,
// a <= m + tol is the same test as a <= b + tol (when a <= b it holds
// either way), and likewise for b, so the next loads need not wait for m.
// m itself is still formed for the width and the lower bound.
//
// While every lane is busy, the loop over the lanes runs without a branch
// per lane, and runs as many steps as no lane can end within; a lane that
// has reached the end of either function then takes the next pair. When no
// pair is left, the lanes still busy finish one by one.
template <int Mode, class PairAt>
void merge_many(int n_tasks, PairAt pair_at, double missing, double *out) {
  // One lane's merge: positions in both cdf arrays, their ends, the offsets
  // from a cdf element to its x element, the lower bound and the sum.
  struct Lane {
    const double *c1, *c2, *end1, *end2;
    std::ptrdiff_t dx1, dx2;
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
      if (kind == pair_single || a.len <= 0 || b.len <= 0) {
        out[t] = wd_merge_integral(a.x, a.cdf, a.len, b.x, b.cdf, b.len, Mode);
        continue;
      }
      s = Lane{a.cdf,         b.cdf,       a.cdf + a.len,
               b.cdf + b.len, a.x - a.cdf, b.x - b.cdf,
               0.0,           0.0,         t};
      return true;
    }
    return false;
  };

  // One step of the merge: the loop body of wd_merge_integral. True when the
  // merge is over.
  auto step = [](Lane &s) -> bool {
    const double a = *s.c1;
    const double b = *s.c2;
    const double m = (b < a) ? b : a;
    const double h = m - s.lower;
    double term;
    if (Mode == mode_squared_difference) {
      const double d = s.c1[s.dx1] - s.c2[s.dx2];
      term = (h * d) * d;
    } else {
      term = (h * s.c1[s.dx1]) * s.c2[s.dx2];
    }
    const bool positive = h > 0;
    const double added = s.sum + term;
    s.sum = positive ? added : s.sum;
    s.lower = positive ? m : s.lower;
    s.c1 += a <= b + breakpoint_tol;
    s.c2 += b <= a + breakpoint_tol;
    return (s.c1 >= s.end1) | (s.c2 >= s.end2);
  };

  auto over = [](const Lane &s) { return s.c1 >= s.end1 || s.c2 >= s.end2; };

  int busy = 0;
  while (busy < merge_lanes && start(lanes[busy]))
    ++busy;
  if (busy == merge_lanes) {
    bool exhausted = false;
    bool idle[merge_lanes] = {};
    while (!exhausted) {
      // A step moves each index by at most one, so no lane can reach the
      // end of either function before `safe` steps: those run without a
      // test, and only a lane that is then over is seen to.
      std::ptrdiff_t safe = PTRDIFF_MAX;
      for (const Lane &s : lanes)
        safe = std::min(safe, std::min(s.end1 - s.c1, s.end2 - s.c2));
      for (std::ptrdiff_t k = 0; k < safe; ++k) {
        QUORVEL_UNROLL
        for (int l = 0; l < merge_lanes; ++l)
          step(lanes[l]);
      }
      for (int l = 0; l < merge_lanes; ++l) {
        if (!over(lanes[l]))
          continue;
        out[lanes[l].task] = lanes[l].sum;
        if (exhausted || !start(lanes[l])) {
          exhausted = true;
          idle[l] = true;
        }
      }
    }
    // The lanes still in a merge move to the front, to finish one by one.
    busy = 0;
    for (int l = 0; l < merge_lanes; ++l) {
      if (!idle[l])
        lanes[busy++] = lanes[l];
    }
  }
  for (int l = 0; l < busy; ++l) {
    while (!step(lanes[l])) {
    }
    out[lanes[l].task] = lanes[l].sum;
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
