#include "main/dispatcher.h"

#include <exception>
#include <memory>
#include <string>

#include "ai/ai_commands.h"
#include "aiget/ai_get_command.h"
#include "base/runtime.h"
#include "ifcsplit/ifc_split_command.h"
#include "pdffile/pdf_commands.h"
#include "pdffile/workfolder_commands.h"
#include "update/update_command.h"

namespace dorv {

CommandTable program_commands() {
  CommandTable t;
  pdffile::add_workfolder_commands(t);
  pdffile::add_pdf_commands(t);
  ifcsplit::add_ifc_split_command(t);
  ai::add_ai_commands(t);
  aiget::add_ai_get_command(t);
  update::add_update_command(t);
  return t;
}

namespace {

// The one place where a body's error becomes the page's error answer. A
// command that throws is answered with an error text; the program goes on.
Answer run_command(App& app, const Command& c, const Call& call) {
  try {
    return page_answer(c.body(app, call));
  } catch (const std::exception& e) {
    return Answer::error(std::string("internal error: ") + e.what());
  } catch (...) {
    return Answer::error("internal error");
  }
}

}  // namespace

bool dispatch_invoke(App& app, const CommandTable& table, Call&& call) {
  const Command* c = table.find(call.command);
  if (!c) return false;
  if (c->runs == Runs::at_once) {
    Answer a = run_command(app, *c, call);
    call.respond(std::move(a));
    return true;
  }
  auto owned = std::make_shared<Call>(std::move(call));
  std::size_t held = owned->body() ? owned->body()->size() : 0;
  bool started = app.runtime().spawn(
      [&app, c, owned] {
        Answer a = run_command(app, *c, *owned);
        owned->respond(std::move(a));
      },
      held);
  // Too many tasks or bytes already wait on the pool, or no thread starts.
  if (!started) owned->respond(Answer::error("busy"));
  return true;
}

}  // namespace dorv
