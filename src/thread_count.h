// How many threads a call may use, decided on the calling thread at the
// start of each call.
#ifndef QUORVEL_THREAD_COUNT_H
#define QUORVEL_THREAD_COUNT_H

namespace quorvel {

// The count that the package's R function native_thread_count() gives, at
// least 1. Evaluates R code: call it on R's thread only, before any worker
// starts.
int thread_count();

} // namespace quorvel

#endif
