/*
 * Slots keeps paths in a vector indexed by slot, and a map from each equality key to the first
 * slot with that key. Every function here takes the Guarded lock and gives up when it is broken.
 * register_opened reuses slots through the map, while append and append_opened always add a new
 * slot.
 */
#include "pdffile/opened.h"

#include "pdffile/paths.h"

namespace dorv::pdffile {

Slots::Slots(std::vector<std::filesystem::path> launch_files) {
  paths.reserve(launch_files.size());
  for (auto& p : launch_files) append(std::move(p));
}

std::uint64_t Slots::append(std::filesystem::path p) {
  const std::uint64_t slot = paths.size();
  // try_emplace leaves an existing key alone, so a repeated path gets its own slot while look-ups
  // still find the first one.
  first.try_emplace(path_key(p), slot);
  paths.push_back(std::move(p));
  return slot;
}

std::vector<std::uint64_t> register_opened(Opened& opened, const std::vector<std::filesystem::path>& paths) {
  auto lock = opened.slots.lock();
  if (!lock) return {};
  Slots& slots = **lock;
  std::vector<std::uint64_t> out;
  out.reserve(paths.size());
  slots.first.reserve(slots.first.size() + paths.size());
  for (const auto& p : paths) {
    // Example: slots [a, b] and paths [b, c, c] answer [1, 2, 2] and leave the slots as [a, b, c].
    auto [at, fresh] = slots.first.try_emplace(path_key(p), slots.paths.size());
    if (fresh) slots.paths.push_back(p);
    out.push_back(at->second);
  }
  return out;
}

Result<std::filesystem::path> opened_file(Opened& opened, std::optional<std::uint64_t> n) {
  auto lock = opened.slots.lock();
  if (!lock) return fail(ErrorCode::busy, "busy");
  std::uint64_t i = n.value_or(0);
  if (i >= (*lock)->paths.size()) return fail("no file");
  return (*lock)->paths[i];
}

std::optional<std::uint64_t> opened_count(Opened& opened) {
  auto lock = opened.slots.lock();
  if (!lock) return std::nullopt;
  return (*lock)->paths.size();
}

Result<std::uint64_t> append_opened(Opened& opened, const std::filesystem::path& path) {
  auto lock = opened.slots.lock();
  if (!lock) return fail(ErrorCode::busy, "busy");
  return (*lock)->append(path);
}

}  // namespace dorv::pdffile
