#pragma once
// Files as the splitter uses them, and its I/O errors.
// How this differs on Windows: README.md, "Windows and Linux".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/fs.h"

namespace dorv::ifcsplit {

// An I/O failure with its kind; `text` is the description a page sees.
struct IoError {
  enum class Kind { invalid_data, unexpected_eof, os };
  Kind kind = Kind::os;
  std::string text;
};

template <class T>
using IoResult = std::expected<T, IoError>;

std::unexpected<IoError> os_failure(int errnum);
std::unexpected<IoError> invalid_data(std::string message);
std::unexpected<IoError> unexpected_eof();
// The system's error for a disk that has no room left.
std::unexpected<IoError> no_space();

// What a model that is not a regular file gets.
inline constexpr char kNotFoundText[] = "not found";

// A regular file opened for reading only, read at explicit offsets; safe to
// share between threads.
class ReadFile {
 public:
  static IoResult<ReadFile> open(const std::filesystem::path& p);

  IoResult<std::uint64_t> size() const;
  // Up to n bytes at the offset; fewer only where the file ends.
  IoResult<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const;
  // Exactly n bytes, or an unexpected end of file.
  IoResult<void> read_exact_at(std::uint64_t offset, void* buf, std::size_t n) const;

 private:
  explicit ReadFile(fs::File f) : file_(std::move(f)) {}
  fs::File file_;
};

// A file created for writing, written at its end. Whatever stood under its
// name before is removed first, so a link left there is never written
// through.
class WriteFile {
 public:
  static IoResult<WriteFile> create(const std::filesystem::path& p);

  IoResult<void> write_all(const void* data, std::size_t n);
  IoResult<std::uint64_t> size() const;
  IoResult<void> close();

 private:
  explicit WriteFile(fs::File f) : file_(std::move(f)) {}
  fs::File file_;
};

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace dorv::ifcsplit
