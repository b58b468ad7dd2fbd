// "local-mcp.bin": the server list sealed with the installation's store key
// (plaintext: the marker line "wendral:local-mcp:v1" and a compact JSON
// array). Loading never fails on the file's contents; saving never fails to
// its caller. Saves are ordered by the sequence number the caller took
// under the list's lock: an older snapshot never replaces a newer one. A
// file that could not be read is set aside under
// "local-mcp.bin.unreadable-<UTC time>" before the first save replaces it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/sealed_file.hpp"
#include "gateway/store_key.hpp"
#include "local_mcp/records.hpp"

namespace wendral::local_mcp {

inline constexpr std::string_view kStoreMarker = "wendral:local-mcp:v1";
inline constexpr std::string_view kStoreFileName = "local-mcp.bin";

// The plaintext of a list, and its strict reading (nothing when it is not a
// marker line followed by a valid record array).
std::string store_plaintext(const std::vector<ServerRecord>& list);
std::optional<std::vector<ServerRecord>> parse_store_plaintext(std::string_view plaintext, std::string* error);

struct StoreConfig {
  std::filesystem::path data_dir;  // empty: the folder is unknown
  std::shared_ptr<gateway::StoreKeyProvider> keys;  // null: the process-wide provider
};

class ServerStore {
 public:
  explicit ServerStore(StoreConfig config);

  // The stored list; a TokenStoreError only when the path or the key cannot
  // be had. Logs what it finds wrong with the file.
  gateway::StoreResult<std::vector<ServerRecord>> load();

  enum class SaveOutcome { written, failed, superseded };
  // Writes `snapshot` (taken with sequence number `seq`) unless a newer
  // snapshot was already handled, then calls `changed` with the views of the
  // list, in the order of the saves. Blocking (file I/O with fsync).
  SaveOutcome save(std::uint64_t seq, const std::vector<ServerRecord>& snapshot,
                   const std::function<void(const Json& views)>& changed);

  gateway::StoreResult<std::filesystem::path> path() const;

 private:
  gateway::StoreResult<Unit> write(const std::vector<ServerRecord>& snapshot);
  gateway::StoreResult<Unit> set_aside(const std::filesystem::path& file);

  StoreConfig config_;
  std::mutex mu_;
  std::uint64_t last_seq_ = 0;
  bool handled_any_ = false;
  // The first load did not read the file it found (or could not look).
  bool set_aside_pending_ = false;
};

}  // namespace wendral::local_mcp
