// The matrix routines and the barycenter's accumulation over plain arrays,
// split into chunks for the threaded driver. R-free, like the kernels: the
// routines in distances.cpp take their views apart on R's thread and hand
// the raw arrays here, and the ThreadSanitizer harness calls the same code.
//
// Every entry is computed by one thread with the operations, and in the
// order, of the sequential loops: merge by merge (merge_many is
// bit-identical to wd_merge_integral), then the sum over variables in
// variable order, or for the barycenter the sum over objects in object
// order. Chunks only decide who does it.
#ifndef QUORVEL_THREADED_ROUTINES_H
#define QUORVEL_THREADED_ROUTINES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "merge_integral.h"
#include "merge_lanes.h"
#include "parallel_for.h"
#include "strict_fp.h"

QUORVEL_STRICT_FP_BEGIN

namespace quorvel {

// Merge steps a chunk should hold: well under a millisecond of work, so that
// workers stop soon after an interrupt and the chunks balance the threads.
constexpr double steps_per_chunk = 131072.0;

// One variable's distributions, with the ids of shared_cdf_ids and, for
// each, whether its cdf array holds a NaN.
struct DistributionSet {
  std::vector<MergeInput> items;
  std::vector<int> cdf_ids;
  std::vector<char> nan;
};

inline DistributionSet distribution_set(std::vector<MergeInput> items,
                                        std::vector<int> cdf_ids) {
  DistributionSet set;
  set.nan.reserve(items.size());
  for (const MergeInput &d : items)
    set.nan.push_back(has_nan(d));
  set.items = std::move(items);
  set.cdf_ids = std::move(cdf_ids);
  return set;
}

// The sets of one variable for a matrix routine, the ids of both numbered
// together, so that a pair of an object of a and an object of b is known to
// share its cdf array from the ids alone. a and b may be the same set.
inline void paired_sets(const std::vector<MergeInput> &a,
                        const std::vector<MergeInput> &b,
                        DistributionSet &out_a, DistributionSet &out_b) {
  std::vector<MergeInput> both(a);
  both.insert(both.end(), b.begin(), b.end());
  const std::vector<int> ids = shared_cdf_ids(both);
  const std::vector<int>::const_iterator split = ids.begin() + a.size();
  out_a = distribution_set(a, std::vector<int>(ids.begin(), split));
  out_b = distribution_set(b, std::vector<int>(split, ids.end()));
}

// All pairs (row, column) of a matrix routine, for a rectangular matrix or
// the upper triangle of a symmetric one, block row by block row: `block`
// consecutive rows at a time, and within a block row column by column, down
// its rows. The block's row distributions stay in cache while every column
// distribution streams past them once, so each column object is read once
// per block row instead of once per row; the entries of a column are
// written in memory order, and the mirrored ones fill the same few cache
// lines column after column instead of striding by n across the matrix.
class PairRange {
public:
  PairRange(int n_rows, int n_cols, bool upper, int block)
      : n_rows_(n_rows), n_cols_(upper ? n_rows : n_cols), upper_(upper),
        block_(std::max(1, block)) {
    // block_start_[r]: position of the first pair of block row r.
    const int n_blocks = (n_rows_ + block_ - 1) / block_;
    block_start_.resize(n_blocks + 1);
    block_start_[0] = 0;
    for (int r = 0; r < n_blocks; ++r)
      block_start_[r + 1] = block_start_[r] + block_row_size(r);
  }

  std::int64_t size() const { return block_start_.back(); }

  // The pair at position p, 0 <= p < size().
  void pair_at(std::int64_t p, int &row, int &col) const {
    const int r = static_cast<int>(
        std::upper_bound(block_start_.begin(), block_start_.end(), p) -
        block_start_.begin() - 1);
    std::int64_t q = p - block_start_[r];
    const int row0 = r * block_;
    const int height = block_height(r);
    int col0 = 0;
    if (upper_) {
      // The tile on the diagonal comes first: its column row0 + k holds the
      // k pairs (row0 .. row0 + k - 1, row0 + k).
      const std::int64_t diagonal =
          static_cast<std::int64_t>(height) * (height - 1) / 2;
      if (q < diagonal) {
        int k = static_cast<int>(
            (1.0 + std::sqrt(1.0 + 8.0 * static_cast<double>(q))) / 2.0);
        while (static_cast<std::int64_t>(k) * (k - 1) / 2 > q)
          --k;
        while (static_cast<std::int64_t>(k + 1) * k / 2 <= q)
          ++k;
        col = row0 + k;
        row = row0 +
              static_cast<int>(q - static_cast<std::int64_t>(k) * (k - 1) / 2);
        return;
      }
      q -= diagonal;
      col0 = row0 + height;
    }
    // Then the columns to the right of the diagonal block (every column of
    // a rectangular matrix), height pairs each.
    col = col0 + static_cast<int>(q / height);
    row = row0 + static_cast<int>(q % height);
  }

  // The pair after (row, col).
  void advance(int &row, int &col) const {
    const int r = row / block_;
    const int row0 = r * block_;
    const int row_end = row0 + block_height(r);
    const bool diagonal = upper_ && col < row_end;
    ++row;
    if (row < (diagonal ? col : row_end))
      return;
    ++col;
    row = row0;
    if (col < n_cols_)
      return;
    // The next block row.
    const int next0 = row0 + block_;
    row = next0;
    col = upper_ ? next0 + 1 : 0;
  }

private:
  int block_height(int r) const {
    return std::min(block_, n_rows_ - r * block_);
  }

  std::int64_t block_row_size(int r) const {
    const std::int64_t height = block_height(r);
    if (!upper_)
      return height * n_cols_;
    const std::int64_t row0 = static_cast<std::int64_t>(r) * block_;
    return height * (height - 1) / 2 + height * (n_cols_ - row0 - height);
  }

  int n_rows_;
  int n_cols_;
  bool upper_;
  int block_;
  std::vector<std::int64_t> block_start_;
};

// Average merge steps of a pair of one distribution from each set.
inline double steps_per_pair(const std::vector<DistributionSet> &a,
                             const std::vector<DistributionSet> &b) {
  double steps = 0;
  for (std::size_t v = 0; v < a.size(); ++v) {
    for (const std::vector<MergeInput> *items : {&a[v].items, &b[v].items}) {
      double total = 0;
      for (const MergeInput &d : *items)
        total += d.len > 0 ? d.len : 0;
      if (!items->empty())
        steps += total / static_cast<double>(items->size());
    }
  }
  return std::max(1.0, steps);
}

// Rows per block of PairRange: as many as keep the block's distributions
// (about per_pair / 2 merge steps each, 16 bytes a step) within a quarter
// MiB, a share of a core's L2 cache that leaves room for the column object
// and the result lines.
inline int block_rows(double per_pair) {
  const double rows = 262144.0 / (8.0 * per_pair);
  return static_cast<int>(std::min(2048.0, std::max(8.0, rows)));
}

// A job of one of the matrix routines.
struct PairJob {
  // Row objects and column objects, one set per variable (the same sets for
  // a symmetric matrix), made by paired_sets.
  const std::vector<DistributionSet> *rows;
  const std::vector<DistributionSet> *cols;
  int n_rows;
  int n_cols;
  // Upper triangle, mirrored into the lower one; the diagonal stays as it is.
  bool symmetric;
  int mode;
  // One weight per variable: each entry is the sum over the variables, in
  // order, of weight times distance. Null: the distance itself, for the
  // first variable alone.
  const double *weights;
  // The distance to an object that a later variable lacks.
  double missing;
  // Column-major n_rows x n_cols result.
  double *out;
};

namespace detail {

template <int Mode>
void run_pair_chunk(const PairJob &job, const PairRange &range,
                    std::int64_t first, std::int64_t last) {
  const int n_tasks = static_cast<int>(last - first);
  std::vector<int> task_row(n_tasks);
  std::vector<int> task_col(n_tasks);
  int row, col;
  range.pair_at(first, row, col);
  for (int t = 0; t < n_tasks; ++t) {
    task_row[t] = row;
    task_col[t] = col;
    range.advance(row, col);
  }
  std::vector<double> distance(n_tasks);
  std::vector<double> sum(n_tasks, 0.0);
  const std::size_t n_vars = job.weights != nullptr ? job.rows->size() : 1;
  for (std::size_t v = 0; v < n_vars; ++v) {
    const DistributionSet &a = (*job.rows)[v];
    const DistributionSet &b = (*job.cols)[v];
    const int n_a = static_cast<int>(a.items.size());
    const int n_b = static_cast<int>(b.items.size());
    merge_many<Mode>(
        n_tasks,
        [&](int t, MergeInput &first_d, MergeInput &second_d) -> int {
          const int i = task_row[t];
          const int j = task_col[t];
          if (i >= n_a || j >= n_b)
            return pair_missing;
          first_d = a.items[i];
          second_d = b.items[j];
          if (a.cdf_ids[i] == b.cdf_ids[j])
            return pair_shared_cdf;
          return a.nan[i] || b.nan[j] ? pair_single : pair_merge;
        },
        job.missing, distance.data());
    if (job.weights != nullptr) {
      const double weight = job.weights[v];
      for (int t = 0; t < n_tasks; ++t) {
        const double term = weight * distance[t];
        sum[t] = sum[t] + term;
      }
    }
  }
  const double *result = job.weights != nullptr ? sum.data() : distance.data();
  const std::int64_t n = job.n_rows;
  for (int t = 0; t < n_tasks; ++t) {
    job.out[task_row[t] + n * task_col[t]] = result[t];
    if (job.symmetric)
      job.out[task_col[t] + n * task_row[t]] = result[t];
  }
}

} // namespace detail

// Fills job.out on up to n_threads threads (a count, or a function that
// gives it, as for parallel_for); poll() as for parallel_for.
template <class Threads, class Poll>
void run_pairs(const PairJob &job, Threads n_threads, Poll poll) {
  if (job.rows->empty())
    return;
  const double per_pair = steps_per_pair(*job.rows, *job.cols);
  const PairRange range(job.n_rows, job.n_cols, job.symmetric,
                        block_rows(per_pair));
  const std::int64_t n_pairs = range.size();
  if (n_pairs == 0)
    return;
  const std::int64_t chunk =
      std::max(static_cast<std::int64_t>(std::min(
                   65536.0, std::max(16.0, steps_per_chunk / per_pair))),
               n_pairs / 1000000000 + 1);
  const int n_chunks = static_cast<int>((n_pairs + chunk - 1) / chunk);
  parallel_for(
      n_chunks, n_threads,
      [&](int c) {
        const std::int64_t first = c * chunk;
        const std::int64_t last = std::min(n_pairs, first + chunk);
        if (job.mode == mode_squared_difference)
          detail::run_pair_chunk<mode_squared_difference>(job, range, first,
                                                          last);
        else
          detail::run_pair_chunk<mode_product>(job, range, first, last);
      },
      poll);
}

// The barycenter's accumulation, for inputs that need no checked access:
// every x array holds at least one value, every cdf array at least len - 1,
// and there is a weight for every object.
struct BarycenterJob {
  // Object i: x[i][0 .. len[i] - 1], cdf[i][0 .. len[i] - 2].
  std::vector<const double *> x;
  std::vector<const double *> cdf;
  std::vector<int> len;
  const double *weights;
  const std::vector<double> *grid;
  // Zero-filled, one value per grid point.
  double *out;
};

namespace detail {

// The running index of accumulate_quantiles for object i just before grid
// point k0: the first j in 0 .. m - 2 at which cdf[j] < grid[k0 - 1] - tol
// fails, else m - 1. That is where the forward scan stands, since the grid
// ascends before its last point; a cdf that ascends too allows a binary
// search.
inline int scan_start(const BarycenterJob &job, int i, bool ascending, int k0) {
  const int m = job.len[i];
  if (k0 == 0 || m < 2)
    return 0;
  const double target = (*job.grid)[k0 - 1] - breakpoint_tol;
  const double *cdf = job.cdf[i];
  if (ascending) {
    return static_cast<int>(std::lower_bound(cdf, cdf + (m - 1), target) - cdf);
  }
  int j = 0;
  while (j < m - 1 && target > cdf[j])
    ++j;
  return j;
}

} // namespace detail

// Fills job.out; every out[k] is summed over the objects in object order.
template <class Threads, class Poll>
void run_barycenter(const BarycenterJob &job, Threads n_threads, Poll poll) {
  const int n = static_cast<int>(job.x.size());
  const std::vector<double> &grid = *job.grid;
  const int n_grid = static_cast<int>(grid.size());
  if (n == 0 || n_grid == 0)
    return;
  // Which objects' cdf values ascend without NaN over 0 .. m - 2.
  std::vector<char> ascending(n);
  for (int i = 0; i < n; ++i) {
    const double *cdf = job.cdf[i];
    bool ok = true;
    for (int j = 0; ok && j + 1 < job.len[i]; ++j)
      ok = cdf[j] == cdf[j] && (j == 0 || cdf[j - 1] <= cdf[j]);
    ascending[i] = ok;
  }
  const int span = static_cast<int>(
      std::min(static_cast<double>(n_grid),
               std::max(256.0, steps_per_chunk / static_cast<double>(n))));
  const int n_chunks = (n_grid + span - 1) / span;
  parallel_for(
      n_chunks, n_threads,
      [&](int c) {
        const int k0 = c * span;
        const int k1 = std::min(n_grid, k0 + span);
        for (int i = 0; i < n; ++i) {
          const double *x = job.x[i];
          const double *cdf = job.cdf[i];
          const int m = job.len[i];
          const double weight = job.weights[i];
          int j = detail::scan_start(job, i, ascending[i] != 0, k0);
          // The loop of accumulate_quantiles, over grid points k0 .. k1 - 1.
          for (int k = k0; k < k1; ++k) {
            while (j < m - 1 && grid[k] - breakpoint_tol > cdf[j])
              ++j;
            const double term = weight * x[j];
            job.out[k] = term + job.out[k];
          }
        }
      },
      poll);
}

} // namespace quorvel

QUORVEL_STRICT_FP_END

#endif
