#include "platform/linux/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace dorv::platform {
namespace {

// Before the loop turns no thread owns the main context; work posted from
// another thread then must still wait for the main thread, never run on the
// thread that posted it.
TEST(MainThread, WorkPostedBeforeTheLoopRunsOnTheMainThreadOnly) {
  ASSERT_TRUE(is_main_thread());
  std::thread::id ran_on;
  bool ran = false;
  std::thread poster([&] {
    EXPECT_FALSE(is_main_thread());
    on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  poster.join();
  EXPECT_FALSE(ran);
  for (int i = 0; i < 100 && !ran; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, WorkPostedOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace dorv::platform
