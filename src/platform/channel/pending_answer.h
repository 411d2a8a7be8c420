#pragma once
// An answer owed to the page by a transport of the page channel.
#include <atomic>
#include <functional>

#include "base/call.h"

namespace dorv::platform {

// Runs work on the thread that owns the transport (the main thread): at once
// when called there, else queued.
using ToMain = std::function<void(std::function<void()>)>;

// Whoever drops the last reference without answering still answers, so the
// page never waits forever.
class PendingAnswer {
 public:
  // finish runs once, through to_main.
  PendingAnswer(std::function<void(Answer)> finish, ToMain to_main)
      : finish_(std::move(finish)), to_main_(std::move(to_main)) {}
  ~PendingAnswer();
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // The first answer counts; later ones are ignored. Any thread.
  void answer(Answer a);

 private:
  std::function<void(Answer)> finish_;
  ToMain to_main_;
  std::atomic<bool> answered_{false};
};

}  // namespace dorv::platform
