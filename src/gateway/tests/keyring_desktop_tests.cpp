// The store key in a real Secret Service: gnome-keyring on the test's
// private session bus, with its own home folder.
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
// Whether the Secret Service's name has an owner on the session bus (asking
// does not start one).
bool secrets_on_bus() {
  return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                     "grep -q 'boolean true'") == 0;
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
  if (std::system(cmd.c_str()) != 0) return false;
  for (int i = 0; i < 200 && !secrets_on_bus(); ++i) ::usleep(50'000);
  return true;
}
}  // namespace

TEST(SecretServiceKey, KeyIsKeptInTheKeyringAndFoundByTheNextProcess) {
  gateway::testing::TempDir dir("wendral-keyring");
  const fs::path& home = dir.path;
  if (!start_keyring(home)) GTEST_SKIP() << "no session bus or no gnome-keyring-daemon";
  ASSERT_TRUE(secrets_on_bus()) << "the keyring daemon never took the Secret Service's name";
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
