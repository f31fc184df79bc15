// The threaded driver of the matrix routines and the barycenter: chunks of
// work handed out to plain std::threads, while the calling thread waits and
// polls for an interrupt. It includes nothing from R, so the same code runs
// under ThreadSanitizer in a plain C++ harness.
//
// Chunks only decide who computes an entry, never how: every entry is
// computed by one thread in one fixed operation order, so results do not
// depend on the number of threads or on which thread takes which chunk.
#ifndef QUORVEL_PARALLEL_FOR_H
#define QUORVEL_PARALLEL_FOR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// How often the calling thread polls while work is in progress: often enough
// that an interrupt is seen well within half a second, rarely enough that the
// poll itself costs nothing.
constexpr std::chrono::milliseconds poll_interval(50);

// Runs body(c) for every chunk c in 0 .. n_chunks - 1 on n_threads threads.
//
// With one thread the chunks run in order on the calling thread, and poll()
// is called between chunks once poll_interval has passed. With more, worker
// threads take chunks in increasing order from a shared counter, and the
// calling thread only waits, calling poll() every poll_interval.
//
// poll() stops the work by throwing: no further chunk is started, chunks in
// progress finish, every worker is joined, and the exception is rethrown on
// the calling thread. An exception thrown by body() ends the work the same
// way. Nothing is left running when this returns or throws.
template <class Body, class Poll>
void parallel_for(int n_chunks, int n_threads, Body body, Poll poll) {
  using clock = std::chrono::steady_clock;
  if (n_chunks <= 0)
    return;
  if (n_threads > n_chunks)
    n_threads = n_chunks;
  if (n_threads <= 1) {
    clock::time_point last_poll = clock::now();
    for (int c = 0; c < n_chunks; ++c) {
      body(c);
      const clock::time_point now = clock::now();
      if (now - last_poll >= poll_interval) {
        poll();
        last_poll = now;
      }
    }
    return;
  }

  std::atomic<int> next_chunk(0);
  std::atomic<bool> stop(false);
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;
  std::exception_ptr worker_failure;

  auto work = [&]() {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const int c = next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= n_chunks)
          break;
        body(c);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!worker_failure)
        worker_failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_one();
  };

  std::vector<std::thread> threads;
  std::exception_ptr main_failure;
  try {
    threads.reserve(n_threads);
    for (int t = 0; t < n_threads; ++t) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
      }
      try {
        threads.emplace_back(work);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        throw;
      }
    }
  } catch (...) {
    // The system refused a thread: those already started stop early.
    main_failure = std::current_exception();
    stop.store(true, std::memory_order_relaxed);
  }

  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, poll_interval);
      if (running == 0 || main_failure)
        continue;
      lock.unlock();
      try {
        poll();
      } catch (...) {
        main_failure = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
      lock.lock();
    }
  }
  for (std::thread &thread : threads)
    thread.join();
  if (main_failure)
    std::rethrow_exception(main_failure);
  if (worker_failure)
    std::rethrow_exception(worker_failure);
}

} // namespace quorvel

#endif
