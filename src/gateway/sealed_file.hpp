// Sealed files: secrets at rest as one AES-256-GCM message (12-byte nonce,
// ciphertext, 16-byte tag; no header, no associated data). Each user puts its
// own marker line at the start of its plaintext and checks it after opening.
// Used by the session store and the local MCP server list.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "gateway/error.hpp"
#include "core/ipc.hpp"

namespace wendral::gateway {

struct TokenStoreError {
  enum class Kind { unavailable, other };
  Kind kind = Kind::other;
  std::string message;

  static TokenStoreError unavailable(std::string m) { return {Kind::unavailable, std::move(m)}; }
  static TokenStoreError other(std::string m) { return {Kind::other, std::move(m)}; }
  Json to_json() const;
  std::string display() const;
  bool operator==(const TokenStoreError&) const = default;
};

inline Json token_store_error_to_json(const TokenStoreError& e) { return e.to_json(); }
TokenStoreError token_store_other_error(const std::error_code& ec);

template <class T>
using StoreResult = Result<T, TokenStoreError>;

// Fills `out` from the operating system's random source (getrandom);
// false with the error text in `error` when it fails.
bool os_random_bytes(std::uint8_t* out, std::size_t n, std::string* error);

using StoreKey = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kSealOverhead = 28;

StoreResult<Bytes> seal_bytes(std::span<const std::uint8_t> plaintext, const StoreKey& key);
// Nothing for anything that is not a message sealed under `key`.
std::optional<Bytes> open_sealed(std::span<const std::uint8_t> sealed, const StoreKey& key);

// Atomic replace of `target`: a fresh "<name>.tmp" created exclusively with
// mode 0600 (a left-over one is removed first, so it never lends its
// permission bits), written, fsynced, renamed over the target, and the folder
// fsynced so the rename survives a crash. Writes of the same target in this
// process are serialised.
StoreResult<Unit> write_sealed_file(const std::filesystem::path& target, std::span<const std::uint8_t> sealed);

// Reads a whole file: nothing when it does not exist.
StoreResult<std::optional<Bytes>> read_store_file(const std::filesystem::path& path);

// "<data dir>/<file name>"; `data_dir` empty means the folder could not be
// determined ("unknown path").
StoreResult<std::filesystem::path> store_file_path(const std::filesystem::path& data_dir, std::string_view file_name);
inline StoreResult<std::filesystem::path> session_file_path(const std::filesystem::path& data_dir) {
  return store_file_path(data_dir, "session.bin");
}
inline StoreResult<std::filesystem::path> local_mcp_store_path(const std::filesystem::path& data_dir) {
  return store_file_path(data_dir, "local-mcp.bin");
}

}  // namespace wendral::gateway
