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

// Starts a std::thread; parallel_for takes another starter only in tests,
// which stand in for a system that refuses threads.
struct StartThread {
  template <class Work> std::thread operator()(Work work) const {
    return std::thread(work);
  }
};

namespace detail {

// A thread count given as a number, or as a function asked only when there
// is more than one chunk to share: the package's asks R, which costs more
// than a small call's whole work.
inline int thread_count_of(int n) { return n; }
template <class Count> int thread_count_of(Count count) { return count(); }

// The chunks in order on the calling thread, poll() between chunks once
// poll_interval has passed.
template <class Body, class Poll>
void run_chunks_here(int n_chunks, Body &body, Poll &poll) {
  using clock = std::chrono::steady_clock;
  clock::time_point last_poll = clock::now();
  for (int c = 0; c < n_chunks; ++c) {
    body(c);
    const clock::time_point now = clock::now();
    if (now - last_poll >= poll_interval) {
      poll();
      last_poll = now;
    }
  }
}

} // namespace detail

// Runs body(c) for every chunk c in 0 .. n_chunks - 1 on n_threads threads
// (a count, or a function of no arguments that gives it, called on the
// calling thread and only when there are at least two chunks).
//
// With one thread the chunks run in order on the calling thread, and poll()
// is called between chunks once poll_interval has passed. With more, worker
// threads take chunks in increasing order from a shared counter, and the
// calling thread only waits, calling poll() every poll_interval.
//
// When the system refuses a thread (std::thread throws, as it does under a
// limit on address space or on processes), the work goes on with the
// workers already started, or on the calling thread when there are none.
// Which thread computes a chunk never changes what it computes, so the
// results are the same.
//
// poll() stops the work by throwing: no further chunk is started, chunks in
// progress finish, every worker is joined, and the exception is rethrown on
// the calling thread. An exception thrown by body() ends the work the same
// way. Nothing is left running when this returns or throws.
template <class Threads, class Body, class Poll, class Start = StartThread>
void parallel_for(int n_chunks, Threads wanted, Body body, Poll poll,
                  Start start = Start()) {
  if (n_chunks <= 0)
    return;
  int n_threads = n_chunks > 1 ? detail::thread_count_of(wanted) : 1;
  if (n_threads > n_chunks)
    n_threads = n_chunks;
  std::vector<std::thread> threads;
  if (n_threads > 1) {
    try {
      // Room for every thread up front, so that adding a started thread
      // cannot fail and leave it running unowned.
      threads.reserve(n_threads);
    } catch (...) {
      n_threads = 1;
    }
  }
  if (n_threads <= 1) {
    detail::run_chunks_here(n_chunks, body, poll);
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

  for (int t = 0; t < n_threads; ++t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
    }
    try {
      threads.emplace_back(start(work));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      break;
    }
  }
  if (threads.empty()) {
    // Not one worker: no chunk has been taken, and all run here.
    detail::run_chunks_here(n_chunks, body, poll);
    return;
  }

  std::exception_ptr main_failure;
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
