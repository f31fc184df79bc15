// libFuzzer harness over the R-free numeric core: the merge integral, the
// quantile search, and the barycenter's grid and accumulation; the
// interleaved merges and the threaded matrix and barycenter code, which must
// agree bit for bit with the single merge and the sequential loops. Arbitrary
// bytes become lengths and doubles (NaN, infinities, negative zero, unsorted
// and empty vectors, cdf vectors shorter than their x vectors). Every array
// is allocated at its exact size, so AddressSanitizer catches any read past
// it; the checks below catch wrong answers on well-formed input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "merge_integral.h"
#include "merge_lanes.h"
#include "quantile_search.h"
#include "threaded_routines.h"

namespace {

const double special[] = {0.0,
                          -0.0,
                          1.0,
                          0.5,
                          1.0 - 1e-12,
                          1.0 + 1e-12,
                          0.5 + 6e-13,
                          0.999999999999,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          -1.0,
                          2.0};

// Draws 2 and 3 both fall to the default, so about half the values are raw bit patterns, a quarter
// come from the table and a quarter lie in [0, 1].
double next_double(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
  case 0:
    return special[in.ConsumeIntegralInRange<size_t>(
        0, sizeof(special) / sizeof(special[0]) - 1)];
  case 1:
    return in.ConsumeProbability<double>();
  default: {
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  }
}

// A heap array of exactly n doubles (n may be 0), so that ASan sees its end.
struct Array {
  std::unique_ptr<double[]> data;
  int size;
  // An empty array still owns one double that is never set, so readers must go by size and not by
  // the pointer.
  Array(FuzzedDataProvider &in, int n)
      : data(new double[n > 0 ? n : 1]), size(n) {
    for (int i = 0; i < n; ++i)
      data[i] = next_double(in);
  }
  // An empty array yields null, so a kernel that reads even its first element crashes instead of
  // quietly reading the spare double.
  const double *get() const { return size > 0 ? data.get() : nullptr; }
  // Mirrors the checked access of the R layer: out of range reads NaN.
  double at(int i, int &out_of_range) const {
    // Counts the bad read instead of aborting, because some callers feed shapes for which such
    // reads are allowed and check the count only for the others.
    if (i < 0 || i >= size) {
      ++out_of_range;
      return std::numeric_limits<double>::quiet_NaN();
    }
    return data[i];
  }
  bool sorted_without_nan() const {
    for (int i = 0; i < size; ++i) {
      // The NaN test is needed beside the order test, since a comparison with NaN is false and
      // would let it pass. Equal neighbours count as sorted.
      if (std::isnan(data[i]) || (i > 0 && data[i] < data[i - 1]))
        return false;
    }
    return true;
  }
};

// Aborts rather than using assert, which NDEBUG would remove; libFuzzer reports the abort as a
// crash and keeps the input.
void check(bool ok) {
  if (!ok)
    std::abort();
}

// Any two NaNs match, whatever their payloads, and 0.0 matches -0.0; all other values must be
// equal exactly.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Distribution as the routines hand it to the kernel: the count is bounded by
// the shorter of the two vectors.
struct Dist {
  Array x;
  Array cdf;
  // The two lengths are drawn independently, so either vector may be the shorter. Members are
  // initialised in declaration order, so x takes its bytes from the input before cdf does.
  Dist(FuzzedDataProvider &in, int max_len)
      : x(in, in.ConsumeIntegralInRange<int>(0, max_len)),
        cdf(in, in.ConsumeIntegralInRange<int>(0, max_len)) {}
  int len() const { return x.size < cdf.size ? x.size : cdf.size; }
};

// The product mode's terms are (h * x1) * x2 one way and (h * x2) * x1 the
// other, so swapping the distributions may change each term by a rounding
// and each partial sum by one more: the two results differ by at most
// (steps + 2) ulp of the sum of |terms|, unless a product underflows (then
// its absolute error is magnified by the other factor).
void check_product_symmetry(const Dist &a, const Dist &b, double ab,
                            double ba) {
  if (a.len() == 0 || b.len() == 0)
    return;
  double abs_sum = 0.0;
  double lower = 0.0;
  int steps = 0;
  int i = 0;
  int j = 0;
  // Walks both cdfs as a merge, one piece per step. With cdfs {0.5, 1} and {0.25, 1}, and a
  // tolerance far below these gaps, m is 0.25, 0.5, 1 and h is 0.25, 0.25, 0.5, which makes three
  // steps.
  for (;;) {
    const double p = a.cdf.data[i];
    const double q = b.cdf.data[j];
    if (std::isnan(p) || std::isnan(q))
      return;
    const double m = (q < p) ? q : p;
    const double h = m - lower;
    // A breakpoint at or below the last one adds nothing and leaves lower where it was, so
    // unsorted input never moves it back. The test also fails for a NaN h, as from infinity minus
    // infinity.
    if (h > 0) {
      const double x1 = a.x.data[i];
      const double x2 = b.x.data[j];
      const double hx1 = h * x1;
      const double hx2 = h * x2;
      const double term = hx1 * x2;
      const double tiny = std::numeric_limits<double>::min();
      // Below the smallest normal double a product loses relative precision and the bound no
      // longer holds, so the check gives up. A zero factor is exempt because its product is exact.
      if (x1 != 0 && x2 != 0 &&
          (std::fabs(hx1) < tiny || std::fabs(hx2) < tiny ||
           std::fabs(term) < tiny))
        return;
      abs_sum += std::fabs(term);
      lower = m;
    }
    ++steps;
    // The smaller breakpoint advances, and so does the other when it lies within the tolerance, so
    // nearly equal breakpoints are passed together and leave no sliver piece.
    const double t = m + quorvel::breakpoint_tol;
    i += p <= t;
    j += q <= t;
    if (i >= a.len() || j >= b.len())
      break;
  }
  if (!std::isfinite(abs_sum) || !std::isfinite(ab) || !std::isfinite(ba))
    return;
  const double eps = std::numeric_limits<double>::epsilon();
  // With 3 steps and an absolute sum of 2, the results may differ by 5 * 2 = 10 epsilon. If all
  // terms are zero, the bound is zero and they must be equal.
  check(std::fabs(ab - ba) <= (steps + 2) * eps * abs_sum);
}

// The result only borrows the arrays of d, so d must outlive it and its cdf must not be replaced
// afterwards.
quorvel::MergeInput input(const Dist &d) {
  return {d.x.get(), d.cdf.get(), d.len()};
}

// Distributions for the set checks; some share one cdf array, as equal-size
// samples do.
std::vector<std::unique_ptr<Dist>> fuzz_set(FuzzedDataProvider &in, int n,
                                            int max_len) {
  std::vector<std::unique_ptr<Dist>> set;
  for (int i = 0; i < n; ++i) {
    set.emplace_back(new Dist(in, max_len));
    // The values are copied into an allocation of their own, so equal cdfs sit at different
    // addresses. x keeps its length, so len() can change: with 3 x values, replacing a cdf of 5 by
    // one of 2 takes it from 3 to 2.
    if (i > 0 && in.ConsumeBool()) {
      const Dist &other = *set[in.ConsumeIntegralInRange<int>(0, i - 1)];
      Array &cdf = set.back()->cdf;
      cdf.data.reset(new double[other.cdf.size > 0 ? other.cdf.size : 1]);
      cdf.size = other.cdf.size;
      std::memcpy(cdf.data.get(), other.cdf.data.get(),
                  sizeof(double) * other.cdf.size);
    }
  }
  return set;
}

// The interleaved merges against the single merge, every kind of pair.
void fuzz_lanes(FuzzedDataProvider &in) {
  const int n = in.ConsumeIntegralInRange<int>(1, 10);
  const std::vector<std::unique_ptr<Dist>> set = fuzz_set(in, n, 24);
  std::vector<quorvel::MergeInput> items;
  for (const auto &d : set)
    items.push_back(input(*d));
  const std::vector<int> ids = quorvel::shared_cdf_ids(items);
  // Zero tasks are allowed, and a task may repeat another or pair a distribution with itself.
  const int n_tasks = in.ConsumeIntegralInRange<int>(0, 40);
  std::vector<int> first(n_tasks), second(n_tasks);
  for (int t = 0; t < n_tasks; ++t) {
    first[t] = in.ConsumeIntegralInRange<int>(0, n - 1);
    second[t] = in.ConsumeIntegralInRange<int>(0, n - 1);
  }
  // When false, pairs with equal cdf ids go through the other two kinds instead, and the answers
  // must still match the single merge.
  const bool use_shared = in.ConsumeBool();
  for (int mode : {quorvel::mode_squared_difference, quorvel::mode_product}) {
    // Prefilled with -1.0 and not 0.0, because 0.0 is the right answer for an empty pair and would
    // hide a task that was never written.
    std::vector<double> out(n_tasks, -1.0);
    auto pair_at = [&](int t, quorvel::MergeInput &a, quorvel::MergeInput &b) {
      a = items[first[t]];
      b = items[second[t]];
      if (use_shared && ids[first[t]] == ids[second[t]]) {
        // Equal ids are a promise that the cdfs agree; the shared path relies on it, so it is
        // tested before that path is taken.
        check(quorvel::same_cdf(a, b));
        return quorvel::pair_shared_cdf;
      }
      return quorvel::has_nan(a) || quorvel::has_nan(b) ? quorvel::pair_single
                                                        : quorvel::pair_merge;
    };
    if (mode == quorvel::mode_squared_difference)
      quorvel::merge_many<quorvel::mode_squared_difference>(n_tasks, pair_at,
                                                            0.0, out.data());
    else
      quorvel::merge_many<quorvel::mode_product>(n_tasks, pair_at, 0.0,
                                                 out.data());
    for (int t = 0; t < n_tasks; ++t) {
      const quorvel::MergeInput &a = items[first[t]];
      const quorvel::MergeInput &b = items[second[t]];
      const double single = quorvel::wd_merge_integral(a.x, a.cdf, a.len, b.x,
                                                       b.cdf, b.len, mode);
      check(same(out[t], single));
    }
  }
}

// The threaded matrix and barycenter code against the sequential loops.
void fuzz_threaded(FuzzedDataProvider &in) {
  const int n_vars = in.ConsumeIntegralInRange<int>(1, 3);
  const int n = in.ConsumeIntegralInRange<int>(0, 12);
  const int n_threads = in.ConsumeIntegralInRange<int>(1, 4);
  std::vector<std::vector<std::unique_ptr<Dist>>> vars;
  std::vector<quorvel::DistributionSet> sets;
  for (int v = 0; v < n_vars; ++v) {
    // A later variable may hold fewer objects.
    const int n_v = v == 0 ? n : in.ConsumeIntegralInRange<int>(0, n);
    // Each Dist has its own allocation, so the pointers collected below stay valid while vars
    // grows and moves its inner vectors.
    vars.push_back(fuzz_set(in, n_v, 16));
    std::vector<quorvel::MergeInput> items;
    for (const auto &d : vars.back())
      items.push_back(input(*d));
    std::vector<int> ids = quorvel::shared_cdf_ids(items);
    sets.push_back(quorvel::distribution_set(items, ids));
  }
  std::vector<double> weights(n_vars);
  for (double &w : weights)
    w = next_double(in);
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const bool symmetric = in.ConsumeBool();
  // A symmetric job always uses squared differences. Product mode is drawn only for full matrices;
  // it runs without weights, and its expected values come from the first variable alone.
  const int mode = symmetric || in.ConsumeBool()
                       ? quorvel::mode_squared_difference
                       : quorvel::mode_product;
  const bool weighted = mode == quorvel::mode_squared_difference;
  std::vector<double> out(static_cast<std::size_t>(n) * n, 0.0);
  const quorvel::PairJob job{&sets,
                             &sets,
                             n,
                             n,
                             symmetric,
                             mode,
                             weighted ? weights.data() : nullptr,
                             missing,
                             out.data()};
  quorvel::run_pairs(job, n_threads, [] {});
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      double expected = 0.0;
      // The diagonal of a symmetric job is expected to be exactly zero, even where merging a
      // distribution with itself would give NaN.
      if (symmetric && a == b) {
        expected = 0.0;
      } else if (!weighted) {
        const std::vector<quorvel::MergeInput> &s = sets[0].items;
        expected = quorvel::wd_merge_integral(s[a].x, s[a].cdf, s[a].len,
                                              s[b].x, s[b].cdf, s[b].len, mode);
      } else {
        for (int v = 0; v < n_vars; ++v) {
          const std::vector<quorvel::MergeInput> &s = sets[v].items;
          const int n_v = static_cast<int>(s.size());
          const double d =
              a < n_v && b < n_v
                  ? quorvel::wd_merge_integral(s[a].x, s[a].cdf, s[a].len,
                                               s[b].x, s[b].cdf, s[b].len, mode)
                  : missing;
          // The product is rounded before it is added, and variables are taken in order; a fused
          // multiply-add or another order could change the last bit. A missing object makes the
          // whole sum NaN, even under a zero weight.
          const double term = weights[v] * d;
          expected = expected + term;
        }
      }
      // The matrix is stored by column, as in R: with n = 3, row 1 and column 2 are at 1 + 3 * 2 =
      // 7.
      check(same(out[a + static_cast<std::size_t>(n) * b], expected));
    }
  }

  // The barycenter of the first variable, when every read is in range.
  quorvel::BarycenterJob bary;
  std::vector<double> pool;
  for (const auto &d : vars[0]) {
    // The last x value needs no breakpoint of its own, so 4 values need only 3 cdf entries. One
    // distribution that falls short ends the whole barycenter comparison.
    if (d->x.size < 1 || d->cdf.size < d->x.size - 1)
      return;
    bary.x.push_back(d->x.get());
    bary.cdf.push_back(d->cdf.get());
    bary.len.push_back(d->x.size);
    pool.insert(pool.end(), d->cdf.data.get(), d->cdf.data.get() + d->cdf.size);
  }
  std::vector<double> bary_weights(n);
  for (double &w : bary_weights)
    w = next_double(in);
  const std::vector<double> grid = quorvel::barycenter_grid(pool);
  std::vector<double> threaded(grid.size(), 0.0);
  std::vector<double> sequential(grid.size(), 0.0);
  // The job holds plain pointers, so the weights, grid and output must stay alive and must not be
  // resized until run_barycenter returns.
  bary.weights = bary_weights.data();
  bary.grid = &grid;
  bary.out = threaded.data();
  quorvel::run_barycenter(bary, n_threads, [] {});
  // Objects are added in index order into one zeroed array; floating-point sums depend on that
  // order, and the threaded result has to reproduce it.
  for (int i = 0; i < n; ++i) {
    const Dist &d = *vars[0][i];
    int out_of_range = 0;
    quorvel::accumulate_quantiles(
        [&](int j) { return d.x.at(j, out_of_range); },
        [&](int j) { return d.cdf.at(j, out_of_range); }, d.x.size,
        [&]() { return bary_weights[i]; }, grid, sequential.data());
    check(out_of_range == 0);
  }
  for (std::size_t k = 0; k < grid.size(); ++k)
    check(same(threaded[k], sequential[k]));
}

void fuzz_merge(FuzzedDataProvider &in) {
  Dist a(in, 48);
  Dist b(in, 48);
  // The range is wider than two modes on purpose of coverage: whatever is not
  // mode_squared_difference is held to the product rule below.
  const int mode = in.ConsumeIntegralInRange<int>(-1, 2);
  const double ab = quorvel::wd_merge_integral(
      a.x.get(), a.cdf.get(), a.len(), b.x.get(), b.cdf.get(), b.len(), mode);
  const double ba = quorvel::wd_merge_integral(
      b.x.get(), b.cdf.get(), b.len(), a.x.get(), a.cdf.get(), a.len(), mode);
  // Swapping the sides only flips the sign of each difference, which squaring removes, so exact
  // equality is required here.
  if (mode == quorvel::mode_squared_difference)
    check(same(ab, ba));
  else
    check_product_symmetry(a, b, ab, ba);
  // An empty side gives exactly zero, even if the other side holds NaN.
  if (a.len() == 0 || b.len() == 0)
    check(ab == 0.0);
}

void fuzz_quantile(FuzzedDataProvider &in) {
  const Dist d(in, 64);
  // The count comes from x alone, so the cdf may be too short for it; reads past its end then give
  // NaN and are counted.
  const int n = d.x.size;
  const Array probs(in, in.ConsumeIntegralInRange<int>(0, 16));
  for (int i = 0; i < probs.size; ++i) {
    const double p = probs.data[i];
    int out_of_range = 0;
    const int k = quorvel::quantile_index(
        [&](int j) { return d.cdf.at(j, out_of_range); }, n, p);
    check(k >= 0 && (n == 0 ? k == 0 : k < n));
    if (d.cdf.size >= n - 1)
      check(out_of_range == 0);
    // The search is compared with a plain scan only for sorted cdfs, where the first breakpoint
    // reaching p is well defined.
    if (n >= 2 && d.cdf.size >= n - 1 && d.cdf.sorted_without_nan()) {
      // With cdf {0.2, 0.6, 1}, p = 0.5 gives index 1, while p = 0.9 passes both scanned
      // breakpoints and gives 2. A NaN p fails every comparison and also gives the last index.
      int expected = n - 1;
      for (int j = 0; j < n - 1; ++j) {
        if (d.cdf.data[j] >= p - quorvel::breakpoint_tol) {
          expected = j;
          break;
        }
      }
      check(k == expected);
    }
  }
}

void fuzz_barycenter(FuzzedDataProvider &in) {
  const int n = in.ConsumeIntegralInRange<int>(0, 6);
  std::vector<std::unique_ptr<Dist>> set;
  std::vector<double> pool;
  for (int i = 0; i < n; ++i) {
    set.emplace_back(new Dist(in, 24));
    const Array &cdf = set.back()->cdf;
    pool.insert(pool.end(), cdf.data.get(), cdf.data.get() + cdf.size);
  }
  // There may be fewer weights than distributions, so the weight is read through at() as well, and
  // the range check below has to allow for it.
  const Array weights(in, in.ConsumeIntegralInRange<int>(0, n));
  const std::vector<double> grid = quorvel::barycenter_grid(pool);
  // This must hold for an empty pool too, when n is 0 or every cdf is empty.
  check(!grid.empty() && grid.back() == 1.0);
  // The gap before the final 1.0 is left out: for a grid of 4 points, only k = 1 and k = 2 are
  // checked.
  for (std::size_t k = 1; k + 1 < grid.size(); ++k)
    check(grid[k] > grid[k - 1] + quorvel::breakpoint_tol);
  for (double g : grid)
    check(!std::isnan(g));

  std::vector<double> out(grid.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    const Dist &d = *set[i];
    int out_of_range = 0;
    quorvel::accumulate_quantiles(
        [&](int j) { return d.x.at(j, out_of_range); },
        [&](int j) { return d.cdf.at(j, out_of_range); }, d.x.size,
        [&]() { return weights.at(i, out_of_range); }, grid, out.data());
    if (d.x.size >= 1 && d.cdf.size >= d.x.size - 1 && i < weights.size)
      check(out_of_range == 0);
  }
}

} // namespace

// libFuzzer calls this by its unmangled name for each input. The first number drawn picks the
// routine, and an exhausted provider returns the lowest value of a range, so empty input runs
// fuzz_merge on two empty distributions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
  case 0:
    fuzz_merge(in);
    break;
  case 1:
    fuzz_quantile(in);
    break;
  case 2:
    fuzz_barycenter(in);
    break;
  case 3:
    fuzz_lanes(in);
    break;
  default:
    fuzz_threaded(in);
    break;
  }
  return 0;
}
