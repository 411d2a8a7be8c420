#pragma once
// Child processes that the program starts and ends itself, such as the local
// AI engine.
// What each system does here: the README's "Windows and Linux" table.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace dorv::platform {

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::filesystem::path working_dir;
};

// A started child process, owned by this handle. Releasing the handle does
// not end the process; once it has ended it is reaped all the same (see
// reap_children). Not shared between threads without a lock.
class ChildProcess {
 public:
  // Starts the program with the inherited environment, its standard streams
  // on the null device, no console or terminal, and bound to this program:
  // should the program die without ending it, the system ends the child too.
  // Fails with the system's error text when the program cannot be run.
  static Result<ChildProcess> start(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // Whether the process has ended, without waiting. An ended process is
  // reaped here. Fails with the system's error text when the system cannot
  // tell.
  Result<bool> has_ended();
  // Asks the system to end the process at once (exit code 1 where the system
  // sets one). Does not wait; an already ended process is no failure.
  Result<void> terminate();
  // The system's process id.
  long id() const { return id_; }

 private:
  explicit ChildProcess(long id) : id_(id) {}
  long id_ = -1;
  bool reaped_ = false;
};

// Reaps released children that have ended since, without waiting.
void reap_children();
// Waits up to the limit for every released child to end and reaps it; for
// the program's exit, after its children were terminated.
void wait_for_children(std::chrono::milliseconds limit);

}  // namespace dorv::platform
