// The store key in a real Secret Service: gnome-keyring on the test's
// private session bus, with its own home folder.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gateway/store_key.hpp"
#include "gateway/tests/temp_dir.hpp"

extern char** environ;

using namespace wendral;
using namespace wendral::gateway;
namespace fs = std::filesystem;

namespace {
// Waits until the Secret Service's name has an owner on the session bus
// (watching the name starts no daemon), at most `limit_ms`.
bool wait_for_secrets(int limit_ms) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  struct Wait {
    bool owned = false;
    bool expired = false;
  } wait;
  guint watch = g_bus_watch_name_on_connection(
      bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer w) { static_cast<Wait*>(w)->owned = true; }, nullptr,
      &wait, nullptr);
  GSource* limit = g_timeout_source_new(limit_ms);
  g_source_set_callback(
      limit, +[](gpointer w) -> gboolean { static_cast<Wait*>(w)->expired = true; return G_SOURCE_REMOVE; }, &wait,
      nullptr);
  g_source_attach(limit, ctx);
  while (!wait.owned && !wait.expired) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  g_bus_unwatch_name(watch);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  g_object_unref(bus);
  return wait.owned;
}

// Starts gnome-keyring-daemon with an unlocked login keyring and waits until
// it owns the Secret Service's name: a lookup made before that has the bus
// start another daemon, in the real home, with no login keyring (and that one
// keeps the name for the rest of the session). False when the daemon is not
// installed or no session bus is there.
bool start_keyring(const fs::path& home) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return false;
  std::string cmd = "HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "share").string() +
                    "' sh -c 'printf pw | /usr/bin/gnome-keyring-daemon --unlock --components=secrets' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
}  // namespace

TEST(SecretServiceKey, KeyIsKeptInTheKeyringAndFoundByTheNextProcess) {
  gateway::testing::TempDir dir("wendral-keyring");
  const fs::path& home = dir.path;
  if (!start_keyring(home)) GTEST_SKIP() << "no session bus or no gnome-keyring-daemon";
  ASSERT_TRUE(wait_for_secrets(10'000)) << "the keyring daemon never took the Secret Service's name";
  fs::path id = home / "machine-id";
  std::ofstream(id) << "m-1\n";

  StoreKeySources src;
  src.machine_id_files = {id};
  src.keyring = secret_service_keyring();
  StoreKeyProvider first(src);
  auto k1 = first.derive_store_key();
  ASSERT_TRUE(k1) << k1.error().message;
  EXPECT_TRUE(first.keyring_in_use());
  EXPECT_NE(k1.value(), derive_machine_key("m-1"));

  std::optional<std::string> stored;
  std::string error;
  ASSERT_TRUE(src.keyring->lookup(&stored, &error)) << error;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44u) << "32 bytes in Base64";

  StoreKeyProvider second(src);
  EXPECT_EQ(second.derive_store_key().value(), k1.value());
}
