// How many threads a call may use, decided on the calling thread at the
// start of each call.
#ifndef QUORVEL_THREAD_COUNT_H
#define QUORVEL_THREAD_COUNT_H

namespace quorvel {

// getOption("QUORVEL.threads"), else the environment variable
// QUORVEL_NUM_THREADS, else half the cores this process may run on (at least
// one). A value that is not a whole number of at least 1 counts as unset.
// The result never exceeds OMP_THREAD_LIMIT when that is set, nor 2 when
// R CMD check limits cores (_R_CHECK_LIMIT_CORES_ set and not "false").
// Reads R's options: call it on R's thread only.
int thread_count();

} // namespace quorvel

#endif
