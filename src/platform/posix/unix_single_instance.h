#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "platform/posix/owned_fd.h"
#include "platform/single_instance.h"

namespace dorv::platform {

// A lock file decides which copy is first; the first copy listens on a Unix
// socket beside it. Both live in a folder only the user can enter, and the
// first copy also checks each peer's user id, so only the same user can hand
// anything over. How this differs on Windows: README.md, "Windows and Linux".
class UnixSingleInstance : public SingleInstance {
 public:
  // post carries work to the main thread.
  explicit UnixSingleInstance(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  ~UnixSingleInstance() override;
  InstanceRole claim(const std::string& identifier, const SecondLaunch& self,
                     std::function<void(SecondLaunch)> on_second) override;

 private:
  void serve(std::function<void(SecondLaunch)> on_second);
  std::function<void(std::function<void()>)> post_;
  posix::OwnedFd lock_fd_;
  posix::OwnedFd listen_fd_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace dorv::platform
