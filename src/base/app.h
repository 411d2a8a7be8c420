#pragma once
// The application handle that commands and callbacks receive: the build-time
// configuration, the platform services, the runtime and the managed state.
#include <any>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace dorv {
namespace platform {
class Platform;
}
class Runtime;

// What the program knows about itself before it runs.
struct Config {
  std::optional<std::string> product_name;
  std::string identifier;
  std::string version;  // semantic-version text
  std::string site_host;
  std::string hosting_host;
  std::string backend_domain;
  nlohmann::json updater;        // endpoints, pubkey, windows.installMode
  std::string ai_pack_manifest;  // the built-in AI pack manifest
};

class App {
 public:
  App(const Config& config, platform::Platform& platform, Runtime& runtime)
      : config_(&config), platform_(&platform), runtime_(&runtime) {}

  const Config& config() const { return *config_; }
  platform::Platform& platform() const { return *platform_; }
  Runtime& runtime() const { return *runtime_; }

  // Managed state: one object per type, registered at start-up, kept for
  // the life of the program.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(state));
  }
  template <class T>
  T& state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) std::abort();  // a state the start-up never registered
    return *static_cast<T*>(it->second.get());
  }
  // The state of that type, or nullptr when none was registered.
  template <class T>
  T* find_state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  const Config* config_;
  platform::Platform* platform_;
  Runtime* runtime_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace dorv
