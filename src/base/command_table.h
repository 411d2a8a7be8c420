#pragma once
// The commands whose bodies exist, by name. Each subsystem adds its own.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/call.h"

namespace dorv {

enum class Runs { at_once, task };

// A command body: reads its keys from the call and returns the answer. Task
// bodies run on a runtime worker and may wait for blocking jobs.
using CommandFn = std::function<Answer(App&, Call&)>;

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
