/*
 * Shared setup for the document-command tests. Desk combines a gtest fixture with the scripted
 * desktop and owns a CommandTable that each test fills. run looks a command up by name, builds a
 * Call from the payload and headers, runs the command's body against the desk's app and turns the
 * result into an Answer. The file helpers write and read bytes unchanged, show flattens an Answer
 * into one comparable string, and set_mtime stamps a file's times so that listings reporting them
 * give fixed numbers.
 */
#pragma once
// A scripted desktop rooted in a fresh temporary folder
// (tests/support/scripted_desk.h), with the command table of the document
// commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/app.h"
#include "base/command_table.h"
#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"
#include "scripted_desk.h"
#include "temp_dir.h"

namespace dorv::pdffile::testing {

namespace stdfs = std::filesystem;

using dorv::test::TempDir;

// Missing parent folders are created first, so a test can write a deep path in one call; the
// stream opens in binary output mode, which truncates an existing file.
inline void write_text(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file byte for byte; a file that cannot be opened gives an empty string,
  // because the failed stream yields an empty range.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies each character of s as one byte of a raw payload.
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class Desk : public ::testing::Test, protected test::ScriptedDesk {
 protected:
  Desk() : ScriptedDesk("dorv-pdf-") {}
  CommandTable table;

  // The scripted platform's Documents folder; work() is its DORV subfolder.
  stdfs::path docs() const { return *plat.folders_.documents_dir; }
  stdfs::path work() const { return docs() / "DORV"; }

  // A missing command is recorded as a test failure and answered as an error, so the test goes on
  // instead of calling through a null pointer.
  Answer run(const std::string& name, Payload payload, Headers headers = {}) {
    const Command* cmd = table.find(name);
    if (!cmd) {
      ADD_FAILURE() << "no command " << name;
      return Answer::error("no command");
    }
    Call call;
    call.command = name;
    call.payload = std::move(payload);
    call.headers = std::move(headers);
    return page_answer(cmd->body(app, call));
  }
  // The same call with an empty JSON object as the payload, for commands whose keys are all
  // optional.
  Answer run(const std::string& name) { return run(name, Json::object()); }
};

// An answer as one comparable text: the JSON text, "error:<text>" or
// "bytes:<n>".
inline std::string show(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::json: return a.text;
    case Answer::Kind::error: return "error:" + a.text;
    case Answer::Kind::bytes: return "bytes:" + std::to_string(a.bytes.size());
  }
  // Reached only for a kind outside the three cases, and gives an empty string.
  return {};
}

inline void set_mtime(const stdfs::path& p, long seconds_since_1970) {
  // Access time and modification time both get the same whole seconds; flag 0 makes the call
  // follow a link to its target.
  struct timespec times[2] = {{seconds_since_1970, 0}, {seconds_since_1970, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

}  // namespace dorv::pdffile::testing
