// The store key's home in the desktop Secret Service (libsecret).
#include <libsecret/secret.h>

#include "gateway/store_key.hpp"

namespace wendral::gateway {

namespace {
// Stores and finds one secret in the desktop keyring through libsecret's blocking calls. Lookup
// and store must use the same schema and "purpose" value, or a stored key would not be found
// again.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.wendral.desktop.StoreKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

class SecretServiceKeyring final : public KeyringBackend {
 public:
  // Keeps a missing key apart from a keyring failure: no entry answers true with an empty `value`,
  // an error answers false with its text.
  bool lookup(std::optional<std::string>* value, std::string* error) override {
    GError* err = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, &err, "purpose", "sealed-file-key", nullptr);
    if (err) {
      *error = err->message;
      g_error_free(err);
      return false;
    }
    if (text) {
      *value = std::string(text);
      // libsecret owns this buffer's allocation, so it is copied first and then released with the
      // library's own function.
      secret_password_free(text);
    } else {
      value->reset();
    }
    return true;
  }
  bool store(const std::string& value, std::string* error) override {
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "wendral sealed-file key",
                                             value.c_str(), nullptr, &err, "purpose", "sealed-file-key", nullptr);
    if (err) {
      *error = err->message;
      g_error_free(err);
      return false;
    }
    // Covers a refusal that comes without a GError, so a false answer still carries a reason.
    if (!ok) *error = "the keyring did not store the key";
    return ok;
  }
};
}  // namespace

std::shared_ptr<KeyringBackend> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace wendral::gateway
