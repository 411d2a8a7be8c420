#include "platform/linux/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

TEST(MainThread, QueuedWorkWaitsForTheLoopAndFirstGoesFirst) {
  // The setup hook is queued before the loop runs and must come before the
  // loop's ordinary work, even though it was queued last.
  std::vector<int> order;
  queue_on_main([&] { order.push_back(1); });
  queue_on_main([&] { order.push_back(2); }, /*first=*/true);
  EXPECT_TRUE(order.empty());
  for (int i = 0; i < 100 && order.size() < 2; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace dorv::platform
