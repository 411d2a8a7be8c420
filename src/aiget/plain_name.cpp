#include "aiget/plain_name.h"

#include <nlohmann/json.hpp>

namespace dorv::aiget {

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string invalid_file_name_text(std::string_view name) {
  // Bytes that are not UTF-8 are shown replaced, never thrown over.
  return "invalid file name " +
         nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dorv::aiget
