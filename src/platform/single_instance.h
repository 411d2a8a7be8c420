#pragma once
// One running copy per identifier and user. A later copy hands its argument
// list and working folder to the first and ends.
#include <functional>
#include <string>
#include <vector>

namespace dorv::platform {

struct SecondLaunch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

enum class InstanceRole { first, handed_over };

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // For the first copy, starts listening and returns first: each later launch
  // then reaches on_second on the main thread. For a later copy, delivers the
  // launch (or gives up after about a second) and returns handed_over.
  virtual InstanceRole claim(const std::string& identifier, const SecondLaunch& self,
                             std::function<void(SecondLaunch)> on_second) = 0;
};

}  // namespace dorv::platform
