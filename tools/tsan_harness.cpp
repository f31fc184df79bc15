// ThreadSanitizer harness of the threaded driver and the code it runs: the
// matrix routines (symmetric and rectangular, both modes, several variables)
// and the barycenter's accumulation, on random data for 1 to 8 threads, each
// result compared bit for bit with the sequential kernels; then a poll that
// throws, as an interrupt does, must stop the workers and reach the caller;
// the order of pairs must cover every pair once, and a system that refuses
// threads must still see every chunk done.
// Built and run by tools/tsan.sh; any report or mismatch fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "merge_integral.h"
#include "parallel_for.h"
#include "quantile_search.h"
#include "threaded_routines.h"

namespace {

struct Storage {
  std::vector<std::vector<double>> x, cdf;
};

// n distributions of up to max_len points; every fifth shares one cdf vector
// with the first, as equal-size samples do.
std::vector<quorvel::MergeInput> random_set(std::mt19937_64 &rng, int n,
                                            int max_len, Storage &storage) {
  std::uniform_int_distribution<int> length(1, max_len);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<quorvel::MergeInput> items;
  for (int i = 0; i < n; ++i) {
    const int m =
        i % 5 == 4 ? static_cast<int>(storage.cdf[0].size()) : length(rng);
    std::vector<double> x(m), cdf(m);
    double total = 0;
    for (int k = 0; k < m; ++k) {
      x[k] = unit(rng) * 10 - 5;
      total += unit(rng) < 0.1 ? 0 : unit(rng);
      cdf[k] = total;
    }
    for (int k = 0; k < m; ++k)
      cdf[k] = total > 0 ? cdf[k] / total : 1.0;
    if (i % 5 == 4)
      cdf = storage.cdf[0];
    storage.x.push_back(x);
    storage.cdf.push_back(cdf);
  }
  for (std::size_t i = 0; i < storage.x.size(); ++i) {
    items.push_back({storage.x[i].data(), storage.cdf[i].data(),
                     static_cast<int>(storage.x[i].size())});
  }
  return std::vector<quorvel::MergeInput>(items.end() - n, items.end());
}

int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    ++failures;
  }
}

void check_pairs(std::mt19937_64 &rng) {
  // Long enough distributions that the pairs come in more than one block
  // of rows.
  const int n = 240;
  const int n_protos = 40;
  std::vector<Storage> storage(4);
  std::vector<quorvel::DistributionSet> objects(2), protos(2);
  for (int v = 0; v < 2; ++v) {
    const std::vector<quorvel::MergeInput> a =
        random_set(rng, n, 100, storage[v]);
    const std::vector<quorvel::MergeInput> b =
        random_set(rng, n_protos, 100, storage[2 + v]);
    quorvel::paired_sets(a, b, objects[v], protos[v]);
  }
  const double weights[] = {1.0, 0.25};
  for (const bool symmetric : {true, false}) {
    for (const int mode :
         {quorvel::mode_squared_difference, quorvel::mode_product}) {
      const std::vector<quorvel::DistributionSet> &cols =
          symmetric ? objects : protos;
      const int n_cols = symmetric ? n : n_protos;
      const bool weighted = mode == quorvel::mode_squared_difference;
      std::vector<double> expected(static_cast<std::size_t>(n) * n_cols, 0.0);
      for (int a = 0; a < n; ++a) {
        for (int b = symmetric ? a + 1 : 0; b < n_cols; ++b) {
          double s = 0.0;
          for (int v = 0; v < (weighted ? 2 : 1); ++v) {
            const quorvel::MergeInput &p = objects[v].items[a];
            const quorvel::MergeInput &q = cols[v].items[b];
            const double d = quorvel::wd_merge_integral(p.x, p.cdf, p.len, q.x,
                                                        q.cdf, q.len, mode);
            if (!weighted) {
              s = d;
            } else {
              const double term = weights[v] * d;
              s = s + term;
            }
          }
          expected[a + static_cast<std::size_t>(n) * b] = s;
          if (symmetric)
            expected[b + static_cast<std::size_t>(n) * a] = s;
        }
      }
      for (int threads = 1; threads <= 8; ++threads) {
        std::vector<double> out(expected.size(), 0.0);
        const quorvel::PairJob job{&objects,
                                   &cols,
                                   n,
                                   n_cols,
                                   symmetric,
                                   mode,
                                   weighted ? weights : nullptr,
                                   0.0,
                                   out.data()};
        quorvel::run_pairs(job, threads, [] {});
        expect(out == expected, symmetric ? "symmetric matrix" : "rectangle");
      }
    }
  }
}

void check_barycenter(std::mt19937_64 &rng) {
  Storage storage;
  quorvel::DistributionSet set, same;
  const std::vector<quorvel::MergeInput> items =
      random_set(rng, 400, 30, storage);
  quorvel::paired_sets(items, items, set, same);
  quorvel::BarycenterJob job;
  std::vector<double> pool, weights;
  std::uniform_real_distribution<double> unit(0, 1);
  for (const quorvel::MergeInput &d : set.items) {
    job.x.push_back(d.x);
    job.cdf.push_back(d.cdf);
    job.len.push_back(d.len);
    pool.insert(pool.end(), d.cdf, d.cdf + d.len);
    weights.push_back(unit(rng));
  }
  const std::vector<double> grid = quorvel::barycenter_grid(pool);
  std::vector<double> expected(grid.size(), 0.0);
  for (std::size_t i = 0; i < set.items.size(); ++i) {
    const quorvel::MergeInput &d = set.items[i];
    quorvel::accumulate_quantiles(
        [&](int j) { return d.x[j]; }, [&](int j) { return d.cdf[j]; }, d.len,
        [&]() { return weights[i]; }, grid, expected.data());
  }
  job.weights = weights.data();
  job.grid = &grid;
  for (int threads = 1; threads <= 8; ++threads) {
    std::vector<double> out(grid.size(), 0.0);
    job.out = out.data();
    quorvel::run_barycenter(job, threads, [] {});
    expect(out == expected, "barycenter");
  }
}

// Every order of pairs visits each pair of the matrix or its upper triangle
// exactly once, and pair_at() agrees with advance() at every position.
void check_pair_range() {
  for (const bool upper : {true, false}) {
    for (const int n_rows : {0, 1, 2, 3, 17, 64}) {
      for (const int n_cols : {0, 1, 5, 64}) {
        for (const int block : {1, 2, 7, 16, 100}) {
          const quorvel::PairRange range(n_rows, n_cols, upper, block);
          const int width = upper ? n_rows : n_cols;
          std::vector<int> seen(static_cast<std::size_t>(n_rows) * width, 0);
          int row = 0, col = 0;
          if (range.size() > 0)
            range.pair_at(0, row, col);
          bool ok = true;
          for (std::int64_t p = 0; p < range.size(); ++p) {
            int r, c;
            range.pair_at(p, r, c);
            ok = ok && r == row && c == col && r >= 0 && r < n_rows && c >= 0 &&
                 c < width && (!upper || r < c);
            if (!ok)
              break;
            ++seen[r + static_cast<std::size_t>(n_rows) * c];
            range.advance(row, col);
          }
          std::int64_t expected_size = 0;
          for (int r = 0; ok && r < n_rows; ++r) {
            for (int c = upper ? r + 1 : 0; c < width; ++c) {
              ok = ok && seen[r + static_cast<std::size_t>(n_rows) * c] == 1;
              ++expected_size;
            }
          }
          expect(ok && range.size() == expected_size, "order of pairs");
        }
      }
    }
  }
}

// A system that refuses threads after the first `allowed`, as one does
// under a limit on address space.
struct RefuseThreads {
  int allowed;
  std::shared_ptr<int> started;
  template <class Work> std::thread operator()(Work work) const {
    if (*started >= allowed)
      throw std::system_error(
          std::make_error_code(std::errc::resource_unavailable_try_again));
    ++*started;
    return std::thread(work);
  }
};

// With threads refused, the work goes on with those started, or on the
// calling thread alone, and every chunk is still done exactly once.
void check_refused_threads() {
  for (const int allowed : {0, 1, 3}) {
    std::vector<int> done(5000, 0);
    RefuseThreads start{allowed, std::make_shared<int>(0)};
    quorvel::parallel_for(
        static_cast<int>(done.size()), 8, [&](int c) { ++done[c]; }, [] {},
        start);
    bool once = true;
    for (int d : done)
      once = once && d == 1;
    expect(once, "refused threads: every chunk once");
    expect(*start.started == allowed, "refused threads: workers started");
  }
}

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Work that runs far longer than one poll interval, stopped by the poll.
void check_stop() {
  for (const int threads : {1, 4}) {
    std::vector<double> sums(100000, 0.0);
    bool stopped = false;
    try {
      quorvel::parallel_for(
          static_cast<int>(sums.size()), threads,
          [&](int c) {
            double s = 0;
            for (int k = 0; k < 200000; ++k)
              s += k * 1e-9;
            sums[c] = s;
          },
          [] { throw Interrupted(); });
    } catch (const Interrupted &) {
      stopped = true;
    }
    expect(stopped, "poll stops the work");
    expect(sums.back() == 0.0, "no chunk after the stop");
  }
}

} // namespace

int main() {
  std::mt19937_64 rng(20261220);
  check_pairs(rng);
  check_barycenter(rng);
  check_stop();
  check_pair_range();
  check_refused_threads();
  if (failures > 0)
    return 1;
  std::printf("threaded driver: all results bit-identical, stop honoured\n");
  return 0;
}
