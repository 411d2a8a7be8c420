#pragma once
// Files as a platform service: the commands and the splitter reach the disk
// only through a FileSystem that the platform hands out, so a test can put a
// double in its place that fails on demand. What the standard library does
// the same everywhere (joining paths) is used directly. How each operation
// differs on Windows: README.md, "Windows and Linux".
//
// Why an operation failed is told by the error's code: ErrorCode::link for a
// link on the way or a place that leaves its folder, ErrorCode::not_found
// for nothing there or nothing that is a regular file, ErrorCode::no_space
// for a full disk; the text is the system's own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/call.h"
#include "base/result.h"

namespace dorv::fs {

namespace stdfs = std::filesystem;

// The text for a file that kept changing while it was read.
inline constexpr const char* kChangedWhileRead = "the file changed while it was read";

// What the file system says of a path.
struct FileInfo {
  bool dir = false;
  bool regular = false;
  bool link = false;  // only when links are not followed
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // since 1970-01-01 UTC, rounded down; negative before
};

// What the folder listing says of one item, without opening it.
struct DirEntry {
  stdfs::path name;  // the last component
  bool dir = false;
  bool link = false;
  std::uint64_t size = 0;        // 0 for a folder
  std::int64_t modified_ms = 0;  // since 1970-01-01 UTC; negative before
};
using EachEntry = std::function<void(const DirEntry&)>;

// An open file as a system implements it. Reads and writes go to explicit
// offsets, or for append to the file's current position.
class FileImpl {
 public:
  virtual ~FileImpl() = default;
  virtual Result<std::uint64_t> size() const = 0;
  virtual Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const = 0;
  // A system that can copy the bytes without reading them through the
  // program, and can tell when the file changes meanwhile, does better.
  virtual Result<Body> read_body_at(std::uint64_t offset, std::size_t n) const;
  virtual Result<void> append(const void* data, std::size_t n) = 0;
  virtual Result<void> write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) = 0;
  // A system that knows the body's storage may copy it without reading it
  // through the program.
  virtual Result<void> write_body_at(std::uint64_t offset, const Body& body) {
    return write_all_at(offset, body.data(), body.size());
  }
  // The rest of source from its current position, appended here, and its
  // permission bits (an executable stays one).
  virtual Result<void> copy_from(FileImpl& source) = 0;
  virtual Result<void> sync_data() = 0;
  virtual Result<void> start_writeback(std::uint64_t offset, std::uint64_t length) = 0;
  virtual Result<void> close() = 0;
  // The system's own file beneath any wrappers, for copy_from.
  virtual FileImpl& base() { return *this; }
};

// An open file. Only regular files open: a pipe, socket or device could
// block the caller forever, so it is told apart on the opened handle and
// answered as a missing file.
class File {
 public:
  File() = default;
  explicit File(std::unique_ptr<FileImpl> impl) : impl_(std::move(impl)) {}

  Result<std::uint64_t> size() const { return impl_->size(); }
  // Up to n bytes at the offset into buf; fewer only where the file ends.
  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const {
    return impl_->read_at(offset, buf, n);
  }
  // Exactly n bytes at the offset; ErrorCode::short_read when the file ends
  // first.
  Result<Bytes> read_exact_at(std::uint64_t offset, std::size_t n) const;
  // Exactly n bytes at the offset as a body to hand on (an answer's bytes):
  // the system's files service may copy them into memory of its own, in
  // the kernel, without reading them through the program. The bytes are
  // the file's at one moment: a file that another writer changes while it
  // is read, on every attempt, fails with kChangedWhileRead instead of
  // giving a mix of old and new bytes (where the system can tell). Short
  // reads as read_exact_at.
  Result<Body> read_body_at(std::uint64_t offset, std::size_t n) const { return impl_->read_body_at(offset, n); }
  // Writes at the file's current position (its end, for a new file).
  Result<void> append(const void* data, std::size_t n) { return impl_->append(data, n); }
  Result<void> write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    return impl_->write_all_at(offset, data, n);
  }
  // The whole body at the offset. Memory that another process handed over
  // is copied into the file by the system, page to page, where it can.
  Result<void> write_body_at(std::uint64_t offset, const Body& body) { return impl_->write_body_at(offset, body); }
  Result<void> copy_from(File& source) { return impl_->copy_from(*source.impl_); }
  Result<void> sync_data() { return impl_->sync_data(); }
  // Starts writing the bytes of that range to the disk without waiting for
  // them, so that a later sync_data has little left to do. Promises nothing
  // about what is on the disk: only sync_data does.
  Result<void> start_writeback(std::uint64_t offset, std::uint64_t length) {
    return impl_->start_writeback(offset, length);
  }
  // Reports what the system says of the last writes; a failure here means
  // the data may not be on disk.
  Result<void> close() { return impl_->close(); }

  FileImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<FileImpl> impl_;
};

// A folder held open, as a system implements it. Places beneath it are
// reached from this handle without leaving it ("..", absolute paths), so a
// name that another process swaps for a link between a check and its use
// leads nowhere else. Files are reached without following any link; a
// folder may be reached through links that resolve beneath this one.
// Relative paths name plain components; names are one component of this
// folder.
class DirImpl {
 public:
  virtual ~DirImpl() = default;
  // The folder rel beneath this one (this folder again when rel is empty);
  // with create, missing folders on the way are made. A link on the way is
  // followed while it resolves beneath this folder (an absolute one only
  // when this folder was opened by its canonical path); one that leads out
  // fails with ErrorCode::link.
  virtual Result<std::unique_ptr<DirImpl>> open_dir(const stdfs::path& rel, bool create) const = 0;
  // What the file system says of a name, the name itself when it is a link.
  virtual std::optional<FileInfo> stat(const stdfs::path& name) const = 0;
  // Removes a file, a link or an empty folder.
  virtual Result<void> remove(const stdfs::path& name) const = 0;
  // Renames within this folder, replacing the target.
  virtual Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) const = 0;
  virtual Result<void> list(const EachEntry& each) const = 0;
  virtual Result<std::unique_ptr<FileImpl>> open_read(const stdfs::path& rel) const = 0;
  // An existing file, not emptied; one with other names too (a hard link to
  // elsewhere) is refused as missing.
  virtual Result<std::unique_ptr<FileImpl>> open_write(const stdfs::path& rel) const = 0;
  // As FileSystem::create_fresh, beneath this folder.
  virtual Result<std::unique_ptr<FileImpl>> create_fresh(const stdfs::path& rel) const = 0;
};

class Dir {
 public:
  Dir() = default;
  explicit Dir(std::unique_ptr<DirImpl> impl) : impl_(std::move(impl)) {}

  Result<Dir> open_dir(const stdfs::path& rel, bool create = false) const;
  std::optional<FileInfo> stat(const stdfs::path& name) const { return impl_->stat(name); }
  Result<void> remove(const stdfs::path& name) const { return impl_->remove(name); }
  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) const {
    return impl_->rename_replace(from, to);
  }
  // Walks the folder in the system's order, skipping "." and "..", and items
  // that cannot be read.
  Result<void> list(const EachEntry& each) const { return impl_->list(each); }
  Result<File> open_read(const stdfs::path& rel) const;
  Result<File> open_write(const stdfs::path& rel) const;
  Result<File> create_fresh(const stdfs::path& rel) const;

 private:
  std::unique_ptr<DirImpl> impl_;
};

enum class Follow { links, no_links };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Never waits for a pipe's writer. With Follow::no_links a link in the
  // last place fails with ErrorCode::link.
  virtual Result<File> open_read(const stdfs::path& p, Follow follow = Follow::links) = 0;
  // For writing; made or emptied.
  virtual Result<File> create_truncate(const stdfs::path& p) = 0;
  // Existing only, not emptied.
  virtual Result<File> open_write(const stdfs::path& p) = 0;
  // A new file for writing: whatever has the name is removed first (a file,
  // a link), then the file is made afresh (mode 0644), so nothing that was
  // there before, no hard or symbolic link, is written through. A folder in
  // the way fails.
  virtual Result<File> create_fresh(const stdfs::path& p) = 0;
  // The folder at p. With Follow::no_links, p must be absolute and hold no
  // link (a canonical path): one swapped in after p was made fails.
  virtual Result<Dir> open_dir(const stdfs::path& p, Follow follow = Follow::links) = 0;

  // Absolute, links resolved.
  virtual Result<stdfs::path> canonical(const stdfs::path& p) = 0;
  // What the file system says of a path; nothing when it does not exist or
  // cannot be read.
  virtual std::optional<FileInfo> stat(const stdfs::path& p, Follow follow = Follow::links) = 0;
  // Fails with the system's text when the folder cannot be opened.
  virtual Result<void> list_dir(const stdfs::path& folder, const EachEntry& each) = 0;
  // Makes the folder and any missing ones above it; one that exists already
  // is no failure.
  virtual Result<void> make_dirs(const stdfs::path& p) = 0;
  // Renames, replacing the target.
  virtual Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) = 0;
  // Removes a file, a link or an empty folder; nothing there is no failure.
  virtual Result<void> remove(const stdfs::path& p) = 0;
  // Removes a folder with everything in it (links are removed, not
  // followed); nothing there is no failure.
  virtual Result<void> remove_all(const stdfs::path& p) = 0;
  // Lets everyone run a file that may be read.
  virtual Result<void> make_executable(const stdfs::path& p) = 0;
  // The room left for this program on the disk that holds folder.
  virtual std::optional<std::uint64_t> free_space(const stdfs::path& folder) = 0;

  // The system's error for a disk that has no room left.
  virtual Error no_space_error() const = 0;

  // True when the place itself is a link (not followed).
  bool is_link(const stdfs::path& p);
};

// The files of the disk as this system gives them; lives as long as the
// program.
FileSystem& disk_files();

// A file is written under a name of its own beside its target, flushed to
// the disk and closed, and only then renamed onto the target: readers see
// the old content or the whole new one, never a part, and a failure leaves
// the target as it was. The functions below are the one way to do it.

// The name of a file that grows over several calls or runs (an upload's
// pieces, a download resumed later) until it is complete: the target's with
// ".part" added.
stdfs::path part_path(const stdfs::path& target);

// What was written reaches the disk, then the file closes: the step before
// it takes its name. The first failure is the answer; the handle goes
// either way.
Result<void> flush_and_close(File& file);

// Writes a whole file under a temporary name beside it, flushes it and
// renames it into place. On failure the temporary file is gone too.
Result<void> write_file_atomic(FileSystem& files, const stdfs::path& target, std::string_view content);

// Copies a regular file (not a link, folder or device) under a temporary
// name beside the target, flushes it and renames it into place, replacing
// what was there. The source is checked on the handle the copy reads.
// "not a file" for a source of another kind; the system's error text
// otherwise.
Result<void> copy_file_atomic(FileSystem& files, const stdfs::path& from, const stdfs::path& to);

// A name beside target that no other writer picks: target's name with the
// tag and a random number added.
stdfs::path temporary_name(const stdfs::path& target, std::string_view tag);

}  // namespace dorv::fs
