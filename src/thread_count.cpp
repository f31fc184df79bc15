#include "thread_count.h"

#include <Rcpp.h>

int quorvel::thread_count() {
  // The rules (option, environment variables, default, caps, and the
  // warnings for settings that make no sense) are written once, in R, where
  // wd_threads() reports from the same function. The call runs on R's
  // thread; an error in it (a warning escalated by options(warn = 2))
  // unwinds through Rcpp, releasing the caller's views.
  const Rcpp::Environment ns = Rcpp::Environment::namespace_env("QUORVEL");
  const Rcpp::Function decide = ns["native_thread_count"];
  const int n = Rcpp::as<int>(decide());
  return n > 1 ? n : 1;
}
