/*
 * Serves the dorv_ifc_split page command. It checks that the path names a model in the work
 * folder, derives the output folder "<path>.floors", and runs the split as a blocking job while
 * the calling task waits on its future. All splits share one set of folder locks, so two splits
 * into the same folder run one after the other.
 */
#include "ifcsplit/ifc_split_command.h"

#include "base/runtime.h"
#include "ifcsplit/split.h"
#include "pdffile/work_dir.h"
#include "platform/platform.h"

namespace dorv::ifcsplit {

namespace {

Result<Answer> dorv_ifc_split(App& app, const Call& call) {
  // One set for every split of the program's life.
  static FolderLocks locks;
  TRY(path, key_text(call, "path"));
  TRY(split, ifc_split_request(app, *path, locks));
  return Answer::json(*split);
}

}  // namespace

Result<OJson> ifc_split_request(App& app, std::string_view path, FolderLocks& locks) {
  TRY(named, check_model_name(path));
  TRY(model, pdffile::resolve_work_path(app, path, false));
  fs::FileSystem& files = app.platform().files();
  TRY(found, check_model_file(files, *model));

  // The output folder is made through the work-folder rule as a place in it.
  const std::string dir = std::string(path) + ".floors";
  // A file name inside the folder is resolved, and its parent is taken as the folder.
  TRY(probe, pdffile::resolve_work_path(app, dir + "/x.ifc", true));
  const std::filesystem::path out = probe->parent_path();
  if (out.empty()) return fail("bad path");

  // files and locks are captured by reference; get() below waits for the job to finish first.
  TRY(job, app.runtime().spawn_blocking([&files, &locks, out, model = *model] {
    auto held = locks.hold(files, out);
    return ifc_split_job(files, out, model);
  }));
  TRY(pieces, job->get());
  OJson answer = OJson::object();
  answer["dir"] = dir;
  answer["pieces"] = pieces_json(*pieces);
  return answer;
}

void add_ifc_split_command(CommandTable& table) { table.add({"dorv_ifc_split", Runs::task, dorv_ifc_split}); }

}  // namespace dorv::ifcsplit
