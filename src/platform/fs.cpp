/*
 * Implements the system-neutral parts of the file layer: exact-length reads built on read_at,
 * turning DirImpl and FileImpl results into Dir and File handles, and the write-then-rename
 * helpers. write_file_atomic and copy_file_atomic both create a fresh file under temporary_name
 * beside the target and fill it. They then pass it to finish, which flushes, closes and renames
 * it, and removes the temporary file on any failure.
 */
#include "platform/fs.h"

#include <random>
#include <string>

#include "base/os_error.h"

namespace dorv::fs {

namespace {
// read_at may give fewer bytes only where the file ends, so a count below n becomes short_read
// rather than a shorter buffer; for example, n=100 at offset 950 of a 1000-byte file gets 50 and
// fails.
Result<Bytes> read_exact(const FileImpl& file, std::uint64_t offset, std::size_t n) {
  Bytes out(n);
  auto got = file.read_at(offset, out.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return short_read();
  return out;
}
}  // namespace

// The fallback for systems without a kernel copy: one read_exact, with no check that the file
// stayed the same meanwhile.
Result<Body> FileImpl::read_body_at(std::uint64_t offset, std::size_t n) const { return read_exact(*this, offset, n); }

Result<Bytes> File::read_exact_at(std::uint64_t offset, std::size_t n) const { return read_exact(*impl_, offset, n); }

Result<Dir> Dir::open_dir(const stdfs::path& rel, bool create) const {
  auto d = impl_->open_dir(rel, create);
  if (!d) return fail(d.error());
  return Dir(std::move(*d));
}

namespace {
// Moves the implementation into the public handle; an error is passed on unchanged.
Result<File> file_of(Result<std::unique_ptr<FileImpl>> f) {
  if (!f) return fail(f.error());
  return File(std::move(*f));
}
}  // namespace

Result<File> Dir::open_read(const stdfs::path& rel) const { return file_of(impl_->open_read(rel)); }

Result<File> Dir::open_write(const stdfs::path& rel) const { return file_of(impl_->open_write(rel)); }

Result<File> Dir::create_fresh(const stdfs::path& rel) const { return file_of(impl_->create_fresh(rel)); }

// Stating without following sees the link itself; a path that cannot be stated counts as no link.
bool FileSystem::is_link(const stdfs::path& p) {
  auto info = stat(p, Follow::no_links);
  return info && info->link;
}

// The generator is per thread and seeded once, so concurrent callers share no state. For example,
// target "a.txt", tag ".tmp" and draw 123 give "a.txt.tmp123"; the number stays below 10^9.
stdfs::path temporary_name(const stdfs::path& target, std::string_view tag) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  stdfs::path tmp = target;
  tmp += std::string(tag) + std::to_string(rng() % 1000000000);
  return tmp;
}

stdfs::path part_path(const stdfs::path& target) {
  stdfs::path part = target;
  part += ".part";
  return part;
}

// close runs even after a failed sync so the handle is released, but its error replaces ok only
// when the sync succeeded.
Result<void> flush_and_close(File& file) {
  auto ok = file.sync_data();
  if (auto closed = file.close(); ok && !closed) ok = closed;
  return ok;
}

namespace {
// Flushes and closes a file written under tmp, then renames it to target;
// on any failure the temporary file goes and target stays as it was.
Result<void> finish(FileSystem& files, File& out, Result<void> ok, const stdfs::path& tmp, const stdfs::path& target) {
  // After a failed write the file is closed without a sync, and the close result is dropped: the
  // write's error is the answer.
  if (ok)
    ok = flush_and_close(out);
  else
    (void)out.close();
  // The rename comes only after the data is synced and closed, so the target never holds part of a
  // file.
  if (ok) ok = files.rename_replace(tmp, target);
  // A failed removal is ignored so that the first error stays the one reported.
  if (!ok) (void)files.remove(tmp);
  return ok;
}
}  // namespace

// create_fresh removes whatever already has the temporary name, so a leftover file or a link there
// is not written through.
Result<void> write_file_atomic(FileSystem& files, const stdfs::path& target, std::string_view content) {
  const stdfs::path tmp = temporary_name(target, ".tmp");
  auto f = files.create_fresh(tmp);
  if (!f) return fail(f.error());
  auto ok = f->write_all_at(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return finish(files, *f, std::move(ok), tmp, target);
}

Result<void> copy_file_atomic(FileSystem& files, const stdfs::path& from, const stdfs::path& to) {
  // Not following a link, and not waiting on a pipe that took the name.
  auto in = files.open_read(from, Follow::no_links);
  // When the open fails, a stat without following decides the answer: a folder, pipe or other
  // non-file, non-link becomes not_a_file; otherwise the open's own error (for example link or
  // not_found) stands.
  if (!in) {
    auto info = files.stat(from, Follow::no_links);
    if (info && !info->regular && !info->link) return fail(ErrorCode::not_a_file, "not a file");
    return fail(in.error());
  }
  const stdfs::path tmp = temporary_name(to, ".copy");
  auto out = files.create_fresh(tmp);
  if (!out) return fail(out.error());
  // The source was just opened, so its position is 0 and the whole file is copied, permission bits
  // included.
  auto ok = out->copy_from(*in);
  return finish(files, *out, std::move(ok), tmp, to);
}

}  // namespace dorv::fs
