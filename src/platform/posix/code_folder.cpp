#include "platform/posix/code_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/write_all.h"
#include "platform/random.h"

namespace dorv::platform::posix {

namespace {

constexpr int kNameTries = 16;

// Opens a place that others cannot meddle with: a folder owned by this user
// or by the system, and where it is writable by others, sticky (as /tmp),
// so nobody else can rename our folder away and put theirs in its place. A
// missing place is made, 0700, when its parent exists.
Result<int> open_place(const std::filesystem::path& place) {
  if (!place.is_absolute()) return fail("not an absolute path");
  int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && ::mkdir(place.c_str(), 0700) == 0)
    fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  OwnedFd held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return fail("the folder belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return fail("others may write in the folder and it is not sticky");
  return held.release();
}

std::optional<std::string> random_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[10];
  if (!os_random(raw, sizeof raw)) return std::nullopt;
  std::string s;
  for (unsigned char b : raw) s += kLetters[b % (sizeof kLetters - 1)];
  return s;
}

// Makes, locks and then shows a new folder in the place: it is made under a
// hidden name and takes its real name only once it is locked, so a start
// that clears ended runs' folders never sees it unlocked.
Result<std::pair<int, std::string>> new_locked_folder(int place_fd, const std::string& prefix) {
  for (int i = 0; i < kNameTries; ++i) {
    auto letters = random_letters();
    if (!letters) return fail("the system gave no random name");
    std::string hidden = "." + prefix + *letters;
    std::string name = prefix + *letters;
    if (::mkdirat(place_fd, hidden.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail(os_error(errno));
    }
    OwnedFd dir(::openat(place_fd, hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0 || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
      Error e = os_error(errno);
      ::unlinkat(place_fd, hidden.c_str(), AT_REMOVEDIR);
      return fail(e);
    }
    int moved = ::renameat2(place_fd, hidden.c_str(), place_fd, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) moved = ::renameat(place_fd, hidden.c_str(), place_fd, name.c_str());
    if (moved != 0) {
      Error e = os_error(errno);
      ::unlinkat(place_fd, hidden.c_str(), AT_REMOVEDIR);
      if (e.is(ErrorCode::exists)) continue;
      return fail(e);
    }
    return std::pair{dir.release(), name};
  }
  return fail("no new folder name was free");
}

// A listing of the folder open at dir_fd, from its start, on a descriptor
// of its own (closedir closes that one only); null when there is none.
DIR* listing_of(int dir_fd) {
  OwnedFd copy(::dup(dir_fd));
  if (!copy) return nullptr;
  DIR* d = ::fdopendir(copy.get());
  if (!d) return nullptr;
  copy.release();  // the listing's now
  ::rewinddir(d);
  return d;
}

// Removes every entry of the folder that is not a folder itself; true when
// it is empty then.
bool empty_folder(int dir_fd) {
  DIR* d = listing_of(dir_fd);
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (::unlinkat(dir_fd, e->d_name, 0) != 0) empty = false;  // a folder (EISDIR) stays
  }
  ::closedir(d);
  return empty;
}

}  // namespace

Result<std::unique_ptr<CodeFolder>> CodeFolder::make(const std::vector<std::filesystem::path>& places,
                                                     const std::string& prefix, const std::string& file_name,
                                                     std::span<const std::uint8_t> bytes) {
  std::string tried;
  for (const auto& place : places) {
    auto why = [&]() -> Result<std::unique_ptr<CodeFolder>> {
      auto place_fd = open_place(place);
      if (!place_fd) return fail(place_fd.error());
      OwnedFd p(*place_fd);
      struct statvfs vfs {};
      if (::fstatvfs(p.get(), &vfs) != 0) return fail(os_error(errno));
      if (vfs.f_flag & ST_NOEXEC) return fail("mounted noexec, so no code loads from it");
      auto made = new_locked_folder(p.get(), prefix);
      if (!made) return fail(made.error());
      auto [dir_fd, name] = *made;
      // Created fresh in the fresh folder: nobody sees the file before it is
      // whole, since nobody loads from the folder before we name it.
      int fd = ::openat(dir_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
      Result<void> written = fd < 0 ? fail(os_error(errno)) : write_all(fd, bytes.data(), bytes.size());
      if (fd >= 0 && ::close(fd) != 0 && written) written = fail(os_error(errno));
      std::unique_ptr<CodeFolder> folder(new CodeFolder(p.release(), dir_fd, place / name, name, file_name));
      if (!written) {
        folder->remove();
        return fail(written.error());
      }
      return folder;
    }();
    if (why) return why;
    tried += (tried.empty() ? "" : "; ") + place.string() + ": " + why.error().text;
  }
  if (places.empty()) tried = "no place to try";
  return fail(tried);
}

CodeFolder::~CodeFolder() { remove(); }

void CodeFolder::remove() {
  if (!dir_fd_) return;
  ::unlinkat(dir_fd_.get(), file_name_.c_str(), 0);
  if (empty_folder(dir_fd_.get())) ::unlinkat(place_fd_.get(), name_.c_str(), AT_REMOVEDIR);
  dir_fd_.reset();
  place_fd_.reset();
}

int remove_ended_folders(const std::filesystem::path& place, const std::string& prefix) {
  auto place_fd = open_place(place);
  if (!place_fd) return 0;
  OwnedFd p(*place_fd);
  DIR* d = listing_of(p.get());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
  ::closedir(d);
  int removed = 0;
  for (const auto& name : names) {
    // O_NOFOLLOW: a link by that name is never followed, whoever made it.
    OwnedFd dir(::openat(p.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Held: a run (or an update's start check) is using it.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (empty_folder(dir.get()) && ::unlinkat(p.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

std::vector<std::filesystem::path> code_folder_places() {
  auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return std::filesystem::path(v);
  };
  std::vector<std::filesystem::path> places;
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) places.push_back(*runtime);
  places.push_back(absolute("TMPDIR").value_or("/tmp"));
  if (auto cache = absolute("XDG_CACHE_HOME"))
    places.push_back(*cache);
  else if (auto home = absolute("HOME"))
    places.push_back(*home / ".cache");
  return places;
}

}  // namespace dorv::platform::posix
