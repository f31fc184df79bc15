// libFuzzer harness over the R-free numeric core: the merge integral, the
// quantile search, and the barycenter's grid and accumulation. Arbitrary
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
#include "quantile_search.h"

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
  Array(FuzzedDataProvider &in, int n)
      : data(new double[n > 0 ? n : 1]), size(n) {
    for (int i = 0; i < n; ++i)
      data[i] = next_double(in);
  }
  const double *get() const { return size > 0 ? data.get() : nullptr; }
  // Mirrors the checked access of the R layer: out of range reads NaN.
  double at(int i, int &out_of_range) const {
    if (i < 0 || i >= size) {
      ++out_of_range;
      return std::numeric_limits<double>::quiet_NaN();
    }
    return data[i];
  }
  bool sorted_without_nan() const {
    for (int i = 0; i < size; ++i) {
      if (std::isnan(data[i]) || (i > 0 && data[i] < data[i - 1]))
        return false;
    }
    return true;
  }
};

void check(bool ok) {
  if (!ok)
    std::abort();
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Distribution as the routines hand it to the kernel: the count is bounded by
// the shorter of the two vectors.
struct Dist {
  Array x;
  Array cdf;
  Dist(FuzzedDataProvider &in, int max_len)
      : x(in, in.ConsumeIntegralInRange<int>(0, max_len)),
        cdf(in, in.ConsumeIntegralInRange<int>(0, max_len)) {}
  int len() const { return x.size < cdf.size ? x.size : cdf.size; }
};

void fuzz_merge(FuzzedDataProvider &in) {
  Dist a(in, 48);
  Dist b(in, 48);
  const int mode = in.ConsumeIntegralInRange<int>(-1, 2);
  const double ab = quorvel::wd_merge_integral(
      a.x.get(), a.cdf.get(), a.len(), b.x.get(), b.cdf.get(), b.len(), mode);
  const double ba = quorvel::wd_merge_integral(
      b.x.get(), b.cdf.get(), b.len(), a.x.get(), a.cdf.get(), a.len(), mode);
  if (mode == quorvel::mode_squared_difference)
    check(same(ab, ba));
  if (a.len() == 0 || b.len() == 0)
    check(ab == 0.0);
}

void fuzz_quantile(FuzzedDataProvider &in) {
  const Dist d(in, 64);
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
    if (n >= 2 && d.cdf.size >= n - 1 && d.cdf.sorted_without_nan()) {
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
  const Array weights(in, in.ConsumeIntegralInRange<int>(0, n));
  const std::vector<double> grid = quorvel::barycenter_grid(pool);
  check(!grid.empty() && grid.back() == 1.0);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
  case 0:
    fuzz_merge(in);
    break;
  case 1:
    fuzz_quantile(in);
    break;
  default:
    fuzz_barycenter(in);
    break;
  }
  return 0;
}
