#pragma once
// File-system details that differ between systems. What the standard library
// already does the same everywhere (joining, creating folders, renaming) is
// used directly; what follows is what it does not say alike. How each
// differs on Windows: README.md, "Windows and Linux".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/call.h"
#include "base/result.h"

namespace dorv::fs {

namespace stdfs = std::filesystem;

// The system's error for a disk that has no room left.
Error no_space_error();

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
  std::uint64_t size = 0;        // 0 for a folder
  std::int64_t modified_ms = 0;  // since 1970-01-01 UTC; negative before
};

// Walks a folder in the system's order, skipping "." and "..", and items that
// cannot be read. Fails with the system's error text when the folder cannot
// be opened.
Result<void> list_dir(const stdfs::path& folder, const std::function<void(const DirEntry&)>& each);

Result<void> copy_file_atomic(const stdfs::path& from, const stdfs::path& to);


class File;

// A folder held open. Places beneath it are reached from this handle without
// following any link and without leaving it ("..", absolute paths), so a
// name that another process swaps for a link between a check and its use
// leads nowhere else. Relative paths name plain components; names are one
// component of this folder.
class Dir {
 public:
  // The folder at p. With follow_links false, p must be absolute and hold no
  // link (a canonical path): one swapped in after p was made fails.
  static Result<Dir> open(const stdfs::path& p, bool follow_links = true);

  Dir(Dir&& o) noexcept;
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  ~Dir();

  // The folder rel beneath this one (this folder again when rel is empty);
  // with create, missing folders on the way are made.
  Result<Dir> open_dir(const stdfs::path& rel, bool create = false) const;
  // What the file system says of a name, the name itself when it is a link.
  std::optional<FileInfo> stat(const stdfs::path& name) const;
  // Removes a file, a link or an empty folder.
  Result<void> remove(const stdfs::path& name) const;
  // Renames within this folder, replacing the target.
  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) const;
  // As list_dir, for this folder.
  Result<void> list(const std::function<void(const DirEntry&)>& each) const;

 private:
  friend class File;
  explicit Dir(int fd) : fd_(fd) {}
  int fd_ = -1;  // a POSIX descriptor on Linux
};

// An open file. Reads and writes go to explicit offsets. Only regular files
// open: a pipe, socket or device could block the caller forever, so it is
// told apart on the opened handle and answered as a missing file. Why an
// open failed is told by the error's code: ErrorCode::link for a link on the
// way or a place that leaves its folder, ErrorCode::not_found for nothing
// there or nothing that is a regular file.
class File {
 public:
  static Result<File> open_read(const stdfs::path& p);  // never waits for a pipe's writer
  static Result<File> create_truncate(const stdfs::path& p);  // for writing; made or emptied
  static Result<File> open_write(const stdfs::path& p);       // existing only, not emptied
  // A new file for writing: whatever has the name is removed first (a file,
  // a link), then the file is made afresh (mode 0644), so nothing that was
  // there before, no hard or symbolic link, is written through. A folder in
  // the way fails.
  static Result<File> create_fresh(const stdfs::path& p);

  // The same beneath a folder's handle (see Dir). open_write there also
  // refuses a file with other names (a hard link to elsewhere) as missing.
  static Result<File> open_read(const Dir& dir, const stdfs::path& rel);
  static Result<File> open_write(const Dir& dir, const stdfs::path& rel);
  static Result<File> create_fresh(const Dir& dir, const stdfs::path& rel);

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

 private:
  friend Result<void> copy_file_atomic(const stdfs::path& from, const stdfs::path& to);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;  // a POSIX descriptor on Linux
};

// Writes a whole file under a temporary name beside it, flushes it and
// renames it into place, so readers see the old or the new content only.
Result<void> write_file_atomic(const stdfs::path& target, std::string_view content);

// Copies a regular file (not a link, folder or device) under a temporary
// name beside the target, flushes it and renames it into place, replacing
// what was there. The source is checked on the handle the copy reads.
// "not a file" for a source of another kind; the system's error text
// otherwise.
Result<void> copy_file_atomic(const stdfs::path& from, const stdfs::path& to);

// Renames, replacing the target; the system's error text on failure.
Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to);

}  // namespace dorv::fs
