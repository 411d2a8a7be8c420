#pragma once
// Files as the splitter uses them.
// How this differs on Windows: README.md, "Windows and Linux".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/fs.h"

namespace dorv::ifcsplit {

// What a model that is not a regular file gets.
inline constexpr char kNotFoundText[] = "not found";

// A regular file opened for reading only, read at explicit offsets; safe to
// share between threads.
class ReadFile {
 public:
  static Result<ReadFile> open(fs::FileSystem& files, const std::filesystem::path& p);

  Result<std::uint64_t> size() const;
  // Up to n bytes at the offset; fewer only where the file ends.
  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const;
  // Exactly n bytes, or an unexpected end of file.
  Result<void> read_exact_at(std::uint64_t offset, void* buf, std::size_t n) const;

 private:
  explicit ReadFile(fs::File f) : file_(std::move(f)) {}
  fs::File file_;
};

// A file created for writing, written at its end. Whatever stood under its
// name before is removed first, so a link left there is never written
// through.
class WriteFile {
 public:
  static Result<WriteFile> create(fs::FileSystem& files, const std::filesystem::path& p);

  Result<void> write_all(const void* data, std::size_t n);
  Result<std::uint64_t> size() const;
  // Flushes what was written to the disk, then closes.
  Result<void> close();

 private:
  explicit WriteFile(fs::File f) : file_(std::move(f)) {}
  fs::File file_;
};

}  // namespace dorv::ifcsplit
