// A write-back started for each piece of a file: the flush runs on a thread
// of its own through a handle of its own, which it gives back.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "temp_dir.h"

namespace dorv::fs {
namespace {

namespace stdfs = std::filesystem;

int open_handles() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(BackgroundFlush, OneFlushRunsAndOneWaitsPerFileAndTheirHandlesAreGivenBack) {
  test::TempDir dir{"dorv-flush-"};
  const int before = open_handles();
  int most = 0;
  {
    auto file = disk_files().create_fresh(dir / "pieces.bin");
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> piece(256 << 10, 7);
    // Far more pieces than flushes can keep up with: one flush runs, one
    // waits and covers every piece that comes meanwhile.
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t at = static_cast<std::uint64_t>(i) * piece.size();
      ASSERT_TRUE(file->write_all_at(at, piece.data(), piece.size()));
      ASSERT_TRUE(file->start_writeback(at, piece.size()));
      most = std::max(most, open_handles() - before);
    }
    ASSERT_TRUE(file->sync_data());
    ASSERT_TRUE(file->close());
  }
  EXPECT_LE(most, 3) << "the file's own handle, one flushing, one waiting";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_handles() != before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(open_handles(), before) << "every flush's handle given back";
  EXPECT_EQ(stdfs::file_size(dir / "pieces.bin"), 200u * (256 << 10));
}

}  // namespace
}  // namespace dorv::fs
