// Jobs done side by side on a few threads, for the bindings' work that needs no interpreter.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace brisel::python {

// Runs job(0) to job(count - 1), each once, on this thread and up to `threads` - 1 others (no
// more than the processors, and fewer when the system gives no more threads), and returns once
// all are done. `job` must not throw.
inline void ForEachSideBySide(std::size_t count, unsigned threads,
                              const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      job(i);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(
      count, std::min(threads, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::thread> others;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      others.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the jobs are shared by the threads that could be had
    }
  }
  work();
  for (std::thread& thread : others) {
    thread.join();
  }
}

}  // namespace brisel::python
