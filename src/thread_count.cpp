#include "thread_count.h"

#include <Rcpp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// A sane ceiling, so that a mistyped count cannot ask for millions of threads.
constexpr int max_threads = 1024;

// A whole number of at least 1 from a string, or 0.
int parse_count(const char *text) {
  if (text == nullptr || *text == '\0')
    return 0;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1)
    return 0;
  return value > max_threads ? max_threads : static_cast<int>(value);
}

// A whole number of at least 1 from an R value of length one, or 0.
int option_count(SEXP value) {
  if (Rf_length(value) != 1)
    return 0;
  double number;
  if (TYPEOF(value) == INTSXP) {
    if (INTEGER(value)[0] == NA_INTEGER)
      return 0;
    number = INTEGER(value)[0];
  } else if (TYPEOF(value) == REALSXP) {
    number = REAL(value)[0];
  } else {
    return 0;
  }
  if (!(number >= 1) || number != std::floor(number))
    return 0;
  return number > max_threads ? max_threads : static_cast<int>(number);
}

// Cores the process may run on: its CPU affinity where the system says, else
// the cores of the machine.
int usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace

int quorvel::thread_count() {
  int n = option_count(Rf_GetOption1(Rf_install("QUORVEL.threads")));
  if (n == 0)
    n = parse_count(std::getenv("QUORVEL_NUM_THREADS"));
  if (n == 0)
    n = std::max(1, usable_cores() / 2);
  const int omp_limit = parse_count(std::getenv("OMP_THREAD_LIMIT"));
  if (omp_limit > 0)
    n = std::min(n, omp_limit);
  const char *check = std::getenv("_R_CHECK_LIMIT_CORES_");
  if (check != nullptr && *check != '\0' && std::strcmp(check, "false") != 0 &&
      std::strcmp(check, "FALSE") != 0)
    n = std::min(n, 2);
  return n;
}
