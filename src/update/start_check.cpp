#include "update/start_check.h"

namespace dorv::update {

namespace {

// Enough for a version line and the loader's complaint.
constexpr std::size_t kOutputBytes = 4096;

// The last line of text that is not blank.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

Result<void> check_it_starts(platform::Processes& processes, const std::filesystem::path& program,
                             const std::string& version, std::chrono::milliseconds deadline) {
  const std::string head = "the new version " + version + " cannot start on this machine: ";
  platform::ProcessSpec spec;
  spec.program = program;
  spec.working_dir = program.parent_path();
  // Every library symbol is bound as the program starts, not on first use,
  // so one that is missing shows now.
  spec.env = {{kSelfCheckVariable, "1"}, {"LD_BIND_NOW", "1"}};
  auto run = processes.run(spec, kOutputBytes, deadline);
  if (!run) return fail(head + run.error().text);
  using End = platform::ProgramRun::End;
  if (run->end == End::timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    return fail(head + "it did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
  }
  if (run->end == End::signalled) return fail(head + "it was ended by signal " + std::to_string(run->code));
  if (run->code != 0) {
    std::string why = last_line(run->err);
    return fail(head + "it ended with exit status " + std::to_string(run->code) +
                (why.empty() ? "" : " (" + why + ")"));
  }
  if (run->out == version + "\n" || run->out == version) return {};
  std::string said = last_line(run->out);
  if (said.empty()) return fail(head + "it did not say its version");
  return fail(head + "it says it is version " + said);
}

}  // namespace dorv::update
