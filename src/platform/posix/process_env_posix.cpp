/*
 * Wraps process-wide POSIX facilities: environment variables, the open-file limit, the running
 * executable's path, and named threads. run_on_thread blocks until its thread ends, so the job can
 * live on the caller's stack. start_detached_thread returns at once, so it gives the thread a heap
 * job that the thread deletes when fn returns. Both paths name the thread in thread_main before
 * running fn.
 */
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>

#include "base/os_error.h"
#include "platform/process_env.h"

namespace dorv::platform {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::optional<std::string> get_env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void raise_open_file_limit() {
  struct rlimit l;
  // Nothing to do when the limit cannot be read or the soft limit already equals the hard one.
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running executable; nullopt when it cannot be read.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

namespace {
struct ThreadJob {
  std::function<void()> fn;
  std::string name;
};
// Linux keeps at most 15 characters of a thread name, hence the cut.
void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  ::pthread_setname_np(::pthread_self(), job->name.substr(0, 15).c_str());
  job->fn();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> fn) {
  // Kept on this stack: the join below waits for the thread before job goes out of scope.
  ThreadJob job{std::move(fn), name};
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  // A refused stack size skips the create, and its error is reported instead.
  if (rc == 0) rc = ::pthread_create(&t, &attr, thread_main, &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  ::pthread_join(t, nullptr);
  return {};
}

Result<void> start_detached_thread(const std::string& name, std::function<void()> fn) {
  // On the heap, because the detached thread outlives this call.
  auto* job = new ThreadJob{std::move(fn), name};
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  if (rc == 0)
    rc = ::pthread_create(
        &t, &attr,
        [](void* arg) -> void* {
          // owned deletes the job once thread_main returns.
          std::unique_ptr<ThreadJob> owned(static_cast<ThreadJob*>(arg));
          return thread_main(owned.get());
        },
        job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the job is still ours to free.
    delete job;
    return fail(os_error(rc));
  }
  return {};
}

}  // namespace dorv::platform
