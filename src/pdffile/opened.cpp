#include "pdffile/opened.h"

#include "pdffile/paths.h"

namespace dorv::pdffile {

std::vector<std::uint64_t> register_opened(Opened& opened, const std::vector<std::filesystem::path>& paths) {
  auto lock = opened.paths.lock();
  if (!lock) return {};
  auto& slots = **lock;
  std::vector<std::uint64_t> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    std::uint64_t found = slots.size();
    for (std::uint64_t i = 0; i < slots.size(); ++i) {
      if (paths_equal(slots[i], p)) {
        found = i;
        break;
      }
    }
    if (found == slots.size()) slots.push_back(p);
    out.push_back(found);
  }
  return out;
}

Result<std::filesystem::path> opened_file(Opened& opened, std::optional<std::uint64_t> n) {
  auto lock = opened.paths.lock();
  if (!lock) return fail(ErrorCode::busy, "busy");
  std::uint64_t i = n.value_or(0);
  if (i >= (*lock)->size()) return fail("no file");
  return (**lock)[i];
}

std::optional<std::uint64_t> opened_count(Opened& opened) {
  auto lock = opened.paths.lock();
  if (!lock) return std::nullopt;
  return (*lock)->size();
}

Result<std::uint64_t> append_opened(Opened& opened, const std::filesystem::path& path) {
  auto lock = opened.paths.lock();
  if (!lock) return fail(ErrorCode::busy, "busy");
  (*lock)->push_back(path);
  return (*lock)->size() - 1;
}

}  // namespace dorv::pdffile
