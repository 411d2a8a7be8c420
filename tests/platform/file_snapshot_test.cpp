// A range of a file read as a body to hand on: sealed shared memory that the
// kernel filled, holding the file's bytes of one moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/posix/sealed_memory.h"

namespace dorv::fs {
namespace {

namespace stdfs = std::filesystem;

struct SnapshotFolder {
  stdfs::path dir;
  SnapshotFolder() {
    std::string d = (stdfs::temp_directory_path() / "dorv-snapshot-XXXXXX").string();
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    dir = d;
  }
  ~SnapshotFolder() { stdfs::remove_all(dir); }
};

TEST(FileSnapshot, ARangeOfTheFileComesInSealedSharedMemory) {
  SnapshotFolder folder;
  const stdfs::path path = folder.dir / "a.bin";
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << content;
  auto file = disk_files().open_read(path);
  ASSERT_TRUE(file);

  auto body = file->read_body_at(1000, 50000);
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(std::string(body->begin(), body->end()), content.substr(1000, 50000));
  auto* shared = dynamic_cast<const platform::SealedMemory*>(body->storage());
  ASSERT_NE(shared, nullptr) << "the file's bytes are in shared memory, not the program's";
  constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  EXPECT_EQ(fcntl(shared->fd(), F_GET_SEALS) & kAll, kAll);

  auto none = file->read_body_at(100000, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto past = file->read_body_at(99990, 11);
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().is(ErrorCode::short_read));
  EXPECT_EQ(past.error().text, kShortReadText);
}

// A writer rewrites the whole file again and again, a block at a time, with
// a pause after each pass, while it is read: each read holds one version
// throughout, or fails as changed; a read that mixed versions would hold
// blocks of two.
TEST(FileSnapshot, AFileRewrittenWhileItIsReadGivesOneVersionOrAnError) {
  SnapshotFolder folder;
  const stdfs::path path = folder.dir / "rewritten.bin";
  constexpr std::size_t kBlock = 4096, kBlocks = 2048, kSize = kBlock * kBlocks;
  std::ofstream(path, std::ios::binary) << std::string(kSize, '\0');
  int wfd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(wfd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<char> block(kBlock);
    for (int v = 1; !stop; ++v) {
      std::fill(block.begin(), block.end(), static_cast<char>(v));
      // A pass takes longer than every attempt of one read together.
      for (std::size_t b = 0; b < kBlocks && !stop; ++b) {
        ASSERT_EQ(pwrite(wfd, block.data(), kBlock, static_cast<off_t>(b * kBlock)), static_cast<ssize_t>(kBlock));
        if (b % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  auto file = disk_files().open_read(path);
  ASSERT_TRUE(file);
  int whole = 0, changed = 0, mixed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((whole < 3 || changed < 3) && mixed == 0 && std::chrono::steady_clock::now() < until) {
    auto body = file->read_body_at(0, kSize);
    if (!body) {
      ASSERT_EQ(body.error().text, kChangedWhileRead);
      ++changed;
      continue;
    }
    auto [lo, hi] = std::minmax_element(body->begin(), body->end());
    ++(*lo == *hi ? whole : mixed);
  }
  stop = true;
  writer.join();
  close(wfd);
  EXPECT_EQ(mixed, 0) << "reads that mixed two versions";
  EXPECT_GE(whole, 3) << "reads of one whole version, between the writer's passes";
  EXPECT_GE(changed, 3) << "reads given up while the writer wrote";
}

}  // namespace
}  // namespace dorv::fs
