// The key of every sealed file: a keyring key where the Secret Service answers, else one derived from the machine id.
#include "gateway/store_key.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fstream>
#include <sstream>

#include "gateway/encoding.hpp"
#include "core/log.hpp"

namespace wendral::gateway {

namespace {
// Build constants: changing either makes every file sealed with the derived
// key unreadable.
constexpr std::string_view kLabelA = "wendral-desktop.token-store.salt.v01";
constexpr std::string_view kLabelB = "wendral token-store aes key v1";
// The lengths are pinned so that an edit which adds or drops a character in a label stops the
// build. One that keeps the length still compiles, so these checks don't replace care.
static_assert(kLabelA.size() == 36);
static_assert(kLabelB.size() == 30);

// Reads one candidate file, whole, and trims it, so "abc\n" and "abc" give the same id and so the
// same key. A blank file counts as read and leaves an empty id, which the caller has to refuse.
bool read_machine_id(const std::filesystem::path& p, std::string* out, std::string* error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    *error = std::error_code(errno ? errno : ENOENT, std::generic_category()).message();
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    *error = "read failed";
    return false;
  }
  std::string text = ss.str();
  if (!is_utf8(text)) {
    *error = "stream did not contain valid UTF-8";
    return false;
  }
  *out = std::string(trim_unicode(text));
  return true;
}
}  // namespace

StoreKey derive_machine_key(std::string_view machine_id) {
  StoreKey key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // Four inputs and the end marker, without which OpenSSL would read past the array.
  OSSL_PARAM params[5];
  char digest[] = "SHA256";
  // Length 0 lets OpenSSL measure the string itself; the other three pass their sizes because they
  // are raw octets.
  params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kLabelA.data()), kLabelA.size());
  params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(machine_id.data()),
                                                machine_id.size());
  params[3] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kLabelB.data()), kLabelB.size());
  params[4] = OSSL_PARAM_construct_end();
  // A failed fetch or context leaves ctx null and ends up here as a failure. Both free calls
  // accept null, and they run before the throw so that neither object leaks.
  bool ok = ctx && EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) throw std::runtime_error("HKDF-SHA-256 is not available");
  return key;
}

// Runs with mu_ already held by keys(). It must not lock by itself, since std::mutex is not
// recursive.
StoreResult<StoreKey> StoreKeyProvider::machine_key() {
  if (machine_key_) return *machine_key_;
  std::string id, error = "no machine-id file configured";
  bool found = false;
  // The first file that can be read decides the key, so the order of the list matters. If none can
  // be read, the error is that of the last one tried.
  for (const auto& p : sources_.machine_id_files) {
    if (read_machine_id(p, &id, &error)) {
      found = true;
      break;
    }
  }
  if (!found) return TokenStoreError::unavailable(error);
  // An empty id would make the key a constant of the program.
  if (id.empty()) return TokenStoreError::unavailable("the machine id is empty");
  machine_key_ = derive_machine_key(id);
  OPENSSL_cleanse(id.data(), id.size());
  return *machine_key_;
}

StoreResult<StoreKeys> StoreKeyProvider::keys() {
  std::lock_guard g(mu_);
  if (!keyring_asked_ && sources_.keyring) {
    // Set before the lookup, so a keyring that failed is not asked again by this provider.
    keyring_asked_ = true;
    std::optional<std::string> stored;
    std::string error;
    if (sources_.keyring->lookup(&stored, &error)) {
      std::string why;
      std::optional<std::vector<std::uint8_t>> raw;
      if (stored) raw = base64_decode(*stored, &why);
      // Text that is missing, not Base64 or not exactly 32 bytes long falls through to the branch
      // that makes a new key.
      if (raw && raw->size() == 32) {
        StoreKey k;
        std::copy(raw->begin(), raw->end(), k.begin());
        keyring_key_ = k;
      } else {
        // No key yet (or an unusable entry): make one and keep it there.
        StoreKey k;
        std::string rand_error;
        // If no random bytes can be had, nothing is logged and keyring_key_ stays empty, so the
        // machine key is used below.
        if (os_random_bytes(k.data(), k.size(), &rand_error)) {
          std::string text = base64_encode(k.data(), k.size());
          // The key is adopted only once the keyring has kept it. Files sealed with a key that was
          // never stored could not be opened after a restart.
          if (sources_.keyring->store(text, &error))
            keyring_key_ = k;
          else
            log::warn("gateway::store_key", "token-store keyring refused the key, using the machine key: {}", error);
          OPENSSL_cleanse(text.data(), text.size());
        }
      }
      if (raw) OPENSSL_cleanse(raw->data(), raw->size());
    } else {
      log::info("gateway::store_key", "token-store: no keyring answered, using the machine key: {}", error);
    }
  }
  StoreKeys out;
  // Derived even when a keyring key exists, because files sealed earlier may need it. In that case
  // a failure only shortens read_keys; without a keyring key it fails the whole call.
  auto mk = machine_key();
  if (keyring_key_) {
    out.write_key = *keyring_key_;
    out.read_keys.push_back(*keyring_key_);
    if (mk) out.read_keys.push_back(mk.value());
    return out;
  }
  if (!mk) return mk.error();
  out.write_key = mk.value();
  out.read_keys.push_back(mk.value());
  return out;
}

StoreResult<StoreKey> StoreKeyProvider::derive_store_key() {
  auto k = keys();
  if (!k) return k.error();
  return k->write_key;
}

bool StoreKeyProvider::keyring_in_use() {
  // Answers false until keys() has run, since only keys() sets keyring_key_.
  std::lock_guard g(mu_);
  return keyring_key_.has_value();
}

std::shared_ptr<StoreKeyProvider> default_store_keys() {
  // A function-local static is built once even when several threads arrive together, so they share
  // one cache and one mutex.
  static auto provider = [] {
    StoreKeySources s;
    s.keyring = secret_service_keyring();
    return std::make_shared<StoreKeyProvider>(std::move(s));
  }();
  return provider;
}

void prewarm_store_key() {
  // The key itself is dropped; what counts is that the provider now has it cached.
  auto k = default_store_keys()->derive_store_key();
  if (!k) log::warn("gateway::token_store", "token-store key prewarm failed (restore will retry): {}", k.error().display());
}

}  // namespace wendral::gateway
