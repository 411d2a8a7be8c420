#pragma once
// The registry of files known to the window. Pages name a file by its slot,
// the index of its path here; entries are only ever appended, so a slot
// keeps naming the same path for the whole run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"

namespace dorv::pdffile {

// The registered paths, and for each path equality key the first slot that
// holds a path of that key: finding an equal path is one look-up.
struct Slots {
  Slots() = default;
  explicit Slots(std::vector<std::filesystem::path> launch_files);
  // Appends a path as a new slot; its key keeps naming the first slot of
  // its kind.
  std::uint64_t append(std::filesystem::path p);

  std::vector<std::filesystem::path> paths;
  std::unordered_map<std::string, std::uint64_t> first;
};

// Managed state; created once at start-up with the launch files in order.
struct Opened {
  Opened() = default;
  explicit Opened(std::vector<std::filesystem::path> launch_files) : slots(Slots(std::move(launch_files))) {}
  Guarded<Slots> slots;
};

// For each path, the slot of the first equal path already registered, or a
// new slot at the end; one answer per input path, in order. Takes the lock
// once for the whole list. A broken lock registers nothing and answers [].
std::vector<std::uint64_t> register_opened(Opened& opened, const std::vector<std::filesystem::path>& paths);

// A copy of the path in slot n (slot 0 when absent); "busy" when the lock is
// broken, "no file" past the end.
Result<std::filesystem::path> opened_file(Opened& opened, std::optional<std::uint64_t> n);

// The number of slots; nothing when the lock is broken.
std::optional<std::uint64_t> opened_count(Opened& opened);

// Appends a path as a new slot without looking for an equal one; "busy"
// when the lock is broken.
Result<std::uint64_t> append_opened(Opened& opened, const std::filesystem::path& path);

}  // namespace dorv::pdffile
