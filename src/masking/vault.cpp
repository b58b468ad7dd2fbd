// The vault store: vault and lease lifetimes, placeholders, restoring them.
#include "masking/vault.hpp"

#include <algorithm>
#include <array>

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "masking/regex.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

// Issues placeholders for masked values, keeps the originals in memory and puts them back into
// text. A VaultStore owns its VaultEntry objects by id; work on them runs under the entries lock,
// and most calls first sweep out expired leases and idle vaults. Masking code reaches an entry
// through use_vault and asks it for placeholders; restore_placeholders later finds them in the
// text and looks up each original by number. Store failures come back as errors, while a vault
// that is gone gives an empty or false answer.
std::string_view masking_error_text(MaskingError e) {
  switch (e) {
    case MaskingError::selection_mismatch:
      return "that selection does not match the text being masked, so nothing was changed";
    case MaskingError::session_ended:
      return "the masking session for this document has ended, so names cannot be restored";
  }
  return {};
}

std::optional<std::string> text_size_refusal(std::size_t length) {
  if (length <= kMaxMaskBytes) return std::nullopt;
  return fmt::format(
      "that text is {} KB; masking handles up to {} KB at a time — split it and mask each part into the same "
      "session",
      length / 1024, kMaxMaskBytes / 1024);
}

Json to_json(const VaultStatus& s) {
  Json j = Json::object();
  j["vaultId"] = s.vault_id;
  j["entries"] = s.entries;
  j["ageSeconds"] = s.age_seconds;
  j["idleSeconds"] = s.idle_seconds;
  j["expiresInSeconds"] = s.expires_in_seconds;
  j["leases"] = s.leases;
  return j;
}

Json to_json(const UnmaskResult& r) {
  Json j = Json::object();
  j["text"] = r.text;
  j["unresolved"] = r.unresolved;
  j["restored"] = r.restored;
  return j;
}

// Leading zeros pass, so "ml_007" and "ml_+7" both name lease 7.
std::optional<std::uint64_t> parse_lease_id(std::string_view lease_id) {
  constexpr std::string_view prefix = "ml_";
  if (lease_id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = lease_id.substr(prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The loop above has left only digits, so this fails just for a number beyond 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::string lease_id_text(std::uint64_t n) { return fmt::format("ml_{}", n); }

namespace {
// Must be a power of two, because slots are picked with a bit mask. Sixteen slots hold eight
// placeholders; the ninth doubles the table.
constexpr std::size_t kFirstSlots = 16;
}  // namespace

// The kind is mixed into the key's hash rather than hashed with it, so the
// key is hashed where it lies. Slots come from the keyed hash: a document
// cannot choose keys that share a run of slots.
std::uint64_t VaultEntry::key_hash(PiiKind kind, std::string_view key) {
  // The + 1 keeps a kind of value 0 from leaving the hash unchanged. Equal hashes are still told
  // apart by comparing kind and key in placeholder_for.
  return keyed_hash(key) ^ ((static_cast<std::uint64_t>(kind) + 1) * 0x9E3779B97F4A7C15ull);
}

void VaultEntry::fetch_slot(std::uint64_t hash) const {
  if (!index_.empty()) __builtin_prefetch(&index_[hash & (index_.size() - 1)]);
}

void VaultEntry::fetch_texts(std::uint64_t hash) const {
  if (index_.empty()) return;
  const Slot& slot = index_[hash & (index_.size() - 1)];
  // Looks only at the slot where the probe starts; a key pushed further along by a collision
  // simply gets no hint.
  if (slot.place != 0 && slot.hash == hash) __builtin_prefetch(texts_.data() + (slot.place >> kKeySizeBits));
}

std::optional<std::string_view> VaultEntry::placeholder_for(PiiKind kind, std::string_view key,
                                                            std::string_view original) {
  return placeholder_for(kind, key, original, key_hash(kind, key));
}

// Probes for the key and, when it is absent, appends its texts to texts_ and records them. A key
// already present keeps the original it was first issued with, and the `original` passed now is
// ignored. `key` and `original` must not point into this vault's own texts, since growing the
// buffer frees the memory they would be in.
std::optional<std::string_view> VaultEntry::placeholder_for(PiiKind kind, std::string_view key,
                                                            std::string_view original, std::uint64_t hash) {
  if (index_.empty()) rehash(kFirstSlots);
  const std::size_t mask = index_.size() - 1;
  std::size_t i = hash & mask;
  // Linear probing ends because the table is at most half full, so an empty slot exists. On a
  // miss, i is left on that slot, and the new entry goes there.
  for (; index_[i].place != 0; i = (i + 1) & mask) {
    const Slot& slot = index_[i];
    if (slot.hash != hash) continue;
    // Undoes the packing of `place`: a key of size 12 at offset 1000 is stored as 1000 * 2^24 +
    // 12, so the high bits give 1000 and the low 24 bits give 12.
    const std::size_t at = static_cast<std::size_t>(slot.place >> kKeySizeBits);
    const std::size_t key_size = static_cast<std::size_t>(slot.place & ((std::uint64_t{1} << kKeySizeBits) - 1));
    const char* k = texts_.data() + at;
    // The stored size counts the kind byte, hence the + 1. Comparing the kind as well keeps the
    // same key under two kinds as two entries.
    if (key_size != key.size() + 1 || k[0] != static_cast<char>(kind) || std::string_view(k + 1, key.size()) != key)
      continue;
    // The placeholder follows its key and ends at its only "]".
    const char* p = k + key_size;
    const auto* close = static_cast<const char*>(std::memchr(p, ']', texts_.size() - at - key_size));
    return std::string_view(p, static_cast<std::size_t>(close - p) + 1);
  }
  // One number per placeholder, never reused in the process; past the last
  // restorable number nothing more is issued. A vault's calls come one at a
  // time, so its records take rising numbers.
  std::uint32_t n = counter_->load();
  // A failed exchange reloads n, so the limit is tested again before every attempt and the counter
  // cannot pass it. From 999,998 the last number is issued; from 999,999 on, the answer is none.
  do {
    if (n >= kMaxPlaceholderNumber) return std::nullopt;
  } while (!counter_->compare_exchange_weak(n, n + 1));
  // The exchange leaves n at the value before the increment; the number just claimed is one
  // higher, so the first one is 1.
  ++n;
  const std::string_view label = placeholder_label(kind);
  std::array<char, 16> number{};
  const auto written = std::to_chars(number.data(), number.data() + number.size(), n).ptr;
  Record r;
  r.at = texts_.size();
  r.number = n;
  r.key_size = static_cast<std::uint32_t>(key.size() + 1);
  // The 3 counts the brackets and the underscore: "[KISI_7]" is 4 + 1 + 3 = 8 bytes.
  r.placeholder_size = static_cast<std::uint32_t>(label.size() + static_cast<std::size_t>(written - number.data()) + 3);
  r.original_size = static_cast<std::uint32_t>(original.size());
  const std::size_t bytes = r.key_size + r.placeholder_size + r.original_size;
  // Growing once up front, at least to double, keeps the appends below from copying the buffer in
  // between.
  if (texts_.capacity() - texts_.size() < bytes) texts_.reserve(std::max(texts_.size() + bytes, 2 * texts_.capacity()));
  // The order written here is the one placeholder_of and original_text compute their offsets from;
  // change them together.
  texts_.push_back(static_cast<char>(kind));
  texts_.append(key.data(), key.size());
  texts_.push_back('[');
  texts_.append(label.data(), label.size());
  texts_.push_back('_');
  texts_.append(number.data(), static_cast<std::size_t>(written - number.data()));
  texts_.push_back(']');
  texts_.append(original.data(), original.size());
  records_.push_back(r);
  // Slot i is still the right one, as the table has not been rebuilt since the probe.
  index_[i] = {hash, (static_cast<std::uint64_t>(r.at) << kKeySizeBits) | r.key_size};
  // Rebuilding moves only the slots, not the texts, so the view returned next stays good.
  if (2 * records_.size() > index_.size()) rehash(2 * index_.size());
  return placeholder_of(records_.back());
}

// Moves the slots by their stored hashes without reading the texts. `slots` must be a power of two
// and larger than the number of entries, or the probe for a free slot would not end. No keys are
// compared, because those in the old table are already distinct.
void VaultEntry::rehash(std::size_t slots) {
  WipedArray<Slot> fresh(slots);
  const std::size_t mask = slots - 1;
  for (const Slot& slot : index_) {
    if (slot.place == 0) continue;
    std::size_t i = slot.hash & mask;
    while (fresh[i].place != 0) i = (i + 1) & mask;
    fresh[i] = slot;
  }
  index_.swap(fresh);
}

// May move the texts, so views obtained earlier from this vault must not be used afterwards. Too
// low an estimate only means that placeholder_for grows the buffers later.
void VaultEntry::reserve_more(std::size_t more, std::size_t text_bytes) {
  // At least doubling when anything grows: a vault that each call asks for
  // a little more room would otherwise be copied whole on every call.
  const std::size_t wanted = records_.size() + more;
  if (wanted > records_.capacity()) records_.reserve(std::max(wanted, 2 * records_.capacity()));
  // Twice the wanted count keeps the table at most half full: 10 records and 20 more need 60, so
  // 16 slots become 64.
  std::size_t slots = index_.empty() ? kFirstSlots : index_.size();
  while (slots < 2 * wanted) slots *= 2;
  if (slots != index_.size()) rehash(slots);
  const std::size_t bytes = texts_.size() + text_bytes;
  if (bytes > texts_.capacity()) texts_.reserve(std::max(bytes, 2 * texts_.capacity()));
}

std::optional<std::string_view> VaultEntry::original_of(std::string_view placeholder) const {
  // "[LABEL_n]": the records rise by number, and the text found must be the
  // one asked for ("[KISI_007]" is not "[KISI_7]").
  const std::size_t sep = placeholder.rfind('_');
  // At least one digit must stand between "_" and "]": in "[KISI_]" the underscore is at 5 and the
  // size is 7, below 8, so it is refused.
  if (sep == std::string_view::npos || placeholder.size() < sep + 3 || placeholder.back() != ']') return std::nullopt;
  const std::string_view digits = placeholder.substr(sep + 1, placeholder.size() - sep - 2);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The numbers rise but have gaps, because the counter is shared with other vaults. The search
  // may therefore land on the next higher record, which the equality test below rejects.
  const auto it = std::lower_bound(records_.begin(), records_.end(), n,
                                   [](const Record& r, std::uint32_t x) { return r.number < x; });
  if (it == records_.end() || it->number != n || placeholder_of(*it) != placeholder) return std::nullopt;
  return original_text(*it);
}

// Holds one of the store's locks. A holder that leaves by an exception
// leaves the lock unusable: its data may be half-changed.
class VaultStore::Guard {
 public:
  // Counts the exceptions already in flight, so a guard created during unwinding marks the lock
  // only for a new one.
  Guard(std::mutex& mu, bool& poisoned) : lock_(mu), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    // Set while the mutex is still held, since lock_ is released only after this body. Nothing
    // clears the flag again.
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  bool poisoned() const { return poisoned_; }

 private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int exceptions_;
};

// Once `tuning` has been moved from, pid_ has to read tuning_, which works because tuning_ is
// declared first. One counter serves all the store's vaults, so no two of them issue the same
// placeholder number.
VaultStore::VaultStore(VaultTuning tuning)
    : tuning_(std::move(tuning)),
      pid_(tuning_.pid ? tuning_.pid : static_cast<std::uint64_t>(::getpid())),
      placeholder_counter_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

VaultStore::~VaultStore() = default;

// Vault ids and lease ids draw on the same sequence, which starts at 1. Callers take a number
// before they lock the entries, so the two locks are not nested.
VaultResult<std::uint64_t> VaultStore::next_seq() {
  Guard g(seq_mu_, seq_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultSeqPoisoned));
  return ++vault_seq_;
}

void VaultStore::sweep_locked(Instant now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& leases = it->second->leases();
    // Expired leases go first, so a vault that loses its last one here can be dropped in the same
    // pass. With the default times, a vault leased and last used at second 0 outlives its 3600
    // idle seconds and goes at the first sweep from second 7200.
    std::erase_if(leases, [&](const auto& l) { return l.second <= now; });
    if (leases.empty() && now - it->second->last_used() >= tuning_.idle_ttl) {
      it = entries_.erase(it);  // the entry's texts are zeroed as it is freed
    } else {
      ++it;
    }
  }
}

VaultResult<Unit> VaultStore::sweep_vaults() {
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  sweep_locked(now());
  return Unit{};
}

VaultResult<std::string> VaultStore::open_vault() {
  if (auto s = sweep_vaults(); !s) return err(s.error());
  auto seq = next_seq();
  if (!seq) return err(seq.error());
  std::string id = fmt::format("mv_{}_{}", pid_, *seq);
  // The lock was free since the sweep, so its state is checked again.
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  entries_.insert_or_assign(id, std::make_unique<VaultEntry>(id, now(), placeholder_counter_));
  return id;
}

// An error means the store is unusable; an empty value means there is no such vault, and the
// number drawn is then simply skipped. Taking a lease does not count as use.
VaultResult<std::optional<std::string>> VaultStore::grant_vault_lease(std::string_view vault_id) {
  if (auto s = sweep_vaults(); !s) return err(s.error());
  auto seq = next_seq();
  if (!seq) return err(seq.error());
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return std::optional<std::string>();
  it->second->leases().insert_or_assign(*seq, now() + tuning_.lease_ttl);
  return std::optional<std::string>(lease_id_text(*seq));
}

// Removing the last lease does not drop the vault; a later sweep does, once its idle time is up.
VaultResult<bool> VaultStore::release_vault_lease(std::string_view vault_id, std::string_view lease_id) {
  const auto n = parse_lease_id(lease_id);
  if (!n) return false;
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return false;
  return it->second->leases().erase(*n) > 0;
}

namespace {
const Regex& placeholder_regex() {
  // Six digits match kMaxPlaceholderNumber, and 2 to 12 letters cover the labels in use, from
  // "VKN" to "DOGUMTARIHI". A longer label would not be found again.
  static const Regex re(R"(\[([A-Za-z]{2,12})_([0-9]{1,6})\])");
  return re;
}

// Case matters: "[kisi_7]" fits the pattern but is left as ordinary text.
bool is_label(std::string_view s) {
  for (std::size_t k = 0; k < kPiiKindCount; ++k)
    if (placeholder_label(static_cast<PiiKind>(k)) == s) return true;
  return false;
}
}  // namespace

VaultResult<std::optional<UnmaskResult>> VaultStore::restore_placeholders(std::string_view vault_id,
                                                                          std::string_view text) {
  // The pattern needs valid UTF-8; text that is not is restored as it
  // stands, with its bad bytes read as "?" only while searching.
  std::string repaired;
  std::string_view scan = text;
  if (!valid_utf8(text)) {
    repaired = replace_invalid_utf8(text);
    scan = repaired;
  }
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  const Instant t = now();
  sweep_locked(t);
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return std::optional<UnmaskResult>();
  VaultEntry& vault = *it->second;
  vault.touch(t);
  UnmaskResult r;
  r.text.reserve(text.size());
  // End of the input already written to r.text. With only number 7 known, "[KISI_7] ve [KISI_8]"
  // gives the original and copied = 8, then " ve " and the second placeholder unchanged, listed as
  // unresolved, and copied = 20.
  std::size_t copied = 0;
  placeholder_regex().for_each_match(scan, [&](const RegexMatch& m) {
    const std::string_view label = scan.substr(m.group_start(1), m.group_end(1) - m.group_start(1));
    // Returns without moving `copied`, so the skipped match goes out with the next stretch of
    // plain text.
    if (!is_label(label)) return;
    // Offsets found in `scan` hold for `text`, as the repair keeps the length.
    const std::string_view placeholder = text.substr(m.start, m.end - m.start);
    r.text.append(text.substr(copied, m.start - copied));
    copied = m.end;
    if (const auto original = vault.original_of(placeholder)) {
      r.text.append(*original);
      ++r.restored;
      return;
    }
    r.text.append(placeholder);
    // Each unknown placeholder is listed once, while `restored` counts every occurrence.
    bool listed = false;
    for (const auto& u : r.unresolved) listed = listed || u == placeholder;
    if (!listed) r.unresolved.emplace_back(placeholder);
  });
  r.text.append(text.substr(copied));
  return std::optional<UnmaskResult>(std::move(r));
}

VaultResult<std::optional<VaultStatus>> VaultStore::vault_status(std::string_view vault_id) {
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  const Instant t = now();
  sweep_locked(t);
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return std::optional<VaultStatus>();
  const VaultEntry& v = *it->second;
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  auto whole = [](std::chrono::nanoseconds d) -> std::uint64_t {
    // A lease can hold a vault beyond its idle time, so the time left may be negative: 3600 - 4000
    // is reported as 0. Fractions of a second are cut off.
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration_cast<seconds>(d).count());
  };
  VaultStatus s;
  s.vault_id = v.id();
  s.entries = v.size();
  s.age_seconds = whole(t - v.created());
  const auto idle = t - v.last_used();
  s.idle_seconds = whole(idle);
  s.expires_in_seconds = whole(tuning_.idle_ttl - idle);
  for (const auto& [n, expiry] : v.leases()) s.leases += expiry > t ? 1 : 0;
  return std::optional<VaultStatus>(std::move(s));
}

// Live leases do not prevent closing.
VaultResult<bool> VaultStore::close_vault(std::string_view vault_id) {
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

// Since the numbering goes on, a placeholder from before cannot match an original stored later.
VaultResult<Unit> VaultStore::clear_all_vaults() {
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  entries_.clear();
  return Unit{};
}

// `fn` must not call store methods that take the entries lock: the mutex is not recursive. An
// exception from `fn` marks the store as unusable, and later calls answer with an error. The
// reference is good only during the call, as a later sweep may free the vault.
VaultResult<bool> VaultStore::use_vault(std::string_view vault_id, const std::function<void(VaultEntry&)>& fn) {
  Guard g(entries_mu_, entries_poisoned_);
  if (g.poisoned()) return err(std::string(kVaultStorePoisoned));
  const Instant t = now();
  sweep_locked(t);
  auto it = entries_.find(vault_id);
  if (it == entries_.end()) return false;
  it->second->touch(t);
  fn(*it->second);
  return true;
}

// Without a sweep, vaults past their idle time still count.
std::size_t VaultStore::vault_count() {
  Guard g(entries_mu_, entries_poisoned_);
  return entries_.size();
}

}  // namespace wendral::masking
