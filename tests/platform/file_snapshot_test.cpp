// A range of a file read as a body to hand on: sealed shared memory that the
// kernel filled, holding the file's bytes of one moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "platform/fs.h"
#include "platform/posix/sealed_memory.h"
#include "temp_dir.h"

namespace dorv::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(FileSnapshot, ARangeOfTheFileComesInSealedSharedMemory) {
  test::TempDir folder{"dorv-snapshot-"};
  const stdfs::path path = folder / "a.bin";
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

// The order in which a writer puts the blocks of one version: the same for
// the writer and for the reader's check.
std::vector<std::size_t> block_order(std::uint32_t version, std::size_t blocks) {
  std::vector<std::size_t> order(blocks);
  for (std::size_t i = 0; i < blocks; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(version));
  return order;
}

// Whether the bytes are the file as it was at one moment while the writer
// rewrote it: each block holds one version throughout, at most two versions
// follow each other, and the newer one's blocks are the first the writer
// put, in its order. A read that ran beside the writer holds another set.
bool one_moment(const Body& body, std::size_t block, bool* whole) {
  const std::size_t blocks = body.size() / block;
  std::vector<std::uint32_t> version(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* p = body.data() + b * block;
    std::memcpy(&version[b], p, 4);
    for (std::size_t i = 4; i < block; i += 4)
      if (std::memcmp(p, p + i, 4) != 0) return false;
  }
  auto [lo, hi] = std::minmax_element(version.begin(), version.end());
  *whole = *lo == *hi;
  if (*whole) return true;
  if (*hi != *lo + 1) return false;
  const auto order = block_order(*hi, blocks);
  const auto newer = static_cast<std::size_t>(std::count(version.begin(), version.end(), *hi));
  for (std::size_t k = 0; k < newer; ++k)
    if (version[order[k]] != *hi) return false;
  return true;
}

// A writer rewrites the whole file again and again, a block at a time in an
// order of its own, with a pause after each pass, while it is read: each
// read is the file of one moment, or fails as changed.
TEST(FileSnapshot, AFileRewrittenWhileItIsReadGivesOneMomentOrAnError) {
  test::TempDir folder{"dorv-snapshot-"};
  const stdfs::path path = folder / "rewritten.bin";
  constexpr std::size_t kBlock = 4096, kBlocks = 2048, kSize = kBlock * kBlocks;
  std::ofstream(path, std::ios::binary) << std::string(kSize, '\0');
  int wfd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(wfd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<std::uint32_t> block(kBlock / 4);
    for (std::uint32_t v = 1; !stop; ++v) {
      std::fill(block.begin(), block.end(), v);
      const auto order = block_order(v, kBlocks);
      // A pass takes longer than every attempt of one read together.
      for (std::size_t k = 0; k < kBlocks && !stop; ++k) {
        ASSERT_EQ(pwrite(wfd, block.data(), kBlock, static_cast<off_t>(order[k] * kBlock)),
                  static_cast<ssize_t>(kBlock));
        if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  auto file = disk_files().open_read(path);
  ASSERT_TRUE(file);
  int whole = 0, midway = 0, changed = 0, torn = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((whole < 3 || changed < 3) && torn == 0 && std::chrono::steady_clock::now() < until) {
    auto body = file->read_body_at(0, kSize);
    if (!body) {
      ASSERT_EQ(body.error().text, kChangedWhileRead);
      ++changed;
      continue;
    }
    bool all_one = false;
    if (!one_moment(*body, kBlock, &all_one))
      ++torn;
    else
      ++(all_one ? whole : midway);
  }
  stop = true;
  writer.join();
  close(wfd);
  EXPECT_EQ(torn, 0) << "reads that are no moment of the file (" << whole << " whole versions, " << midway
                     << " taken while the writer waited midway, " << changed << " given up)";
  EXPECT_GE(whole, 3) << "reads of one whole version, between the writer's passes";
  EXPECT_GE(changed, 3) << "reads given up while the writer wrote";
}

// One long write, its source paged in from the disk as it copies (so it
// holds the file for a while after it stamped its times), while the file is
// read: the read holds all of it or none of it.
TEST(FileSnapshot, AWriteUnderWayWhenTheReadBeginsIsSeenWholeOrNotAtAll) {
  test::TempDir folder{"dorv-snapshot-"};
  constexpr std::size_t kSize = std::size_t{16} << 20;
  const stdfs::path path = folder / "target.bin", source = folder / "source.bin";
  std::ofstream(path, std::ios::binary) << std::string(kSize, 'a');
  std::ofstream(source, std::ios::binary) << std::string(kSize, 'b');
  int src = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int wfd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(src, 0);
  ASSERT_GE(wfd, 0);
  ASSERT_EQ(fdatasync(src), 0);
  // Out of the cache, and no read-ahead: each page is read as the write
  // reaches it.
  ASSERT_EQ(posix_fadvise(src, 0, 0, POSIX_FADV_DONTNEED), 0);
  void* from = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, src, 0);
  ASSERT_NE(from, MAP_FAILED);
  ASSERT_EQ(madvise(from, kSize, MADV_RANDOM), 0);
  auto file = disk_files().open_read(path);
  ASSERT_TRUE(file);
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    writing = true;
    EXPECT_EQ(pwrite(wfd, from, kSize, 0), static_cast<ssize_t>(kSize));
  });
  // Well into the write, which pages its source in 4 KiB at a time.
  while (!writing) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto body = file->read_body_at(0, kSize);
  writer.join();
  munmap(from, kSize);
  close(src);
  close(wfd);
  if (!body) {
    EXPECT_EQ(body.error().text, kChangedWhileRead);
    return;
  }
  auto as = std::count(body->begin(), body->end(), 'a');
  EXPECT_TRUE(as == 0 || as == static_cast<long>(kSize)) << as << " of " << kSize << " bytes from before the write";
}

}  // namespace
}  // namespace dorv::fs
