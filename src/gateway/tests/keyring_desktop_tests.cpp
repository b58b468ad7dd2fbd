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
// Starts gnome-keyring-daemon with an unlocked login keyring; false when the
// daemon is not installed or no session bus is there.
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
