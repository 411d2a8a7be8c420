#pragma once
// The build-time configuration files, as the build embedded them (with the
// deployment values filled in).
#include <cstddef>
#include <string_view>

namespace dorv::config {

extern const std::string_view app_json;          // app.json
extern const std::string_view package_json;      // package.json
extern const std::string_view deployment_json;   // deployment.json
extern const std::string_view permissions_json;  // permissions/dorv.json
extern const std::string_view capability_json;   // capabilities/main.json
extern const std::string_view index_html;        // dist/index.html

// The window icon (icons-model/128x128@2x.png).
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;

// The AI pack manifest (ai-pack.json, or the file the build was configured
// with): the pack's files, their addresses and their SHA-256 digests.
extern const std::string_view AI_PACK_MANIFEST;

// Test builds only: a PEM certificate trusted for the site host. Empty in a
// release build, which trusts nothing beyond the system's store.
extern const std::string_view test_cert_pem;

}  // namespace dorv::config
