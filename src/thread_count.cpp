#include "thread_count.h"

#include <Rcpp.h>

int quorvel::thread_count() {
  // The rules (option, environment variables, default, caps, and the
  // warnings for settings that make no sense) are written once, in R, where
  // wd_threads() reports from the same function. The call runs on R's
  // thread; an error in it (a warning escalated by options(warn = 2))
  // unwinds through Rcpp, releasing the caller's views.
  // The namespace is read from R's registry, not found by evaluating
  // getNamespace(): Rcpp's namespace_env() turns anything that leaves that
  // evaluation, a pending interrupt included, into "No such namespace", so
  // an interrupt raised just before a long routine was reported as an error.
  // The package is loaded while its code runs, so the entry is there.
  SEXP found = Rf_findVarInFrame(R_NamespaceRegistry, Rf_install("QUORVEL"));
  const Rcpp::Environment ns =
      found != R_UnboundValue && TYPEOF(found) == ENVSXP
          ? Rcpp::Environment(found)
          : Rcpp::Environment::namespace_env("QUORVEL");
  const Rcpp::Function decide = ns["native_thread_count"];
  const int n = Rcpp::as<int>(decide());
  return n > 1 ? n : 1;
}
