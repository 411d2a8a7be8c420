/*
 * Maps a configured product name to one row of the product table, and builds the main window's
 * start address and page-global script from that row. product_for scans the rows in table order,
 * so the first row listing the name wins. Any unmatched or absent name falls back to the last row.
 */
#include "main/products.h"

#include <array>

namespace dorv {

namespace {
// The last row lists no names, so a name lookup never matches it; it is reached only as the
// fallback, which gives "/start" and the desktop global.
const std::array<Product, 9> kProducts{{
    {{"DORV PDF"}, "/pdf", "DORV PDF", "window.__DORV_PDF__"},
    {{"DORV Form", "DORV Forma"}, "/forma", "DORV Form", "window.__DORV_FORMA__"},
    {{"DORV Review"}, "/review", "DORV Review", "window.__DORV_REVIEW__"},
    {{"DORV Material & Supplier"}, "/material", "DORV Material & Supplier", "window.__DORV_MATERIAL__"},
    {{"DORV 4D Studio"}, "/apps/4d", "DORV 4D Studio", "window.__DORV_4D__"},
    {{"DORV 5D Cost"}, "/cost", "DORV 5D Cost", "window.__DORV_5D__"},
    {{"DORV Draw"}, "/apps/draw", "DORV Draw", "window.__DORV_DRAW__"},
    {{"DORV Model"}, "/apps/model", "DORV Model", "window.__DORV_MODEL__"},
    {{}, "/start", "DORV \u00B7 Vantrel", "window.__DORV_DESKTOP__"},
}};
}  // namespace

const Product& product_for(const std::optional<std::string>& product_name) {
  if (product_name)
    for (const auto& p : kProducts)
      for (auto n : p.names)
        if (n == *product_name) return p;
  return kProducts.back();
}

std::string page_global_script(const Product& p, std::string_view version) {
  return std::string(p.page_global) + " = '" + std::string(version) + "';";
}

std::string start_url(std::string_view site_host, const Product& p) {
  return "https://" + std::string(site_host) + std::string(p.start_path);
}

}  // namespace dorv
