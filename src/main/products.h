#pragma once
// The product family: which start page, window title and page global each
// configured product name selects.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

struct Product {
  std::vector<std::string_view> names;
  std::string_view start_path;
  std::string_view title;
  std::string_view page_global;
};

// The row whose name equals the product name byte for byte; the default row
// for any other name or none.
const Product& product_for(const std::optional<std::string>& product_name);

// "<global> = '<version>';", the version inserted as it stands.
std::string page_global_script(const Product& p, std::string_view version);

// https://<site host><start path>
std::string start_url(std::string_view site_host, const Product& p);

}  // namespace dorv
