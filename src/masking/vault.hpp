// The masking vault: in-memory stores that map the placeholders written into
// masked text back to the originals, with leases that keep a vault alive
// while the page still uses a masking result. Vaults never touch the disk;
// every text they hold is zeroed before its memory is released.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "masking/secret.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Texts shown to the user.
enum class MaskingError { selection_mismatch, session_ended };
std::string_view masking_error_text(MaskingError e);

inline constexpr std::string_view kVaultStorePoisoned = "vault store poisoned";
inline constexpr std::string_view kVaultSeqPoisoned = "vault seq poisoned";

// Largest text masked or restored in one call.
inline constexpr std::size_t kMaxMaskBytes = 2'097'152;
// None up to kMaxMaskBytes; else the sentence that asks the user to split.
std::optional<std::string> text_size_refusal(std::size_t length);

// Numbers a placeholder may carry: the restore pattern reads at most six
// digits, so no higher number is ever issued.
inline constexpr std::uint32_t kMaxPlaceholderNumber = 999'999;

struct VaultTuning {
  std::chrono::nanoseconds idle_ttl = std::chrono::seconds(3600);
  std::chrono::nanoseconds lease_ttl = std::chrono::seconds(7200);
  // The monotonic clock; empty means the steady clock.
  std::function<Instant()> now = {};
  // The process id in vault ids; 0 means this process's.
  std::uint64_t pid = 0;
};

// One vault. Reached only under the store's entries lock.
//
// Its texts live in one flat buffer (per placeholder: the kind byte and the
// key, the placeholder, the original), found through an open-addressed
// table of keyed hashes. Every buffer it uses, and every one it outgrew, is
// zeroed before it is freed.
class VaultEntry {
 public:
  VaultEntry(std::string id, Instant now, std::shared_ptr<std::atomic<std::uint32_t>> counter)
      : id_(std::move(id)), created_(now), last_used_(now), counter_(std::move(counter)) {}

  // The placeholder of (kind, key) in this vault, issued now if it has none:
  // "[LABEL_n]" with the next number of the shared counter. None when the
  // process has issued every restorable number. The text stays valid until
  // the next placeholder is issued.
  std::optional<std::string_view> placeholder_for(PiiKind kind, std::string_view key, std::string_view original);
  // The same with the key's hash (key_hash) taken before, for a caller that
  // fetches slots ahead of its lookups.
  std::optional<std::string_view> placeholder_for(PiiKind kind, std::string_view key, std::string_view original,
                                                  std::uint64_t hash);
  static std::uint64_t key_hash(PiiKind kind, std::string_view key);
  // Hints that a lookup of `hash` comes soon: the slot it starts at, and
  // once that is at hand, the texts of the key found there. Changes nothing.
  void fetch_slot(std::uint64_t hash) const;
  void fetch_texts(std::uint64_t hash) const;
  // The original a placeholder stands for, valid as above.
  std::optional<std::string_view> original_of(std::string_view placeholder) const;
  // Room for `more` new placeholders whose keys and originals take about
  // `text_bytes` bytes, so that nothing is rehashed or copied on the way.
  void reserve_more(std::size_t more, std::size_t text_bytes = 0);

  const std::string& id() const { return id_; }
  Instant created() const { return created_; }
  Instant last_used() const { return last_used_; }
  void touch(Instant now) { last_used_ = now; }
  std::size_t size() const { return records_.size(); }
  std::unordered_map<std::uint64_t, Instant>& leases() { return leases_; }
  const std::unordered_map<std::uint64_t, Instant>& leases() const { return leases_; }

 private:
  // Where one placeholder's texts lie in `texts_`: the kind byte and the
  // key, then the placeholder, then the original.
  struct Record {
    std::size_t at = 0;
    std::uint32_t number = 0;
    std::uint32_t key_size = 0;  // with the kind byte
    std::uint32_t original_size = 0;
    std::uint32_t placeholder_size = 0;
  };
  // A slot of the index: the key's hash, and where its texts begin with the
  // key's size (never 0: the kind byte), so that a lookup reads the slot and
  // the texts and nothing else. 0: empty.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t place = 0;  // at << 24 | key size (a key is at most a few MiB: one call's text)
  };
  static constexpr unsigned kKeySizeBits = 24;
  std::string_view placeholder_of(const Record& r) const {
    return {texts_.data() + r.at + r.key_size, r.placeholder_size};
  }
  std::string_view original_text(const Record& r) const {
    return {texts_.data() + r.at + r.key_size + r.placeholder_size, r.original_size};
  }
  void rehash(std::size_t slots);

  std::string id_;
  Instant created_;
  Instant last_used_;
  WipedArray<char> texts_;
  WipedArray<Record> records_;  // by number, rising
  WipedArray<Slot> index_;      // a power of two, at most half full
  std::shared_ptr<std::atomic<std::uint32_t>> counter_;
  std::unordered_map<std::uint64_t, Instant> leases_;
};

struct VaultStatus {
  std::string vault_id;
  std::uint64_t entries = 0;
  std::uint64_t age_seconds = 0;
  std::uint64_t idle_seconds = 0;
  std::uint64_t expires_in_seconds = 0;
  std::uint64_t leases = 0;
};
Json to_json(const VaultStatus& s);

struct UnmaskResult {
  std::string text;
  std::vector<std::string> unresolved;
  std::uint64_t restored = 0;
};
Json to_json(const UnmaskResult& r);

// Failures of the store itself (a lock left unusable): the sentences above.
template <class T>
using VaultResult = Result<T, std::string>;

// "ml_" and a decimal unsigned 64-bit number, one optional "+" before it.
std::optional<std::uint64_t> parse_lease_id(std::string_view lease_id);
std::string lease_id_text(std::uint64_t n);

class VaultStore {
 public:
  explicit VaultStore(VaultTuning tuning = {});
  ~VaultStore();
  VaultStore(const VaultStore&) = delete;
  VaultStore& operator=(const VaultStore&) = delete;

  VaultResult<Unit> sweep_vaults();
  // Sweeps, then opens a new empty vault and answers its id.
  VaultResult<std::string> open_vault();
  // Sweeps, then takes a lease on the vault; none when it does not exist.
  VaultResult<std::optional<std::string>> grant_vault_lease(std::string_view vault_id);
  // No sweep. False for a malformed lease id, an unknown vault or lease.
  VaultResult<bool> release_vault_lease(std::string_view vault_id, std::string_view lease_id);
  // Sweeps, then puts the originals back; none when the vault is gone.
  VaultResult<std::optional<UnmaskResult>> restore_placeholders(std::string_view vault_id, std::string_view text);
  // Sweeps; none when there is no such vault. Does not count as use.
  VaultResult<std::optional<VaultStatus>> vault_status(std::string_view vault_id);
  // Removes and wipes the vault; no sweep.
  VaultResult<bool> close_vault(std::string_view vault_id);
  // Sign-out: wipes every vault. Ids, leases and placeholder numbers go on
  // counting.
  VaultResult<Unit> clear_all_vaults();

  // Sweeps, then runs `fn` on the vault under the entries lock with its
  // last use set to now. False when the vault does not exist.
  VaultResult<bool> use_vault(std::string_view vault_id, const std::function<void(VaultEntry&)>& fn);

  std::size_t vault_count();
  Instant now() const { return tuning_.now ? tuning_.now() : MonotonicClock::now(); }
  const VaultTuning& tuning() const { return tuning_; }

 private:
  class Guard;
  VaultResult<std::uint64_t> next_seq();
  // Drops expired leases and idle vaults; entries lock held.
  void sweep_locked(Instant now);

  VaultTuning tuning_;
  std::uint64_t pid_;
  std::mutex seq_mu_;
  bool seq_poisoned_ = false;
  std::uint64_t vault_seq_ = 0;
  std::mutex entries_mu_;
  bool entries_poisoned_ = false;
  std::unordered_map<std::string, std::unique_ptr<VaultEntry>, KeyedHash, KeyEqual> entries_;
  std::shared_ptr<std::atomic<std::uint32_t>> placeholder_counter_;
};

}  // namespace wendral::masking
