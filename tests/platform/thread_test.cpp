/*
 * Checks that start_detached_thread reports success and runs its body on a thread other than the
 * caller's, as seen from the thread id that the body sends back through a promise.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/process_env.h"

namespace dorv::platform {
namespace {

TEST(DetachedThread, RunsTheBodyOnAThreadOfItsOwn) {
  std::promise<std::thread::id> ran;
  auto started = start_detached_thread("dorv-test", [&] { ran.set_value(std::this_thread::get_id()); });
  ASSERT_TRUE(started) << started.error().text;
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get() != std::this_thread::get_id());
}

}  // namespace
}  // namespace dorv::platform
