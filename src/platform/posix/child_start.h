#pragma once
// Starting a program in a forked child, as both kinds of child process do:
// the pipe that tells whether its exec happened, the child's side between
// fork and exec, and the parent's reading of that pipe.
#include <sys/types.h>

#include <optional>

#include "base/result.h"
#include "platform/posix/owned_fd.h"

namespace dorv::platform::posix {

// A pipe's two ends (close on exec), each closed once it is no longer needed.
struct Pipe {
  OwnedFd read, write;
  Result<void> open();
};

// What the child holds once it runs the program: its standard input,
// output and error, and the report pipe's write end.
struct ChildFds {
  int in, out, err, report;
};

// The child's side between fork and exec, only async-signal-safe calls: it
// dies with the thread that forked it (at once when parent has gone
// already), leads a session of its own with no signal blocked, holds fds
// as descriptors 0 to 2 and the report end as 3 (closed at exec) and no
// other descriptor of the program's, and runs program in dir. An errno
// written to the report pipe says the program did not run.
[[noreturn]] void become_child(pid_t parent, ChildFds fds, const char* dir, const char* program, char* const* argv,
                               char* const* envp);

// Reads the report pipe until the child's exec closed it (the parent's
// write end closed already): nothing when the program runs, else the errno
// of why it did not, the child then reaped.
std::optional<int> exec_error(pid_t child, int report_read);

}  // namespace dorv::platform::posix
