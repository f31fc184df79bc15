// The distance matrix and Gram matrix as the package computed them before
// threads and interleaved merges: one merge at a time, on one thread, with
// the package's own kernel (src/kernels/merge_integral.h, included unchanged).
// The benchmark compiles this with Rcpp::sourceCpp to time the old loops beside
// the new ones in the same session.
#include <Rcpp.h>

#include "merge_integral.h"
#include "strict_fp.h"

QUORVEL_STRICT_FP_BEGIN

// [[Rcpp::export]]
Rcpp::NumericMatrix sequential_distmat(Rcpp::List X, Rcpp::List CDF,
                                       Rcpp::NumericVector weights) {
  const int n_vars = X.size();
  std::vector<std::vector<const double *>> xs(n_vars), cdfs(n_vars);
  std::vector<std::vector<int>> lens(n_vars);
  for (int v = 0; v < n_vars; ++v) {
    Rcpp::List xv = X[v], cv = CDF[v];
    for (R_xlen_t i = 0; i < xv.size(); ++i) {
      Rcpp::NumericVector x = xv[i], cdf = cv[i];
      xs[v].push_back(x.begin());
      cdfs[v].push_back(cdf.begin());
      lens[v].push_back(std::min(x.size(), cdf.size()));
    }
  }
  const int n = n_vars == 0 ? 0 : static_cast<int>(xs[0].size());
  Rcpp::NumericMatrix out(n, n);
  for (int a = 0; a + 1 < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      double s = 0.0;
      for (int v = 0; v < n_vars; ++v) {
        const double d = quorvel::wd_merge_integral(
            xs[v][a], cdfs[v][a], lens[v][a], xs[v][b], cdfs[v][b], lens[v][b],
            quorvel::mode_squared_difference);
        const double term = weights[v] * d;
        s = s + term;
      }
      out(a, b) = s;
      out(b, a) = s;
    }
  }
  return out;
}

// The number of merge steps (loop iterations of the kernel) that the whole
// distance matrix of one variable takes, to turn times into time per step.
// [[Rcpp::export]]
double merge_steps(Rcpp::List xs, Rcpp::List cdfs) {
  const int n = xs.size();
  std::vector<const double *> c(n);
  std::vector<int> len(n);
  for (int i = 0; i < n; ++i) {
    Rcpp::NumericVector x = xs[i], cdf = cdfs[i];
    c[i] = cdf.begin();
    len[i] = std::min(x.size(), cdf.size());
  }
  double steps = 0;
  for (int a = 0; a + 1 < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      int i = 0, j = 0;
      for (;;) {
        const double p = c[a][i], q = c[b][j];
        if (p != p || q != q)
          break;
        const double m = (q < p) ? q : p;
        const double t = m + quorvel::breakpoint_tol;
        i += p <= t;
        j += q <= t;
        ++steps;
        if (i >= len[a] || j >= len[b])
          break;
      }
    }
  }
  return steps;
}

QUORVEL_STRICT_FP_END
