/*
 * Finds the file this code was loaded from by looking up its own function's address, reads it
 * whole, and returns its SHA-256 as hexadecimal text.
 */
#include "platform/linux/webext/own_digest.h"

#include <dlfcn.h>
#include <glib.h>

namespace dorv::platform::bridge {

std::string own_digest() {
  Dl_info info{};
  // Any failure here or in reading the file yields an empty string rather than an error.
  if (::dladdr(reinterpret_cast<void*>(&own_digest), &info) == 0 || !info.dli_fname) return {};
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(info.dli_fname, &bytes, &size, nullptr)) return {};
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes), size);
  std::string out = digest ? digest : "";
  g_free(digest);
  g_free(bytes);
  return out;
}

}  // namespace dorv::platform::bridge
