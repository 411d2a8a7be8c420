#pragma once
// File-system details that differ between systems. What the standard library
// already does the same everywhere (joining, creating folders, renaming) is
// used directly; what follows is what it does not say alike:
//
// | concern          | Windows                                   | Linux                         |
// |------------------|-------------------------------------------|-------------------------------|
// | canonical form   | GetFinalPathNameByHandle, "\\?\" prefix   | realpath, no prefix           |
// | a link           | reparse point with the name-surrogate bit | symbolic link                 |
// | flush to disk    | FlushFileBuffers                          | fdatasync                     |
// | error text       | FormatMessage + " (os error N)"           | strerror + " (os error N)"    |
// | a fresh file     | DeleteFile, CreateFile(CREATE_NEW,        | unlink, open(O_CREAT|O_EXCL|  |
// |                  | FILE_FLAG_OPEN_REPARSE_POINT)             | O_NOFOLLOW)                   |
// | open to read     | CreateFile never waits for a writer       | O_NONBLOCK while opening, so  |
// |                  |                                           | a FIFO does not wait either   |
// | a regular file   | GetFileType FILE_TYPE_DISK, not a folder  | fstat S_ISREG                 |
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/call.h"
#include "base/result.h"

namespace dorv::fs {

namespace stdfs = std::filesystem;

// Absolute, links resolved; the system's error text on failure.
Result<stdfs::path> canonical(const stdfs::path& p);

// True when the place itself is a link (not followed). False when it does not
// exist or cannot be read.
bool is_link(const stdfs::path& p);

// What the file system says of a path.
struct FileInfo {
  bool dir = false;
  bool regular = false;
  bool link = false;  // only from stat_nofollow
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // since 1970-01-01 UTC, rounded down; negative before
};
std::optional<FileInfo> stat_follow(const stdfs::path& p);
std::optional<FileInfo> stat_nofollow(const stdfs::path& p);

// Makes one folder; one that exists already is no failure.
Result<void> make_dir(const stdfs::path& p);

// What the folder listing says of one item, without opening it.
struct DirEntry {
  stdfs::path name;  // the last component
  bool dir = false;
  bool link = false;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // since 1970-01-01 UTC; negative before
};

// Walks a folder in the system's order, skipping "." and "..", and items that
// cannot be read. Fails with the system's error text when the folder cannot
// be opened.
Result<void> list_dir(const stdfs::path& folder, const std::function<void(const DirEntry&)>& each);

// An open file. Reads and writes go to explicit offsets.
class File {
 public:
  static Result<File> open_read(const stdfs::path& p);  // never waits for a pipe's writer
  static Result<File> create_truncate(const stdfs::path& p);  // for writing; made or emptied
  // For writing, as a new file: whatever had the name (a file, a symbolic or
  // hard link) is removed first, and the name must then be free, so nothing
  // that was there is ever written through.
  static Result<File> create_fresh(const stdfs::path& p);
  static Result<File> open_write(const stdfs::path& p);       // existing only, not emptied

  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  ~File();

  Result<std::uint64_t> size() const;
  // Exactly n bytes at the offset; kShortReadText when the file ends first.
  Result<Bytes> read_exact_at(std::uint64_t offset, std::size_t n) const;
  // Up to n bytes at the offset into buf; fewer only where the file ends.
  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const;
  // Writes at the file's current position (its end, for a new file).
  Result<void> append(const void* data, std::size_t n);
  Result<void> write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  Result<void> sync_data();
  Result<void> close();
  bool is_directory() const;
  bool is_regular() const;  // not a folder, pipe or device

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;  // a POSIX descriptor on Linux
};

// Writes a whole file under a temporary name beside it, flushes it and
// renames it into place, so readers see the old or the new content only.
Result<void> write_file_atomic(const stdfs::path& target, std::string_view content);

// Renames, replacing the target; the system's error text on failure.
Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to);

}  // namespace dorv::fs
