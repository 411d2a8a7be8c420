/*
 * Wraps another file system so that tests can make chosen operations fail on cue. Files and
 * folders opened through it are wrapped in FaultyFile and FaultyDir. Their writes, syncs,
 * write-back starts, closes and renames first call the owner's next(), which counts calls per kind
 * of operation under one mutex and hands back a scripted error. Names marked by vanish() fail to
 * open with the real disk's own not-found error. Reads, stat, listing and removal go straight
 * through and are not counted.
 */
#include "platform/testing/faulty_file_system.h"

#include <utility>

namespace dorv::fs {

namespace {

using Op = FaultyFileSystem::Op;

class FaultyFile final : public FileImpl {
 public:
  // Holds the owning FaultyFileSystem by reference, so the owner must outlive every file it
  // opened.
  FaultyFile(File inner, FaultyFileSystem& owner) : inner_(std::move(inner)), owner_(owner) {}

  Result<std::uint64_t> size() const override { return inner_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) const override {
    return inner_.read_at(offset, buf, n);
  }
  Result<Body> read_body_at(std::uint64_t offset, std::size_t n) const override {
    return inner_.read_body_at(offset, n);
  }
  // A failed write returns before inner_ is touched, so none of its bytes reach the disk; each
  // call counts as one write whatever n is.
  Result<void> append(const void* data, std::size_t n) override {
    if (auto e = owner_.next(Op::write)) return fail(*e);
    return inner_.append(data, n);
  }
  Result<void> write_all_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
    if (auto e = owner_.next(Op::write)) return fail(*e);
    return inner_.write_all_at(offset, data, n);
  }
  Result<void> write_body_at(std::uint64_t offset, const Body& body) override {
    if (auto e = owner_.next(Op::write)) return fail(*e);
    return inner_.write_body_at(offset, body);
  }
  // Counts as a single write however many bytes it would copy.
  Result<void> copy_from(FileImpl& source) override {
    if (auto e = owner_.next(Op::write)) return fail(*e);
    return inner_.impl().copy_from(source);
  }
  Result<void> sync_data() override {
    if (auto e = owner_.next(Op::sync)) return fail(*e);
    return inner_.sync_data();
  }
  Result<void> start_writeback(std::uint64_t offset, std::uint64_t length) override {
    if (auto e = owner_.next(Op::writeback)) return fail(*e);
    return inner_.start_writeback(offset, length);
  }
  Result<void> close() override {
    // The handle is released whatever is reported, as a system does.
    auto closed = inner_.close();
    // The inner close has already run, so a scripted close fault replaces its result; otherwise
    // the inner close's own result is returned.
    if (auto e = owner_.next(Op::close)) return fail(*e);
    return closed;
  }
  // Forwards to the wrapped file's base rather than returning this wrapper.
  FileImpl& base() override { return inner_.impl().base(); }

 private:
  File inner_;
  FaultyFileSystem& owner_;
};

class FaultyDir final : public DirImpl {
 public:
  FaultyDir(Dir inner, FaultyFileSystem& owner) : inner_(std::move(inner)), owner_(owner) {}

  // Subfolders are wrapped too, so files opened at any depth below a wrapped folder stay counted.
  Result<std::unique_ptr<DirImpl>> open_dir(const stdfs::path& rel, bool create) const override {
    auto d = inner_.open_dir(rel, create);
    if (!d) return fail(d.error());
    return std::make_unique<FaultyDir>(std::move(*d), owner_);
  }
  std::optional<FileInfo> stat(const stdfs::path& name) const override { return inner_.stat(name); }
  Result<void> remove(const stdfs::path& name) const override { return inner_.remove(name); }
  Result<void> rename_replace(const stdfs::path& from, const stdfs::path& to) const override {
    // Renames inside a folder share the same rename counter as FileSystem::rename_replace.
    if (auto e = owner_.next(Op::rename)) return fail(*e);
    return inner_.rename_replace(from, to);
  }
  Result<void> list(const EachEntry& each) const override { return inner_.list(each); }
  // The vanish list is not consulted for names opened relative to a folder.
  Result<std::unique_ptr<FileImpl>> open_read(const stdfs::path& rel) const override {
    return wrap(inner_.open_read(rel));
  }
  Result<std::unique_ptr<FileImpl>> open_write(const stdfs::path& rel) const override {
    return wrap(inner_.open_write(rel));
  }
  Result<std::unique_ptr<FileImpl>> create_fresh(const stdfs::path& rel) const override {
    return wrap(inner_.create_fresh(rel));
  }

 private:
  Result<std::unique_ptr<FileImpl>> wrap(Result<File> f) const {
    if (!f) return fail(f.error());
    return std::make_unique<FaultyFile>(std::move(*f), owner_);
  }
  Dir inner_;
  FaultyFileSystem& owner_;
};

}  // namespace

// The strike point is counted from calls already made. Example: after 5 writes, fail_nth(write, 2)
// sets at to 7, so the 6th passes and the 7th fails. Only one fault is kept per kind, and a later
// call replaces it.
void FaultyFileSystem::fail_nth(Op op, int nth, Error e, bool every_after) {
  std::lock_guard lk(m_);
  faults_[op] = Fault{counts_[op] + nth, every_after, std::move(e)};
}

// Names are compared as path values and are not resolved on disk.
void FaultyFileSystem::vanish(const std::filesystem::path& p) {
  std::lock_guard lk(m_);
  vanished_.insert(p);
}

int FaultyFileSystem::count(Op op) const {
  std::lock_guard lk(m_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

// Also clears the vanished names.
void FaultyFileSystem::reset() {
  std::lock_guard lk(m_);
  counts_.clear();
  faults_.clear();
  vanished_.clear();
}

std::optional<Error> FaultyFileSystem::next(Op op) {
  std::lock_guard lk(m_);
  // The count goes up before the fault lookup, so count() includes calls that failed and calls
  // made when no fault was set.
  int n = ++counts_[op];
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  const Fault& f = it->second;
  // Example with at 3: calls 1 and 2 pass and call 3 fails; call 4 passes unless every_after is
  // set, in which case 3, 4, 5 and so on all fail.
  if (n == f.at || (f.every_after && n > f.at)) return f.error;
  return std::nullopt;
}

bool FaultyFileSystem::vanished(const std::filesystem::path& p) const {
  std::lock_guard lk(m_);
  return vanished_.contains(p);
}

// The open is meant to fail so the code and text come from the real system; if it somehow
// succeeds, a plain not_found error is used instead.
Error FaultyFileSystem::gone_error() const {
  // What the real disk says of a name that is not there.
  auto r = real_.open_read("/nonexistent-place-of-a-faulty-test/gone");
  return r ? Error{ErrorCode::not_found, "not found"} : r.error();
}

// The FaultyFile keeps *this by reference for its counted operations.
Result<File> FaultyFileSystem::wrap(Result<File> f) {
  if (!f) return fail(f.error());
  return File(std::make_unique<FaultyFile>(std::move(*f), *this));
}

Result<File> FaultyFileSystem::open_read(const stdfs::path& p, Follow follow) {
  if (vanished(p)) return fail(gone_error());
  return wrap(real_.open_read(p, follow));
}
Result<File> FaultyFileSystem::create_truncate(const stdfs::path& p) {
  if (vanished(p)) return fail(gone_error());
  return wrap(real_.create_truncate(p));
}
Result<File> FaultyFileSystem::open_write(const stdfs::path& p) {
  if (vanished(p)) return fail(gone_error());
  return wrap(real_.open_write(p));
}
// Not checked against the vanished names: a fresh create always reaches the real disk.
Result<File> FaultyFileSystem::create_fresh(const stdfs::path& p) { return wrap(real_.create_fresh(p)); }

Result<Dir> FaultyFileSystem::open_dir(const stdfs::path& p, Follow follow) {
  if (vanished(p)) return fail(gone_error());
  auto d = real_.open_dir(p, follow);
  if (!d) return fail(d.error());
  // The returned folder is wrapped, so files opened through it are counted like the rest.
  return Dir(std::make_unique<FaultyDir>(std::move(*d), *this));
}

Result<void> FaultyFileSystem::rename_replace(const stdfs::path& from, const stdfs::path& to) {
  if (auto e = next(Op::rename)) return fail(*e);
  return real_.rename_replace(from, to);
}

}  // namespace dorv::fs
