#include "ifcsplit/ifc_split_command.h"

#include <exception>
#include <memory>

#include "base/runtime.h"
#include "ifcsplit/split_request.h"
#include "pdffile/work_dir.h"
#include "platform/platform.h"

namespace dorv::ifcsplit {

void add_ifc_split_command(CommandTable& table) {
  auto locks = std::make_shared<FolderLocks>();
  table.add({"dorv_ifc_split", Runs::task, [locks](App& app, Call& call) -> Answer {
               auto path = key_text(call, "path");
               if (!path) return Answer::error(path.error().text);
               SplitRequestEnv env;
               env.resolve = [&app](std::string_view text, bool create) {
                 return pdffile::resolve_work_path(app, text, create);
               };
               env.run_blocking = [&app](SplitJob job) -> Result<std::vector<IfcPiece>> {
                 auto done = app.runtime().spawn_blocking(std::move(job));
                 try {
                   return done.get();
                 } catch (const std::exception& e) {
                   return fail(e.what());
                 }
               };
               env.locks = locks.get();
               env.files = &app.platform().files();
               return to_answer(ifc_split_request(*path, env));
             }});
}

}  // namespace dorv::ifcsplit
