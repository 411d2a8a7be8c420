// A split that the disk fails: the error is the system's text, and the floor
// files that were there stay as they were.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/os_error.h"
#include "ifcsplit/split.h"
#include "part_check.h"
#include "platform/testing/faulty_file_system.h"

namespace dorv::ifcsplit {
namespace {

using Op = dorv::fs::FaultyFileSystem::Op;
using test::slurp;
using test::spit;
using test::TempDir;

TEST(SplitFailure, TheDiskFailingAnyStepKeepsTheOldFloorsAndReportsIt) {
  const std::filesystem::path house = std::filesystem::path(DORV_TEST_DATA) / "house.ifc";
  dorv::fs::FaultyFileSystem faulty(dorv::fs::disk_files());
  struct Case {
    const char* what;
    Op op;
    int nth;
    bool full_disk;
  };
  const Case cases[] = {{"first write", Op::write, 1, false}, {"full disk", Op::write, 2, true},
                        {"first sync", Op::sync, 1, false},   {"last sync", Op::sync, 3, false},
                        {"close", Op::close, 2, false},       {"first rename", Op::rename, 1, false},
                        {"last rename", Op::rename, 3, false}};
  for (const auto& c : cases) {
    TempDir out;
    spit(out / "01-Level-1.ifc", "old 1");
    spit(out / "03-Room.ifc", "old 3");
    faulty.reset();
    if (c.full_disk)
      faulty.fill_disk_at_write(c.nth);
    else
      faulty.fail_nth(c.op, c.nth, os_error(EIO));
    auto r = split_ifc(faulty, house, out.path());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, os_error_text(c.full_disk ? ENOSPC : EIO)) << c.what;
    // The floors take their names in order, each once it is flushed and
    // closed: a later step failing may find the first floor replaced, but
    // only by its complete file.
    const std::string first = slurp(out / "01-Level-1.ifc");
    const bool may_be_replaced = c.op != Op::write && c.nth > 1;
    EXPECT_TRUE(first == "old 1" || (may_be_replaced && first.ends_with("END-ISO-10303-21;\n"))) << c.what;
    EXPECT_EQ(slurp(out / "03-Room.ifc"), "old 3") << c.what;
  }
  // Without faults the same folder gets all three floors.
  TempDir out;
  faulty.reset();
  auto whole = split_ifc(faulty, house, out.path());
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->size(), 3u);
  EXPECT_EQ(faulty.count(Op::sync), 3);
}

}  // namespace
}  // namespace dorv::ifcsplit
