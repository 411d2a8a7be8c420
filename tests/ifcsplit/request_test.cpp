/*
 * Drives the split as a work-folder request and as a registered command on a scripted platform.
 * The tests cover which relative paths count as models and the error text for each refusal, and
 * the JSON answer naming the output folder and its part files. They also cover rerunning into the
 * same folder, refusal when the runtime has no thread, and six splits of one model at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/concat.h"
#include "base/runtime.h"
#include "ifcsplit/ifc_split_command.h"
#include "part_check.h"
#include "pdffile/work_dir.h"
#include "platform/scripted/scripted_platform.h"

namespace dorv::ifcsplit {
namespace {

namespace stdfs = std::filesystem;
using test::kHouse;
using test::slurp;
using test::spit;
using test::TempDir;

// A scripted desktop whose work folder lies in a fresh temporary folder.
struct WorkFolder {
  TempDir tmp;
  platform::ScriptedPlatform plat{tmp.path()};
  Config config;
  Runtime runtime;
  // Declared after config, plat and runtime because it is built from them, and root is asked of
  // the finished app; reordering these members would hand out unconstructed objects.
  App app{config, plat, runtime};
  // The same locks go to every split made through this WorkFolder, which the concurrent test below
  // relies on.
  FolderLocks locks;
  const stdfs::path root = pdffile::work_dir(app).value();
  Result<OJson> split(std::string_view path) { return ifc_split_request(app, path, locks); }
};

TEST(Request, WhichPathsAreModels) {
  WorkFolder w;
  stdfs::create_directories(w.root / "Sub");
  stdfs::copy_file(kHouse, w.root / "Sub" / "M.IFC");
  stdfs::create_directory(w.root / "m.ifc");
  spit(w.root / "text.ifc", "not a model\n");
  struct Case {
    // Only a name ending in .ifc, in any case, passes the name test. A folder with such a name is
    // not found, while a path leaving the work folder or a bare .ifc is a bad path.
    std::string path, error;
  } cases[] = {
      {"house.ifc.bak", kNotIfc},   {"x.if", kNotIfc},
      {"house.ifc ", kNotIfc},      {"ifc", kNotIfc},
      {"m.ifc", "not found"},                                      // a folder
      {"nothere.ifc", "not found"}, {"no/such.ifc", "not found"},  // the work-folder rule's own texts
      {"../up.ifc", "bad path"},    {".ifc", "bad path"},
      {"text.ifc", kNoDataSection},  // passes the name test; the content fails
  };
  for (const auto& c : cases) {
    auto r = w.split(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, c.error) << c.path;
  }
  // The folder of a file that is not a model was made and emptied.
  EXPECT_TRUE(stdfs::is_directory(w.root / "text.ifc.floors"));

  auto ok = w.split("Sub/M.IFC");
  ASSERT_TRUE(ok) << ok.error().text;
  // The dir is the requested path plus .floors, spelled as given, so a backslash path comes back
  // with its backslash.
  EXPECT_EQ((*ok)["dir"], "Sub/M.IFC.floors");
  EXPECT_EQ(ok->begin().key(), "dir");
  ASSERT_EQ((*ok)["pieces"].size(), 3u);
  // Each piece lists file, name, elements and bytes in that order, bytes being the written file's
  // size.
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
  // The second run removes the notes file left in the output folder but keeps the subfolder.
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

// A runtime with no thread to give answers "busy", and nothing is split.
TEST(Request, NoThreadForTheSplitIsBusy) {
  WorkFolder w;
  stdfs::copy_file(kHouse, w.root / "house.ifc");
  Runtime none(RuntimeLimits{.threads = 0});
  App app{w.config, w.plat, none};
  // Busy, yet the output folder exists and is empty: it is made even when no thread can run the
  // split.
  auto r = ifc_split_request(app, "house.ifc", w.locks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "busy");
  EXPECT_TRUE(stdfs::is_empty(w.root / "house.ifc.floors"));
}

// The command reads its key and answers the request's record.
TEST(Request, TheCommandAnswersTheRecordOrTheKeyError) {
  WorkFolder w;
  stdfs::copy_file(kHouse, w.root / "house.ifc");
  CommandTable table;
  add_ifc_split_command(table);
  const Command* c = table.find("dorv_ifc_split");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->runs, Runs::task);
  Call call;
  call.command = "dorv_ifc_split";
  call.payload = Json{{"path", "house.ifc"}};
  Answer a = page_answer(c->body(w.app, call));
  ASSERT_EQ(a.kind, Answer::Kind::json) << a.text;
  EXPECT_TRUE(a.text.starts_with(R"({"dir":"house.ifc.floors","pieces":[{"file":"01-Level-1.ifc")")) << a.text;
  call.payload = Json::object();
  a = page_answer(c->body(w.app, call));
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text,
            "invalid args `path` for command `dorv_ifc_split`: command dorv_ifc_split missing required key path");
}

// Splits of one model at the same time each get a complete, intact set of
// files: they take turns on the output folder.
TEST(Request, SplitsOfOneModelTakeTurns) {
  WorkFolder w;
  std::string m = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
  // No relation aggregates the storeys under the building, so the building enters no part.
  m += "#1=IFCBUILDING('b',$,'B',$);\n#2=IFCCARTESIANPOINT((0.,0.,0.));\n";
  for (int s = 0; s < 40; ++s) {
    // Worked ids: storey s sits at 1000 + 1000·s, its walls at the next 399 numbers and its
    // containment at base + 999. Storey 0 thus uses #1000 to #1399 and #1999, and every wall is
    // placed at the single point #2.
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
    // Each thread writes only its own slot, and the threads join when the block closes, before any
    // result is read.
    for (auto& r : results) threads.emplace_back([&w, &r] { r = w.split("tower.ifc"); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)["pieces"].size(), 40u);
  }
  // All six wrote one folder, so its files must match the first answer's byte counts and each must
  // pass the part check whole.
  for (const auto& piece : (*results[0])["pieces"]) {
    const stdfs::path file = w.root / "tower.ifc.floors" / piece["file"].get<std::string>();
    EXPECT_EQ(stdfs::file_size(file), piece["bytes"].get<std::uint64_t>());
    const auto part = test::check_part_file(file, *model);
    EXPECT_EQ(part.order.size(), 401u + 1);  // the storey, its walls and containment, the point
  }
}

}  // namespace
}  // namespace dorv::ifcsplit
