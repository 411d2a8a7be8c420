#pragma once
// Errors travel as values: a command's failure is a short plain text that
// reaches the page unchanged, with a code beside it for the code that has to
// tell failures apart. Nothing decides on the text.
#include <expected>
#include <string>
#include <utility>

namespace dorv {

// The kinds of failure that callers branch on; everything else is `other`.
enum class ErrorCode {
  other,
  not_found,     // nothing there, or nothing that is a regular file
  exists,        // the name is taken
  busy,          // a lock is broken or every place is in use
  link,          // a link on the way, or a place that leaves its folder
  not_a_file,    // a folder, device or pipe where a regular file belongs
  no_space,      // the disk is full
  io,            // any other failure of the system
  invalid_data,  // the content is not what it must be
  short_read,    // the file ended before a read was satisfied
  cancelled,     // stopped on request
  wrong_peer,    // the other end of a connection is not who it must be
};

struct Error {
  ErrorCode code = ErrorCode::other;
  std::string text;  // what a page sees

  bool is(ErrorCode c) const { return code == c; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{ErrorCode::other, std::move(text)});
}
inline std::unexpected<Error> fail(const char* text) { return fail(std::string(text)); }
inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected<Error>(Error{code, std::move(text)});
}
// Passes another step's failure on, code and all.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace dorv

// The one way a step's failure is passed on: binds `name` to the step's
// result and, when the step failed, returns its error unchanged, code and
// all, from the enclosing function (which returns some Result). On success
// `*name` (or `name->`) is the step's value.
//
//   TRY(path, key_text(call, "path"));
//   TRY(place, open_work_place(app, *path, false));
//   TRY(removed, place->folder.remove(place->name));  // a Result<void>
//
// A statement: put it in braces under an `if`.
#define TRY(name, expr) \
  auto name = (expr);   \
  if (!name) return ::dorv::fail(std::move(name.error()))
