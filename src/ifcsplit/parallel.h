#pragma once
// Fork-join loops over independent jobs, for the splitter's large phases,
// on a team of threads made once and kept: a split runs several such loops
// per batch of parts, and starting threads for each would cost more than
// many of the loops themselves.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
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

namespace detail {

// The team: helpers wait for loops to join; the thread that starts a loop
// works on it too. Loops of several callers may run at once. The team lives
// as long as the process (its threads are never joined).
class Team {
 public:
  static Team& shared() {
    static Team* team = new Team(default_threads() - 1);
    return *team;
  }

  template <class F>
  void run(std::size_t n, unsigned threads, F& fn) {
    Job job;
    job.call = [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); };
    job.fn = &fn;
    job.n = n;
    job.helpers = static_cast<unsigned>(std::min<std::size_t>(threads, n)) - 1;
    {
      std::lock_guard lk(m_);
      jobs_.push_back(&job);
    }
    work_cv_.notify_all();
    work(job);
    std::unique_lock lk(m_);
    // Helpers that joined may still be leaving the loop.
    done_cv_.wait(lk, [&] { return job.done.load() == job.n && job.working == 0; });
    std::erase(jobs_, &job);
  }

  static bool inside() { return in_team(); }

 private:
  struct Job {
    void (*call)(void*, std::size_t) = nullptr;
    void* fn = nullptr;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0}, done{0};
    unsigned helpers = 0;  // how many more may join; guarded by m_
    unsigned working = 0;  // helpers on it now; guarded by m_
  };

  explicit Team(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) std::thread([this] { loop(); }).detach();
  }

  static bool& in_team() {
    thread_local bool inside = false;
    return inside;
  }

  void work(Job& job) {
    for (std::size_t i; (i = job.next.fetch_add(1)) < job.n;) {
      job.call(job.fn, i);
      if (job.done.fetch_add(1) + 1 == job.n) {
        std::lock_guard lk(m_);
        done_cv_.notify_all();
      }
    }
  }

  Job* open_job() {
    for (Job* j : jobs_)
      if (j->helpers > 0 && j->next.load() < j->n) return j;
    return nullptr;
  }

  void loop() {
    in_team() = true;
    std::unique_lock lk(m_);
    for (;;) {
      // The job is taken as the wait finds it: its counter moves without
      // the lock, so a second look might find it used up.
      Job* job = nullptr;
      work_cv_.wait(lk, [&] { return (job = open_job()) != nullptr; });
      --job->helpers;
      ++job->working;
      lk.unlock();
      work(*job);
      lk.lock();
      --job->working;
      done_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<Job*> jobs_;
};

}  // namespace detail

// Runs fn(i) for every i in [0, n) on up to `threads` threads, the calling
// one included, and returns when all are done. Inside a loop of the team,
// a further loop runs on the calling thread alone.
template <class F>
void parallel_for(std::size_t n, unsigned threads, F&& fn) {
  if (n == 0) return;
  if (threads <= 1 || n == 1 || detail::Team::inside()) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  detail::Team::shared().run(n, threads, fn);
}

// How many entries one job of a parallel loop takes: a few jobs per thread,
// but not so few entries that handing them out costs more than the work.
inline std::size_t slice_size(std::size_t n, unsigned threads) {
  threads = std::max(threads, 1u);
  return std::max<std::size_t>(256, (n + threads * 8 - 1) / (threads * 8));
}

// Runs fn(slice, from, to) over [0, n) cut into slices.
template <class F>
void for_slices(std::size_t n, unsigned threads, F&& fn) {
  const std::size_t slice = slice_size(n, threads);
  parallel_for((n + slice - 1) / slice, threads,
               [&](std::size_t k) { fn(k, k * slice, std::min(n, (k + 1) * slice)); });
}

}  // namespace dorv::ifcsplit
