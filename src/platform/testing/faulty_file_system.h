#pragma once
// A files service that forwards to another (the real disk, as a rule) and
// fails on demand: the nth write, sync, start of a write-back, close or
// rename, a disk that fills up, a name that vanishes between a caller's check
// and its open. A failed operation does not reach the disk. Deterministic:
// faults are counted per kind of operation, in the order the calls arrive.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/fs.h"

namespace dorv::fs {

class FaultyFileSystem : public FileSystem {
 public:
  enum class Op { write, sync, writeback, close, rename };

  explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

  // The nth operation of that kind from now on (1: the next one) fails with
  // e; with every_after each one after it fails too.
  void fail_nth(Op op, int nth, Error e, bool every_after = false);
  // The nth write from now on and every one after it fail as on a full disk,
  // with the system's text for it.
  void fill_disk_at_write(int nth) { fail_nth(Op::write, nth, real_.no_space_error(), true); }
  // Opening p fails as if the name were gone, while stat still sees it.
  void vanish(const std::filesystem::path& p);
  // How many operations of that kind were asked for so far.
  int count(Op op) const;
  // No faults, counts from zero.
  void reset();

  // Counts an operation; the error it must fail with, if any.
  std::optional<Error> next(Op op);
  bool vanished(const std::filesystem::path& p) const;

  Result<File> open_read(const stdfs::path& p, Follow follow = Follow::links) override;
  Result<File> create_truncate(const stdfs::path& p) override;
  Result<File> open_write(const stdfs::path& p) override;
  Result<File> create_fresh(const stdfs::path& p) override;
  Result<Dir> open_dir(const stdfs::path& p, Follow follow = Follow::links) override;
  Result<stdfs::path> canonical(const stdfs::path& p) override { return real_.canonical(p); }
  std::optional<FileInfo> stat(const stdfs::path& p, Follow follow = Follow::links) override {
    return real_.stat(p, follow);
  }
  Result<void> list_dir(const stdfs::path& folder, const EachEntry& each) override {
    return real_.list_dir(folder, each);
  }
  Result<void> make_dirs(const stdfs::path& p) override { return real_.make_dirs(p); }
  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) override;
  Result<void> remove(const stdfs::path& p) override { return real_.remove(p); }
  Result<void> remove_all(const stdfs::path& p) override { return real_.remove_all(p); }
  Result<void> make_executable(const stdfs::path& p) override { return real_.make_executable(p); }
  std::optional<std::uint64_t> free_space(const stdfs::path& folder) override { return real_.free_space(folder); }
  Error no_space_error() const override { return real_.no_space_error(); }

  // The error that a name that vanished gets.
  Error gone_error() const;

 private:
  struct Fault {
    int at = 0;  // the count at which it strikes
    bool every_after = false;
    Error error;
  };
  Result<File> wrap(Result<File> f);

  FileSystem& real_;
  mutable std::mutex m_;
  std::map<Op, int> counts_;
  std::map<Op, Fault> faults_;
  std::set<std::filesystem::path> vanished_;
};

}  // namespace dorv::fs
