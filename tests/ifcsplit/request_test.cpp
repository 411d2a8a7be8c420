#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/concat.h"
#include "ifcsplit/split_request.h"
#include "part_check.h"

namespace dorv::ifcsplit {
namespace {

namespace stdfs = std::filesystem;
using test::kHouse;
using test::slurp;
using test::spit;
using test::TempDir;

// A work folder with a stand-in for its path rules: relative paths only,
// "\" as "/", a missing parent is "not found" unless it is to be made.
struct WorkFolder {
  TempDir root;
  FolderLocks locks;
  SplitRequestEnv env() {
    SplitRequestEnv e;
    e.resolve = [this](std::string_view text, bool create) -> Result<stdfs::path> {
      std::string t(text);
      std::replace(t.begin(), t.end(), '\\', '/');
      const stdfs::path rel(t);
      if (t.empty() || rel.is_absolute() || t.find("..") != std::string::npos) return fail("bad path");
      const stdfs::path full = root.path() / rel;
      if (create) stdfs::create_directories(full.parent_path());
      if (!stdfs::is_directory(full.parent_path())) return fail("not found");
      return full;
    };
    e.run_blocking = [](SplitJob job) { return job(); };
    e.locks = &locks;
    return e;
  }
  Result<OJson> split(std::string_view path) { return ifc_split_request(path, env()); }
};

TEST(Request, WhichPathsAreModels) {
  WorkFolder w;
  stdfs::create_directories(w.root / "Sub");
  stdfs::copy_file(kHouse, w.root / "Sub" / "M.IFC");
  stdfs::create_directory(w.root / "m.ifc");
  spit(w.root / ".ifc", "not a model\n");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"house.ifc.bak", kNotIfc},   {"x.if", kNotIfc},         {"house.ifc ", kNotIfc}, {"ifc", kNotIfc},
      {"m.ifc", "not found"},                                   // a folder
      {"nothere.ifc", "not found"}, {"../up.ifc", "bad path"},  // the work-folder rule's own text
      {".ifc", kNoDataSection},                                 // passes the name test; the content fails
  };
  for (const auto& c : cases) {
    auto r = w.split(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, c.error) << c.path;
  }
  // The folder of a file that is not a model was made and emptied.
  EXPECT_TRUE(stdfs::is_directory(w.root / ".ifc.floors"));

  auto ok = w.split("Sub/M.IFC");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ((*ok)["dir"], "Sub/M.IFC.floors");
  EXPECT_EQ(ok->begin().key(), "dir");
  ASSERT_EQ((*ok)["pieces"].size(), 3u);
  EXPECT_EQ((*ok)["pieces"][0].dump(),
            R"({"file":"01-Level-1.ifc","name":"Level 1","elements":1,"bytes":)" +
                std::to_string(stdfs::file_size(w.root / "Sub" / "M.IFC.floors" / "01-Level-1.ifc")) + "}");
  auto backslash = w.split("Sub\\M.IFC");
  ASSERT_TRUE(backslash);
  EXPECT_EQ((*backslash)["dir"], "Sub\\M.IFC.floors");
}

TEST(Request, AgainReplacesTheFilesAndKeepsSubfolders) {
  WorkFolder w;
  stdfs::copy_file(kHouse, w.root / "house.ifc");
  ASSERT_TRUE(w.split("house.ifc"));
  const stdfs::path out = w.root / "house.ifc.floors";
  spit(out / "notes.txt", "mine");
  stdfs::create_directory(out / "keep");
  ASSERT_TRUE(w.split("house.ifc"));
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(out)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"01-Level-1.ifc", "02-Level-2.ifc", "03-Room.ifc", "keep"}));

  // Without storeys or containers: an empty list and an empty folder.
  spit(w.root / "house.ifc", "ISO-10303-21;\nDATA;\n#1=IFCWALL();\nENDSEC;\nEND-ISO-10303-21;\n");
  auto none = w.split("house.ifc");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"dir":"house.ifc.floors","pieces":[]})");
}

TEST(Request, JoinFailureIsTheAnswer) {
  WorkFolder w;
  stdfs::copy_file(kHouse, w.root / "house.ifc");
  auto env = w.env();
  env.run_blocking = [](SplitJob) -> Result<std::vector<IfcPiece>> { return fail("task was cancelled"); };
  EXPECT_EQ(ifc_split_request("house.ifc", env).error().text, "task was cancelled");
}

// Splits of one model at the same time each get a complete, intact set of
// files: they take turns on the output folder.
TEST(Request, SplitsOfOneModelTakeTurns) {
  WorkFolder w;
  std::string m = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
  m += "#1=IFCBUILDING('b',$,'B',$);\n#2=IFCCARTESIANPOINT((0.,0.,0.));\n";
  for (int s = 0; s < 40; ++s) {
    const int base = 1000 + s * 1000;
    m += concat("#", std::to_string(base), "=IFCBUILDINGSTOREY('s',$,'S", std::to_string(s), "',$);\n");
    std::string walls;
    for (int i = 1; i < 400; ++i) {
      m += concat("#", std::to_string(base + i), "=IFCWALL('w',$,'W',$,$,#2,$,$);\n");
      walls += concat(i > 1 ? ",#" : "#", std::to_string(base + i));
    }
    m += concat("#", std::to_string(base + 999), "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(", walls, "),#",
                std::to_string(base), ");\n");
  }
  m += "ENDSEC;\nEND-ISO-10303-21;\n";
  spit(w.root / "tower.ifc", m);
  auto model = read_model(dorv::fs::disk_files(), w.root / "tower.ifc", 1);
  ASSERT_TRUE(model);

  std::vector<Result<OJson>> results(6);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&w, &r] { r = w.split("tower.ifc"); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)["pieces"].size(), 40u);
  }
  for (const auto& piece : (*results[0])["pieces"]) {
    const stdfs::path file = w.root / "tower.ifc.floors" / piece["file"].get<std::string>();
    EXPECT_EQ(stdfs::file_size(file), piece["bytes"].get<std::uint64_t>());
    const auto part = test::check_part_file(file, *model);
    EXPECT_EQ(part.order.size(), 401u + 1);  // the storey, its walls and containment, the point
  }
}

}  // namespace
}  // namespace dorv::ifcsplit
