#pragma once
// Second launches handed over by the single-instance guard. The guard
// listens from the claim on, before the application exists; a hand-over
// that arrives that early waits here and is delivered once the application
// runs, so none is lost. Both ends run on the main thread.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/app.h"
#include "platform/single_instance.h"

namespace dorv {

class HandOvers {
 public:
  using Deliver = std::function<void(App&, platform::SecondLaunch)>;
  explicit HandOvers(Deliver deliver) : deliver_(std::move(deliver)) {}

  // A launch from the guard: delivered at once when the application runs,
  // else kept in order of arrival.
  void arrive(platform::SecondLaunch launch) {
    std::unique_lock lk(m_);
    if (!app_) {
      pending_.push_back(std::move(launch));
      return;
    }
    App& app = *app_;
    lk.unlock();
    deliver_(app, std::move(launch));
  }

  // The application runs: the launches kept so far are delivered, in order.
  void open(App& app) {
    std::vector<platform::SecondLaunch> early;
    {
      std::lock_guard lk(m_);
      app_ = &app;
      early.swap(pending_);
    }
    for (auto& l : early) deliver_(app, std::move(l));
  }

 private:
  Deliver deliver_;
  std::mutex m_;
  App* app_ = nullptr;
  std::vector<platform::SecondLaunch> pending_;
};

}  // namespace dorv
