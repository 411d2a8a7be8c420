/*
 * Checks that raise_open_file_limit lifts the soft open-descriptor limit to the hard one, after
 * first lowering the soft limit to at most 256, and restores the original limits afterwards.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/process_env.h"

namespace dorv::platform {
namespace {

TEST(OpenFileLimit, SoftLimitRisesToTheHardLimit) {
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_open_file_limit();
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, was.rlim_max);
  EXPECT_EQ(now.rlim_max, was.rlim_max);
  setrlimit(RLIMIT_NOFILE, &was);
}

}  // namespace
}  // namespace dorv::platform
