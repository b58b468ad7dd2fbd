// The key of every sealed file of this installation. Where the desktop's
// Secret Service answers, a random 32-byte key kept in the keyring is used;
// otherwise, and to read files sealed before, a key derived from the machine
// id with HKDF-SHA-256. Files opened with the derived key are sealed with the
// keyring key on their next write (the caller writes with write_key()).
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/sealed_file.hpp"

namespace wendral::gateway {

// Where a keyring-held key lives. lookup answers the stored text, or nothing
// when there is none yet; both fail (false / error set) when no keyring
// answers.
class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;
  virtual bool lookup(std::optional<std::string>* value, std::string* error) = 0;
  virtual bool store(const std::string& value, std::string* error) = 0;
};

// The desktop Secret Service through libsecret.
std::shared_ptr<KeyringBackend> secret_service_keyring();

struct StoreKeySources {
  std::vector<std::filesystem::path> machine_id_files{"/var/lib/dbus/machine-id", "/etc/machine-id"};
  std::shared_ptr<KeyringBackend> keyring;  // null: no keyring is tried
};

struct StoreKeys {
  StoreKey write_key;               // seal with this
  std::vector<StoreKey> read_keys;  // try these in order when opening
};

// HKDF-SHA-256 of the machine id under the two fixed labels.
StoreKey derive_machine_key(std::string_view machine_id);

// Caches what succeeded: the keyring is asked once per provider (so a
// missing service costs one round trip), the derived key once it was
// derived; a failed derivation is retried by the next caller.
class StoreKeyProvider {
 public:
  explicit StoreKeyProvider(StoreKeySources sources) : sources_(std::move(sources)) {}
  StoreResult<StoreKeys> keys();
  StoreResult<StoreKey> derive_store_key();  // the write key
  // Whether the last keys() used the keyring.
  bool keyring_in_use();

 private:
  StoreResult<StoreKey> machine_key();
  StoreKeySources sources_;
  std::mutex mu_;
  bool keyring_asked_ = false;
  std::optional<StoreKey> keyring_key_;
  std::optional<StoreKey> machine_key_;
};

// The process-wide provider (Secret Service, then the machine id).
std::shared_ptr<StoreKeyProvider> default_store_keys();

// Thread body started once at set-up: derives the key early so the first
// restore finds it cached; logs a warning when that fails.
void prewarm_store_key();

}  // namespace wendral::gateway
