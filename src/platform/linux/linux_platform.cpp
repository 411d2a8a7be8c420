/*
 * Sets up the Linux platform: display and program name, default window icon, HTTP clients and a
 * check of the web process extension. The constructor gives instance_ a function that runs work
 * through windows_.post. http_client fills in trust from the options. load_web_extension writes
 * the embedded extension to a code folder, then loads it only to confirm WebKit's entry point is
 * there, and unloads it.
 */
#include "platform/linux/linux_platform.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "platform/linux/webext/bridge_messages.h"
#include "platform/linux/webext/embedded_extension.h"
#include "platform/posix/code_folder.h"

namespace dorv::platform {

LinuxPlatform::LinuxPlatform(LinuxOptions o)
    : opener_(std::move(o.opener_log)),
      dialogs_(std::move(o.dialog_script)),
      windows_(std::move(o.web)),
      instance_([this](std::function<void()> fn) { windows_.post(std::move(fn)); }),
      trust_(std::move(o.http)) {}

Result<std::unique_ptr<HttpClient>> LinuxPlatform::http_client(const HttpSettings& settings) {
  HttpSettings s = settings;
  // Only settings with no PEM of their own take both PEM and host from trust_; a caller's own PEM
  // keeps its own host.
  if (s.trusted_pem.empty()) {
    s.trusted_pem = trust_.trusted_pem;
    s.trusted_host = trust_.trusted_host;
  }
  return make_http_client(s);
}

Result<void> LinuxPlatform::init_display(const std::string& program) {
  // Every argument of the program names a file, so GTK is given none of
  // them: "--help", "--display" or "--gtk-module" are files like any other,
  // and the display comes from the environment alone.
  if (!program.empty()) {
    g_autofree gchar* base = g_path_get_basename(program.c_str());
    g_set_prgname(base);
  }
  // gtk_init_check returns false instead of exiting when no display opens, so that case becomes a
  // failed Result.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return {};
}

void LinuxPlatform::set_default_icon(const unsigned char* png, std::size_t size) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  // The pixbuf is used only if both write and close succeed; otherwise the default icon stays as
  // it was.
  if (gdk_pixbuf_loader_write(loader, png, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(p);
  }
}

Result<void> LinuxPlatform::load_web_extension() {
  auto folder = posix::CodeFolder::make(posix::code_folder_places(), bridge::kExtensionFolderPrefix,
                                        bridge::kLibraryName, bridge::embedded_extension());
  if (!folder) return fail("the web process extension could not be written: " + folder.error().text);
  // RTLD_NOW resolves every symbol now, so a missing dependency fails here.
  void* lib = ::dlopen((*folder)->file().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(std::string("the web process extension does not load: ") + ::dlerror());
  bool entry = ::dlsym(lib, "webkit_web_extension_initialize_with_user_data") != nullptr;
  ::dlclose(lib);
  if (!entry) return fail("the web process extension has no entry point");
  return {};
}

}  // namespace dorv::platform
