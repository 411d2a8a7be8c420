#pragma once
// A fork-join loop over independent jobs, for the splitter's large phases.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace dorv::ifcsplit {

// Threads worth using: the processors this process may run on, at most 8
// (beyond that the file system, not the processor, limits the split).
inline unsigned default_threads() {
  unsigned n = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::clamp(n, 1u, 8u);
}

// Runs fn(i) for every i in [0, n) on up to `threads` threads, the calling
// one included, and returns when all are done.
template <class F>
void parallel_for(std::size_t n, unsigned threads, F&& fn) {
  if (n == 0) return;
  const std::size_t t = std::min<std::size_t>(std::max(threads, 1u), n);
  if (t == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(t - 1);
  for (std::size_t k = 1; k < t; ++k) pool.emplace_back(work);
  work();
}

// How many entries one job of a parallel loop takes: a few jobs per thread,
// but not so few entries that handing them out costs more than the work.
inline std::size_t piece_size(std::size_t n, unsigned threads) {
  threads = std::max(threads, 1u);
  return std::max<std::size_t>(256, (n + threads * 8 - 1) / (threads * 8));
}

// Runs fn(piece, from, to) over [0, n) cut into pieces.
template <class F>
void for_pieces(std::size_t n, unsigned threads, F&& fn) {
  const std::size_t piece = piece_size(n, threads);
  parallel_for((n + piece - 1) / piece, threads,
               [&](std::size_t k) { fn(k, k * piece, std::min(n, (k + 1) * piece)); });
}

}  // namespace dorv::ifcsplit
