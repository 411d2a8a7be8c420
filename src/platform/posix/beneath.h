#pragma once
// Opening a place beneath a folder descriptor without leaving the folder.
//
// open_beneath follows no link at all: the kernel's openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where it has it, else a walk of one
// component at a time with O_NOFOLLOW. A name that another process swaps for
// a link fails (ELOOP) instead of leading the open elsewhere, and any ".."
// or an absolute path fails with EXDEV.
//
// open_dir_beneath opens a folder and follows links on the way while they
// resolve beneath the folder: openat2 with RESOLVE_BENEATH alone, else (and
// for the absolute links that openat2 refuses) a walk that reads each link
// and goes on from the folder's own descriptors. A link that leads out, or
// one swapped in meanwhile that would, fails with EXDEV.
#include <sys/types.h>
#include <string_view>

namespace dorv::platform::posix {

enum class Resolve { best, walk };

// Like openat(dir, rel, flags, mode) with O_CLOEXEC added; -1 and errno on
// failure. Empty components and "." are skipped; an empty rel opens dir
// itself again.
int open_beneath(int dir, std::string_view rel, int flags, mode_t mode = 0, Resolve how = Resolve::best);

// The folder rel beneath dir (rel holds plain names; ".." fails with EXDEV).
// A link on the way is followed when it resolves beneath dir: a relative one
// from the folder that holds it, an absolute one when it names dir_path,
// dir's canonical path, or a place below it (with an empty dir_path every
// absolute link fails). With make, each missing folder on the way is made
// (mode 0777 before the umask); a component that is no folder fails.
int open_dir_beneath(int dir, std::string_view dir_path, std::string_view rel, bool make, Resolve how = Resolve::best);

}  // namespace dorv::platform::posix
