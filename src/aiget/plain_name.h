#pragma once
// Names of files directly in the AI folder, as a manifest gives them: only
// a plain name stays in that folder.
#include <string>
#include <string_view>

namespace dorv::aiget {

// One plain path component: not empty, not "." or "..", no separator of any
// system ("/", "\"), no drive (":"), no NUL.
bool plain_file_name(std::string_view name);

// "invalid file name " and the name as a JSON string.
std::string invalid_file_name_text(std::string_view name);

}  // namespace dorv::aiget
