#pragma once
// The asynchronous runtime: tasks and blocking jobs (dialogs, copies, the IFC
// split) run on a pool of threads that grows on demand and shrinks when idle.
// A task that waits on the user, or on a blocking job of its own, holds its
// thread and never starves the work queued after it.
//
// What a page can pin here is bounded: tasks in flight (queued or running)
// and the bytes they hold, and the threads of the pool. Past a bound, or when
// the system refuses a thread, the work is refused instead of queued, so a
// flood of calls is answered "busy" and a task never waits for a thread that
// cannot come.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "base/result.h"

namespace dorv {

struct RuntimeLimits {
  // A page moves files in 32 MiB pieces a few at a time and runs one dialog
  // or split at a time; these are far above that.
  std::size_t tasks = 16;
  std::size_t task_bytes = std::size_t{128} << 20;
  std::size_t threads = 64;
};

namespace detail {
template <class R>
struct Joined {
  using type = Result<R>;
};
template <class T>
struct Joined<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// What waiting for a blocking job gives: the job's own Result, or its value
// (or nothing, for a job that returns none) as one. A job that throws a
// standard exception gives its text as the error.
template <class R>
using Joined = typename detail::Joined<R>::type;

class Runtime {
 public:
  explicit Runtime(RuntimeLimits limits = {}) : limits_(limits) {}
  ~Runtime();
  Runtime(const Runtime&) = delete;

  // Runs a task on a thread of the pool; held_bytes is what the task keeps
  // in memory until it ends (its request body). False, and the task
  // dropped unrun, when a bound is reached or no thread can start.
  bool spawn(std::function<void()> task, std::size_t held_bytes = 0);

  // Runs a blocking job; its result comes through the future as a Result
  // (see Joined). Fails with "busy" (ErrorCode::busy), the job dropped
  // unrun, when no thread can take it.
  template <class F>
  auto spawn_blocking(F job) -> Result<std::future<Joined<std::invoke_result_t<F>>>> {
    using R = std::invoke_result_t<F>;
    using J = Joined<R>;
    auto p = std::make_shared<std::packaged_task<J()>>([job = std::move(job)]() mutable -> J {
      // The one place where a job's exception becomes an error value.
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          return {};
        } else {
          return job();
        }
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    });
    auto f = p->get_future();
    if (!run([p] { (*p)(); })) return fail(ErrorCode::busy, "busy");
    return f;
  }

 private:
  bool run(std::function<void()> job);
  void loop();

  RuntimeLimits limits_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  std::size_t tasks_ = 0, task_bytes_ = 0;
  bool stop_ = false;
};

}  // namespace dorv
