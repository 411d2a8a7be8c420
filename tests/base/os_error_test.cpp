/*
 * Checks that os_error turns an errno value, or a std::error_code, into an Error with the matching
 * ErrorCode and the system text followed by "(os error N)". It also checks that fail builds errors
 * with the code other or a given code, and passes an existing Error on unchanged.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/os_error.h"

namespace dorv {
namespace {

TEST(OsError, TextAsPagesSeeItAndCodeByKind) {
  // Permission denied has no kind of its own and is coded io, like EIO.
  const std::pair<int, ErrorCode> cases[] = {
      {ENOENT, ErrorCode::not_found}, {EEXIST, ErrorCode::exists}, {ELOOP, ErrorCode::link},
      {ENOSPC, ErrorCode::no_space},  {EACCES, ErrorCode::io},     {EIO, ErrorCode::io},
  };
  for (auto [errnum, code] : cases) {
    Error e = os_error(errnum);
    EXPECT_EQ(e.code, code) << errnum;
    EXPECT_EQ(e.text, os_error_text(errnum));
  }
  EXPECT_EQ(os_error(ENOSPC).text, "No space left on device (os error 28)");
  // The std::error_code overload maps to the same kinds as a raw errno value.
  EXPECT_EQ(os_error(std::make_error_code(std::errc::no_such_file_or_directory)).code, ErrorCode::not_found);
}

TEST(OsError, FailKeepsTheTextAndSetsTheCode) {
  Result<int> plain = fail("bad path");
  EXPECT_EQ(plain.error().code, ErrorCode::other);
  EXPECT_EQ(plain.error().text, "bad path");
  Result<int> coded = fail(ErrorCode::busy, "busy");
  EXPECT_TRUE(coded.error().is(ErrorCode::busy));
  // Passed on, the code goes with the text.
  Result<void> passed = fail(coded.error());
  // The new Result takes both the code and the text of the error it is given.
  EXPECT_EQ(passed.error(), coded.error());
  EXPECT_EQ(short_read().error().text, "failed to fill whole buffer");
}

}  // namespace
}  // namespace dorv
