#pragma once
// The asynchronous runtime: a fixed pool of workers for tasks, and a pool for
// blocking jobs (dialogs, copies, the IFC split) that grows on demand, so a
// job that waits on the user never starves other work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace dorv {

class Runtime {
 public:
  explicit Runtime(std::size_t task_workers = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;

  // Runs a task on a worker.
  void spawn(std::function<void()> task);

  // Runs a blocking job on a thread of its own pool and hands back its result.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto f = p->get_future();
    run_blocking([p] { (*p)(); });
    return f;
  }

 private:
  void run_blocking(std::function<void()> job);
  void task_loop();
  void blocking_loop();

  std::mutex m_;
  std::condition_variable cv_, blocking_cv_;
  std::deque<std::function<void()>> tasks_, blocking_;
  std::vector<std::thread> workers_;
  std::size_t blocking_threads_ = 0, blocking_idle_ = 0;
  bool stop_ = false;
};

}  // namespace dorv
