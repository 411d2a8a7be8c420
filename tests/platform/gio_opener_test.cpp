/*
 * Tests GioOpener against a file manager served over a private test D-Bus session bus, and checks
 * the URI schemes it reports as file-like. FileManager runs its own GMainContext and loop on a
 * separate thread, registers ShowItems, requests the file manager's well-known name, and parks
 * each incoming invocation until answer_all is called. The reveal test pumps the default main
 * context until the call arrives, compares the recorded URIs, then answers so the opener's
 * outstanding call completes.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace dorv::platform {
namespace {

namespace stdfs = std::filesystem;

// Introspection data for the one method served: ShowItems takes an array of strings (the URIs) and
// one further string. serve parses it, and interfaces[0] is this interface.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A file manager on a private session bus, on a thread of its own. It keeps
// every ShowItems call unanswered until told to answer.
class FileManager {
 public:
  // Blocks until serve has connected, registered the object and requested the name, so a test
  // calling reveal right after construction finds the name already owned; ctx_ and loop_ are also
  // set before ready_, which the destructor and answer_all rely on.
  explicit FileManager(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return ready_; });
  }
  // Quitting is posted into the server thread's own context so it runs on that thread; join then
  // waits for serve to release the node, bus, loop and context.
  ~FileManager() {
    g_main_context_invoke(
        ctx_,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // Returns a copy taken under m_, because the method handler appends to shown_ on the server
  // thread.
  std::vector<std::string> shown() {
    std::lock_guard lk(m_);
    return shown_;
  }
  // Replies are sent from a callback run in ctx_, the same context whose handler fills pending_,
  // so pending_ is touched only on the server thread; answer_all returns before the replies go
  // out. A nullptr value sends the empty reply the method's signature calls for, and each return
  // consumes its invocation, hence the clear.
  void answer_all() {
    g_main_context_invoke(
        ctx_,
        [](gpointer p) {
          auto* self = static_cast<FileManager*>(p);
          for (auto* inv : self->pending_) g_dbus_method_invocation_return_value(inv, nullptr);
          self->pending_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Pushing ctx_ as thread default before connecting makes the connection dispatch method calls
  // into ctx_, so the handler runs on this thread once g_main_loop_run turns; teardown follows
  // only after the destructor quits the loop.
  void serve() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    // G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION makes the sync call register with the bus
    // daemon, so the connection has a unique name before RequestName.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    // Static so the vtable outlives the registration; the captureless lambda converts to the
    // method-call function pointer, and the property handlers stay null because the interface has
    // none.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer p) {
          auto* self = static_cast<FileManager*>(p);
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          // ^a&s gives a newly allocated array whose entries point into params, so only the array
          // is freed, not each string; &s likewise borrows the second string.
          g_variant_get(params, "(^a&s&s)", &uris, &startup);
          std::lock_guard lk(self->m_);
          for (auto** u = uris; u && *u; ++u) self->shown_.emplace_back(*u);
          g_free(uris);
          // The invocation is kept unanswered, holding the caller's method call open until
          // answer_all.
          self->pending_.push_back(inv);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    // Blocks until the bus daemon replies, so the name is owned once ready_ is set below.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lk(m_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
  std::vector<GDBusMethodInvocation*> pending_;
};

// The file manager may take its time to answer: reveal answers at once and
// asks it from the main loop, which keeps running meanwhile.
TEST(GioOpener, RevealAsksTheFileManagerWithoutWaitingForIt) {
  // g_test_dbus_up starts a private bus daemon and points the session bus address at it, so the
  // opener's session connection reaches the bus FileManager joins.
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);
  {
    FileManager fm(g_test_dbus_get_bus_address(dbus));
    test::TempDir dir{"dorv-reveal-"};
    std::ofstream(dir / "plan.pdf") << "%PDF";

    GioOpener opener;
    // reveal returns true before the default context has iterated even once, showing it does not
    // wait for the file manager's reply.
    ASSERT_TRUE(opener.reveal(dir / "plan.pdf"));
    // Nothing went out while the page's call was being answered.
    EXPECT_TRUE(fm.shown().empty());
    // Up to 5000 iterations 1 ms apart, about five seconds, let the opener's queued call go out.
    for (int i = 0; i < 5000 && fm.shown().empty(); ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    char* uri = g_filename_to_uri((dir / "plan.pdf").c_str(), nullptr, nullptr);
    EXPECT_EQ(fm.shown(), std::vector<std::string>{uri});
    g_free(uri);
    fm.answer_all();
    // A few iterations let the opener take in the replies just sent before the next check.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    // A path that does not exist is refused.
    EXPECT_FALSE(opener.reveal(dir / "missing.pdf"));
  }
  g_test_dbus_down(dbus);
  g_object_unref(dbus);
}

// GVfs's usual schemes count whether or not GVfs runs here, and whatever
// the file system layer in use reads counts too.
TEST(GioOpener, FileSchemesHoldGvfsAndTheLiveFileSystemLayer) {
  // Every scheme the default GVfs reports must appear, as must file, while an unrelated scheme
  // like mailto must not.
  GioOpener opener;
  auto schemes = opener.file_schemes();
  auto has = [&](std::string_view s) { return std::find(schemes.begin(), schemes.end(), s) != schemes.end(); };
  for (const char* s : {"admin", "trash", "recent", "archive", "mtp", "computer", "network", "burn", "sftp"})
    EXPECT_TRUE(has(s)) << s;
  for (const gchar* const* s = g_vfs_get_supported_uri_schemes(g_vfs_get_default()); s && *s; ++s)
    EXPECT_TRUE(has(*s)) << *s;
  EXPECT_TRUE(has("file"));
  EXPECT_FALSE(has("mailto"));
}

}  // namespace
}  // namespace dorv::platform
