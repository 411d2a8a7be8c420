#pragma once
// Polls a condition that another thread or process makes true, every 5 ms
// until the limit; true once it holds.
#include <chrono>
#include <thread>

namespace dorv::test {

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

}  // namespace dorv::test
