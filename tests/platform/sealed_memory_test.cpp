// Request bodies in shared memory from the page's process: only memory that
// nobody can change or shrink any more is used, and it reaches a file whole.
#include "platform/posix/sealed_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/posix/shared_memory.h"
#include "platform/testing/faulty_file_system.h"
#include "temp_dir.h"

namespace dorv::platform {
namespace {

// Large enough that the 100-byte announcements below take only a prefix of it.
const std::string kText(10000, 'x');

// A memfd holding kText, written with write() and given these seals.
int memfd_sealed(unsigned flags, int seals) {
  // Without MFD_ALLOW_SEALING in flags the memfd starts with F_SEAL_SEAL set and can never take
  // seals; the write fills it before any write seal is added.
  int fd = memfd_create("test-body", MFD_CLOEXEC | flags);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  // seals of 0 leaves the memfd unsealed, as the refused cases need.
  if (seals) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

// F_GETFD fails with EBADF only on a closed descriptor, so any other outcome counts as open; this
// shows whether sealed_body closed fd.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::string text_of(const Body& b) { return std::string(b.begin(), b.end()); }

TEST(SealedMemory, OnlyMemorySealedAgainstWritingAndShrinkingIsUsed) {
  constexpr const char* kNotSealed = "the request body's shared memory is not sealed against changes";
  constexpr const char* kShort = "the request body is shorter than its announced size";
  // All four seals; accepted cases pass kAll, refused ones drop the write seal, the shrink seal,
  // or both.
  constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  struct Case {
    const char* name;
    std::function<int()> make;
    std::size_t announced;
    const char* refused;  // nullptr: used
  };
  const Case cases[] = {
      {"a memfd that cannot be sealed", [] { return memfd_sealed(0, 0); }, 100, kNotSealed},
      {"no seals", [] { return memfd_sealed(MFD_ALLOW_SEALING, 0); }, 100, kNotSealed},
      {"no write seal", [] { return memfd_sealed(MFD_ALLOW_SEALING, F_SEAL_SHRINK | F_SEAL_SEAL); }, 100, kNotSealed},
      {"no shrink seal", [] { return memfd_sealed(MFD_ALLOW_SEALING, F_SEAL_WRITE | F_SEAL_SEAL); }, 100, kNotSealed},
      // Its holder may keep a writable mapping from before the seal.
      {"a seal on later writes only",
       [] { return memfd_sealed(MFD_ALLOW_SEALING, F_SEAL_SHRINK | F_SEAL_FUTURE_WRITE); }, 100, kNotSealed},
      {"a plain file",
       [] {
         // A regular file is no memfd and carries no seals; an announced size of 0 shows even an
         // empty request is refused on that ground.
         std::string name = (std::filesystem::temp_directory_path() / "dorv-body-XXXXXX").string();
         int fd = mkstemp(name.data());
         unlink(name.c_str());
         return fd;
       },
       0, kNotSealed},
      {"a pipe",
       [] {
         int p[2];
         EXPECT_EQ(pipe(p), 0);
         // Closing the write end leaves a readable pipe, which has no seals either.
         close(p[1]);
         return p[0];
       },
       100, kNotSealed},
      {"fewer bytes than announced", [] { return memfd_sealed(MFD_ALLOW_SEALING, kAll); }, kText.size() + 1, kShort},
      {"sealed", [] { return memfd_sealed(MFD_ALLOW_SEALING, kAll); }, kText.size(), nullptr},
      {"sealed, less announced", [] { return memfd_sealed(MFD_ALLOW_SEALING, kAll); }, 100, nullptr},
      {"the sender's own", [] { return shared_memory_with("test-body", kText.data(), kText.size()); }, kText.size(),
       nullptr},
  };
  // A refused descriptor must already be closed by sealed_body, while an accepted one stays open
  // as long as its Body lives.
  for (const Case& c : cases) {
    int fd = c.make();
    ASSERT_GE(fd, 0) << c.name;
    auto body = sealed_body(fd, c.announced);
    if (c.refused) {
      ASSERT_FALSE(body) << c.name;
      EXPECT_EQ(body.error().text, c.refused) << c.name;
      EXPECT_FALSE(is_open(fd)) << c.name;
      continue;
    }
    ASSERT_TRUE(body) << c.name << ": " << body.error().text;
    // Only the announced bytes are exposed: for "sealed, less announced" that is the first 100 of
    // 10000.
    EXPECT_EQ(text_of(*body), kText.substr(0, c.announced)) << c.name;
    EXPECT_TRUE(is_open(fd)) << c.name;
    *body = Body{};
    // Replacing the body with an empty one drops the last reference, which closes fd.
    EXPECT_FALSE(is_open(fd)) << c.name << ": released with its last body";
  }
  // -1 is rejected, with no descriptor to close.
  EXPECT_FALSE(sealed_body(-1, 10)) << "no descriptor";
}

TEST(SealedMemory, TheSenderCanNoLongerChangeOrShrinkWhatItSent) {
  // shared_memory_with returns memory already sealed, so the kernel refuses each change attempted
  // below.
  int fd = shared_memory_with("test-body", kText.data(), kText.size());
  ASSERT_GE(fd, 0);
  // F_SEAL_WRITE makes pwrite fail with EPERM.
  EXPECT_EQ(pwrite(fd, "y", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ftruncate(fd, 1), -1);
  // A shared writable mapping is refused as well, so no mapping can change the bytes after they
  // were checked.
  EXPECT_EQ(mmap(nullptr, kText.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // F_SEAL_SEAL blocks adding any further seal.
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1) << "nor can it change the seals";
  close(fd);
}

// The kernel copies a body in shared memory into the file: it lands at its
// offset, after bytes written otherwise, and the failing double still counts
// and stops it.
TEST(SealedMemory, ABodyInSharedMemoryLandsWholeAtItsOffset) {
  test::TempDir dir{"dorv-sealed-"};
  std::filesystem::path target = dir / "up.bin";
  // Wraps the disk files, counting each operation and letting a chosen one fail.
  fs::FaultyFileSystem files(fs::disk_files());
  auto body = sealed_body(shared_memory_with("test-body", kText.data(), kText.size()), kText.size());
  ASSERT_TRUE(body);
  {
    auto file = files.create_truncate(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all_at(0, reinterpret_cast<const std::uint8_t*>("head"), 4));
    // The two bodies land at 4 and 4 + 10000, each right after what came before.
    ASSERT_TRUE(file->write_body_at(4, *body));
    ASSERT_TRUE(file->write_body_at(4 + kText.size(), *body));
    // Arms a write failure; the third body, at 4 + 20000, must report it.
    files.fail_nth(fs::FaultyFileSystem::Op::write, 1, Error{ErrorCode::io, "no"});
    EXPECT_FALSE(file->write_body_at(4 + 2 * kText.size(), *body));
    ASSERT_TRUE(file->close());
  }
  // Four writes: the header, two bodies and the failing third, so each body counts as one write.
  EXPECT_EQ(files.count(fs::FaultyFileSystem::Op::write), 4);
  std::ifstream in(target, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  // The failed body added nothing, so the file is exactly the header and two copies.
  EXPECT_EQ(got, "head" + kText + kText);
}

}  // namespace
}  // namespace dorv::platform
