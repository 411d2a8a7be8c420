#pragma once
// Child processes that the program starts and ends itself, such as the local
// AI engine, and who holds the other end of a loopback connection.
// What each system does here: the README's "Windows and Linux" table.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/loopback.h"

namespace dorv::platform {

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::filesystem::path working_dir;
  // Set in the child's environment on top of the inherited one (a name
  // given here replaces the inherited value). Never on the command line,
  // which every local user can read.
  std::vector<std::pair<std::string, std::string>> env;
};

// A started child process, owned by this handle. Releasing the handle does
// not end the process; once it has ended it is reaped all the same (see
// Processes::reap_children). Safe to use from several threads at once, so
// that the exit can end a child that a start is still waiting for.
class Child {
 public:
  virtual ~Child() = default;
  // Whether the process has ended, without waiting. An ended process is
  // reaped here. Fails with the system's error text when the system cannot
  // tell.
  virtual Result<bool> has_ended() = 0;
  // Asks the system to end the process at once (exit code 1 where the system
  // sets one). Does not wait; an already ended process is no failure.
  virtual Result<void> terminate() = 0;
  // The system's process id.
  virtual long id() const = 0;
};

// How a program that was run to its end ended, and what it wrote.
struct ProgramRun {
  enum class End { exited, signalled, timed_out };
  End end = End::exited;
  int code = 0;     // the exit status, or the signal that ended it
  std::string out;  // its standard output, up to the limit asked for
  std::string err;  // its standard error, up to the limit asked for
};

// Who holds the other end of a loopback connection.
enum class ConnectionPeer {
  pending,  // not known yet: the listener has not taken the connection
  child,    // a socket of the child
  other,    // a socket of anyone else, the program's own among them
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the program with the inherited environment and the ProcessSpec's
  // additions, its standard streams on the null device, no console or
  // terminal, and bound to this program: should the program die without
  // ending it, the system ends the child too. Fails with the system's error
  // text when the program cannot be run.
  virtual Result<std::unique_ptr<Child>> start(const ProcessSpec& spec) = 0;
  // Runs the program to its end as start does, but with its standard output
  // and error read (each up to max_output bytes; what follows is read and
  // dropped). One that has not ended within the limit is ended and reaped
  // (End::timed_out). Fails with the system's error text when the program
  // cannot be run.
  virtual Result<ProgramRun> run(const ProcessSpec& spec, std::size_t max_output, std::chrono::milliseconds limit) = 0;
  // Reaps released children that have ended since, without waiting.
  virtual void reap_children() = 0;
  // Waits up to the limit for every released child to end and reaps it; for
  // the program's exit, after its children were terminated.
  virtual void wait_for_children(std::chrono::milliseconds limit) = 0;
  // Who holds the other end of the connection with these ends, matched by
  // the exact pair of addresses: `child` only when it is one of the child's
  // own sockets, so whatever is sent on the connection reaches the child
  // and nobody else. Until the listener has taken the connection this is
  // `pending` (or already `other`, when the system can tell so sooner). The
  // child must not have been reaped. Fails with the system's error text
  // when the system cannot tell.
  virtual Result<ConnectionPeer> connection_peer(const Child& child, const net::ConnectionEnds& ends) = 0;
};

// The system's processes.
Processes& system_processes();

}  // namespace dorv::platform
