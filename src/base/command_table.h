#pragma once
// The commands whose bodies exist, by name. Each subsystem adds its own.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app.h"
#include "base/call.h"
#include "base/result.h"

namespace dorv {

enum class Runs { at_once, task };

// A command body: reads its keys from the call (`key_text` and the other key
// readers) and returns the answer, or the error whose text the page gets.
// Task bodies run on a runtime worker and may wait for blocking jobs.
using CommandFn = std::function<Result<Answer>(App&, const Call&)>;

// The page's answer to what a body returned: the answer itself, or the
// error's text as the error answer. The dispatcher is its one caller in the
// program; tests that run a body directly see what a page would.
inline Answer page_answer(Result<Answer> r) { return r ? std::move(*r) : Answer::error(r.error().text); }

struct Command {
  std::string name;
  Runs runs;
  CommandFn body;
};

class CommandTable {
 public:
  void add(Command c) { commands_.push_back(std::move(c)); }
  // Exact, case-sensitive match.
  const Command* find(std::string_view name) const {
    for (const auto& c : commands_)
      if (c.name == name) return &c;
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : commands_) out.push_back(c.name);
    return out;
  }

 private:
  std::vector<Command> commands_;
};

}  // namespace dorv
