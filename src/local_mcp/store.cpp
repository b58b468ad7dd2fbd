// The sealed server store: load, ordered saves, setting an unreadable file
// aside.
#include "local_mcp/store.hpp"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "local_mcp/json_read.hpp"

namespace wendral::local_mcp {

namespace fs = std::filesystem;
using gateway::StoreResult;
using gateway::TokenStoreError;

namespace {
constexpr std::string_view kStoreTarget = "wendral::local_mcp::store";
constexpr std::string_view kModuleTarget = "wendral::local_mcp";

// Holds a reference, so it must be declared after the string it wipes: locals are destroyed in
// reverse order, and the buffer is then cleared while it still exists, on early returns too.
struct Wipe {
  std::string& s;
  ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

// Makes the folder (and missing ancestors) and keeps it private to the user.
StoreResult<Unit> private_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    // Only the last folder is made with mode 0700; missing ancestors get the default mode.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return gateway::token_store_other_error(ec);
    // EEXIST is no failure: someone else may have made the folder since the check above. The stat
    // below then decides whether it really is a folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return TokenStoreError::other(std::error_code(errno, std::generic_category()).message());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return TokenStoreError::other(std::error_code(errno, std::generic_category()).message());
  if (!S_ISDIR(st.st_mode)) return TokenStoreError::other(std::error_code(ENOTDIR, std::generic_category()).message());
  // Drops the group and other bits, so 0755 becomes 0700. This is done only when the user owns the
  // folder; one owned by somebody else keeps its mode.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), st.st_mode & 0700);
  return Unit{};
}
}  // namespace

std::string store_plaintext(const std::vector<ServerRecord>& list) {
  std::string json = json::dump(records_to_json(list));
  std::string p;
  // Reserving the full length up front keeps the appends from reallocating, which would leave a
  // stray copy of the plaintext in freed memory. The returned string is the caller's to wipe.
  p.reserve(kStoreMarker.size() + 1 + json.size());
  p += kStoreMarker;
  p += '\n';
  p += json;
  OPENSSL_cleanse(json.data(), json.size());
  return p;
}

std::optional<std::vector<ServerRecord>> parse_store_plaintext(std::string_view p, std::string* error) {
  // The size test comes first because the last test reads the byte just after the marker. The
  // marker has 20 characters, so a text of exactly 20 is refused before index 20 is touched.
  if (p.size() <= kStoreMarker.size() || p.substr(0, kStoreMarker.size()) != kStoreMarker ||
      p[kStoreMarker.size()] != '\n') {
    if (error) *error = "no marker line";
    return std::nullopt;
  }
  auto j = read_json(p.substr(kStoreMarker.size() + 1), {kStoreMaxDepth, true, nullptr}, error);
  if (!j) return std::nullopt;
  return records_from_json(*j, error);
}

ServerStore::ServerStore(StoreConfig config) : config_(std::move(config)) {
  if (!config_.keys) config_.keys = gateway::default_store_keys();
}

StoreResult<fs::path> ServerStore::path() const {
  return gateway::store_file_path(config_.data_dir, kStoreFileName);
}

StoreResult<std::vector<ServerRecord>> ServerStore::load() {
  std::lock_guard lock(mu_);
  // Until a load has read the file, a save must not replace it unread.
  set_aside_pending_ = true;
  auto p = path();
  if (!p) return p.error();
  auto keys = config_.keys->keys();
  if (!keys) return keys.error();
  auto data = gateway::read_store_file(p.value());
  if (!data) {
    log::warn(kStoreTarget, "local-mcp store unreadable ({}); starting empty", data.error().message);
    return std::vector<ServerRecord>{};
  }
  // No error and no data: there is nothing to keep, so the next save may write without setting a
  // file aside.
  if (!data.value()) {
    set_aside_pending_ = false;
    return std::vector<ServerRecord>{};
  }
  std::optional<Bytes> plain;
  // Tries the read keys in order until one opens the file. Saving seals with derive_store_key,
  // whichever key opened it here.
  for (const auto& k : keys->read_keys) {
    plain = gateway::open_sealed(*data.value(), k);
    if (plain) break;
  }
  if (plain) {
    std::string text(plain->begin(), plain->end());
    OPENSSL_cleanse(plain->data(), plain->size());
    Wipe wipe{text};
    std::string why;
    if (auto list = parse_store_plaintext(text, &why)) {
      set_aside_pending_ = false;
      return std::move(*list);
    }
    log::debug(kStoreTarget, "local-mcp store: {}", why);
  }
  log::warn(kStoreTarget, "local-mcp store did not decrypt/decode; starting empty");
  return std::vector<ServerRecord>{};
}

StoreResult<Unit> ServerStore::set_aside(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is itself moved
  // away.
  if (!fs::exists(fs::symlink_status(file, ec))) return Unit{};
  std::string base = file.string() + ".unreadable-" + now_rfc3339();
  fs::path aside = base;
  // rename would replace an existing target, so a taken name gets "-2", then "-3", until one is
  // free.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) aside = base + "-" + std::to_string(n);
  fs::rename(file, aside, ec);
  if (ec) return TokenStoreError::other("keep the unreadable store aside: " + ec.message());
  log::warn(kModuleTarget, "local-mcp: the stored server list could not be read; kept it as {} and saving a new one",
            aside.filename().string());
  return Unit{};
}

StoreResult<Unit> ServerStore::write(const std::vector<ServerRecord>& snapshot) {
  auto p = path();
  if (!p) return p.error();
  auto key = config_.keys->derive_store_key();
  if (!key) return key.error();
  if (p.value().has_parent_path())
    if (auto f = private_folder(p.value().parent_path()); !f) return f.error();
  std::string plain = store_plaintext(snapshot);
  Wipe wipe{plain};
  auto sealed = gateway::seal_bytes({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key.value());
  if (!sealed) return sealed.error();
  // Comes after sealing, so a key or sealing failure leaves the unreadable file where it was. The
  // flag is cleared only once the rename worked; otherwise the next save tries again.
  if (set_aside_pending_) {
    if (auto a = set_aside(p.value()); !a) return a.error();
    set_aside_pending_ = false;
  }
  auto w = gateway::write_sealed_file(p.value(), sealed.value());
  if (!w) return w.error();
  return Unit{};
}

ServerStore::SaveOutcome ServerStore::save(std::uint64_t seq, const std::vector<ServerRecord>& snapshot,
                                           const std::function<void(const Json&)>& changed) {
  std::lock_guard lock(mu_);
  // After 5 was handled, 4 ends here without calling `changed`.
  if (handled_any_ && seq < last_seq_) return SaveOutcome::superseded;
  handled_any_ = true;
  // Recorded before the write, so an older snapshot stays superseded even when this write fails.
  last_seq_ = seq;
  auto w = write(snapshot);
  if (!w) log::warn(kModuleTarget, "local-mcp store save failed: {}", w.error().display());
  // Runs after a failed write too, since the list in memory has changed either way. mu_ is still
  // held, so `changed` must not call load or save on this store: the mutex is not recursive.
  if (changed) changed(server_views_of(snapshot));
  return w ? SaveOutcome::written : SaveOutcome::failed;
}

}  // namespace wendral::local_mcp
