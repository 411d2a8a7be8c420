/*
 * Asks each of an item's addresses in turn with HEAD until one answers 2xx with a usable non-zero
 * Content-Length, then returns that size with the answering address moved first.
 */
#include "aiget/size_probe.h"

#include "base/call.h"

namespace dorv::aiget {

Result<Probed> probe_size(platform::HttpClient& client, const PackItem& item) {
  std::string error = "no address";
  for (std::size_t a = 0; a < item.urls.size(); ++a) {
    auto head = client.head(item.urls[a]);
    if (!head) {
      error = head.error().text;
      continue;
    }
    if (head->status < 200 || head->status > 299) {
      error = "not found (" + std::to_string(head->status) + ")";
      continue;
    }
    // Only tabs and printable ASCII; decimal digits with at most one "+".
    Headers h;
    if (const std::string* v = head->find("Content-Length")) h.add("Content-Length", *v);
    auto size = header_number(header_text(h, "Content-Length"));
    if (!size || *size == 0) {
      error = "no size";
      continue;
    }
    Probed p{*size, {item.urls[a]}};
    // Copies of the answering address are dropped, so urls {A, B, A} answered by A give the order
    // {A, B}.
    for (const auto& u : item.urls)
      if (u != item.urls[a]) p.order.push_back(u);
    return p;
  }
  return fail(error);
}

}  // namespace dorv::aiget
