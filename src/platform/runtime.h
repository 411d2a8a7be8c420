#pragma once
// The asynchronous runtime: tasks and blocking jobs (dialogs, copies, the IFC
// split) run on a pool of threads that grows on demand and shrinks when idle.
// A task that waits on the user, or on a blocking job of its own, holds its
// thread and never starves the work queued after it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace dorv {

class Runtime {
 public:
  Runtime() = default;
  ~Runtime();
  Runtime(const Runtime&) = delete;

  // Runs a task on a thread of the pool.
  void spawn(std::function<void()> task) { run(std::move(task)); }

  // Runs a blocking job and hands back its result.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto f = p->get_future();
    run([p] { (*p)(); });
    return f;
  }

 private:
  void run(std::function<void()> job);
  void loop();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stop_ = false;
};

}  // namespace dorv
