#pragma once
// Opening a place beneath a folder descriptor without following any link and
// without leaving the folder: the kernel's openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where it has it, else a walk of one component at a
// time with O_NOFOLLOW. Either way a name that another process swaps for a
// link fails (ELOOP) instead of leading the open elsewhere, and any ".." or
// an absolute path fails with EXDEV.
#include <sys/types.h>
#include <string_view>

namespace dorv::platform::posix {

enum class Resolve { best, walk };

// Like openat(dir, rel, flags, mode) with O_CLOEXEC added; -1 and errno on
// failure. Empty components and "." are skipped; an empty rel opens dir
// itself again.
int open_beneath(int dir, std::string_view rel, int flags, mode_t mode = 0, Resolve how = Resolve::best);

// Opens the folder rel beneath dir, making each missing folder on the way
// (mode 0777 before the umask); a component that is not a folder, or is a
// link, fails.
int make_dirs_beneath(int dir, std::string_view rel);

}  // namespace dorv::platform::posix
