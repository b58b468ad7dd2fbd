// Vault store: ids and leases, placeholders, restoring, lifetimes on an
// injected clock, the sign-out wipe and what freed memory holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json_writer.hpp"
#include "masking/commands.hpp"
#include "masking/pipeline.hpp"
#include "masking/vault.hpp"

namespace wendral::masking {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  Instant t{};
  bool fail = false;
};

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  VaultStore store;
  Fixture() : store(tuning(clock)) {}
  static VaultTuning tuning(const std::shared_ptr<FakeClock>& c) {
    VaultTuning t;
    t.now = [c] {
      if (c->fail) throw std::runtime_error("clock failed");
      return c->t;
    };
    t.pid = 4242;
    return t;
  }
  std::string open() { return store.open_vault().value(); }
  std::string lease(const std::string& id) { return store.grant_vault_lease(id).value().value(); }
  std::optional<VaultStatus> status(const std::string& id) { return store.vault_status(id).value(); }
  std::string placeholder(const std::string& id, PiiKind kind, std::string_view key, std::string_view original) {
    std::string out;
    EXPECT_TRUE(store
                    .use_vault(id,
                               [&](VaultEntry& v) {
                                 const auto p = v.placeholder_for(kind, key, original);
                                 ASSERT_TRUE(p.has_value());
                                 out = std::string(*p);
                               })
                    .value());
    return out;
  }
  UnmaskResult restore(const std::string& id, std::string_view text) {
    return store.restore_placeholders(id, text).value().value();
  }
};

TEST(Vault, IdsAndLeasesShareOneSequence) {
  Fixture f;
  const std::string a = f.open();
  EXPECT_EQ(a, "mv_4242_1");
  EXPECT_EQ(f.lease(a), "ml_2");
  EXPECT_EQ(f.open(), "mv_4242_3");
  EXPECT_EQ(f.lease(a), "ml_4");
  // A lease on a vault that does not exist takes a number all the same.
  EXPECT_FALSE(f.store.grant_vault_lease("mv_4242_99").value().has_value());
  EXPECT_EQ(f.open(), "mv_4242_6");
}

TEST(Vault, PlaceholdersAreProcessWideAndStablePerVault) {
  Fixture f;
  const std::string a = f.open();
  const std::string b = f.open();
  EXPECT_EQ(f.placeholder(a, PiiKind::person, "şule öztürk", "Şule Öztürk"), "[KISI_1]");
  EXPECT_EQ(f.placeholder(b, PiiKind::person, "şule öztürk", "Şule Öztürk"), "[KISI_2]");
  EXPECT_EQ(f.placeholder(a, PiiKind::person, "şule öztürk", "ŞULE ÖZTÜRK"), "[KISI_1]");
  // The same key under another kind is another value.
  EXPECT_EQ(f.placeholder(a, PiiKind::organization, "şule öztürk", "Şule Öztürk"), "[KURUM_3]");
  EXPECT_EQ(f.placeholder(a, PiiKind::tckn, "10000000146", "10000000146"), "[TCKN_4]");
  // The original restored is the one recorded first.
  EXPECT_EQ(f.restore(a, "[KISI_1]").text, "Şule Öztürk");
}

TEST(Vault, TheLastNumberIsIssuedOnceAndThenNothingMore) {
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(kMaxPlaceholderNumber - 1);
  VaultEntry v("mv_1_1", Instant{}, counter);
  const auto last = v.placeholder_for(PiiKind::tckn, "10000000146", "10000000146");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, "[TCKN_999999]");
  // A value already met keeps its placeholder; a new one gets none and
  // leaves no trace in the vault.
  EXPECT_EQ(v.placeholder_for(PiiKind::tckn, "10000000146", "10000000146"), "[TCKN_999999]");
  EXPECT_EQ(v.placeholder_for(PiiKind::tckn, "20000000146", "20000000146"), std::nullopt);
  EXPECT_EQ(v.placeholder_for(PiiKind::tckn, "20000000146", "20000000146"), std::nullopt);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.original_of("[TCKN_999999]"), "10000000146");
  EXPECT_EQ(counter->load(), kMaxPlaceholderNumber);
}

// The flat store grows its texts, records and index as it fills: every key
// keeps its placeholder across growth, keys that differ only by kind, by
// length or by one byte stay apart, and every placeholder restores.
TEST(Vault, PlaceholdersSurviveGrowthAndStayApart) {
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{3}, std::size_t{5000}}) {
    auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    VaultEntry v("mv_1_1", Instant{}, counter);
    if (reserved) v.reserve_more(reserved, 8 * reserved);
    std::vector<std::pair<std::string, std::string>> issued;  // key, placeholder
    const auto issue = [&](PiiKind kind, const std::string& key) {
      const auto p = v.placeholder_for(kind, key, "orig:" + key);
      ASSERT_TRUE(p.has_value());
      issued.emplace_back(std::string(1, static_cast<char>(kind)) + key, std::string(*p));
    };
    for (int k = 0; k < 3000; ++k) {
      const std::string key = "k" + std::to_string(k);
      issue(PiiKind::person, key);
      if (k % 7 == 0) issue(PiiKind::organization, key);  // same text, other kind
      if (k % 11 == 0) issue(PiiKind::person, key + "x");  // a longer key
    }
    issue(PiiKind::person, "");  // an empty key is a key like any other
    std::set<std::string> distinct;
    for (const auto& [key, placeholder] : issued) distinct.insert(placeholder);
    EXPECT_EQ(distinct.size(), issued.size()) << reserved;
    EXPECT_EQ(v.size(), issued.size()) << reserved;
    // Asked again, after all that growth: the same answers, nothing issued.
    for (const auto& [key, placeholder] : issued) {
      const auto kind = static_cast<PiiKind>(key[0]);
      ASSERT_EQ(v.placeholder_for(kind, std::string_view(key).substr(1), "other"), placeholder) << key;
      ASSERT_EQ(v.original_of(placeholder), "orig:" + key.substr(1)) << placeholder;
    }
    EXPECT_EQ(counter->load(), issued.size());
  }
}

TEST(Vault, OriginalOfTakesOnlyThePlaceholderAsIssued) {
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(41);
  VaultEntry v("mv_1_1", Instant{}, counter);
  ASSERT_EQ(v.placeholder_for(PiiKind::person, "a", "A"), "[KISI_42]");
  ASSERT_EQ(v.placeholder_for(PiiKind::iban, "b", "B"), "[IBAN_43]");
  struct Case {
    std::string_view text;
    std::optional<std::string_view> original;
  };
  const Case cases[] = {
      {"[KISI_42]", "A"},  {"[IBAN_43]", "B"},    {"[IBAN_42]", std::nullopt},   // another label, same number
      {"[KISI_042]", std::nullopt}, {"[KISI_41]", std::nullopt}, {"[KISI_44]", std::nullopt},
      {"[KISI_]", std::nullopt},    {"KISI_42", std::nullopt},   {"[KISI_4294967296]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(v.original_of(c.text), c.original) << c.text;
}

TEST(Vault, RestoreTable) {
  Fixture f;
  const std::string id = f.open();
  ASSERT_EQ(f.placeholder(id, PiiKind::person, "şule öztürk", "Şule Öztürk"), "[KISI_1]");
  ASSERT_EQ(f.placeholder(id, PiiKind::iban, "tr33", "TR33 0006 1005 1978 6457 8413 26"), "[IBAN_2]");
  struct Case {
    std::string text;
    std::string restored;
    std::vector<std::string> unresolved;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"[KISI_1] ile [KISI_1] görüştü", "Şule Öztürk ile Şule Öztürk görüştü", {}, 2},
      {"[KISI_99] [KISI_99] [KISI_99]", "[KISI_99] [KISI_99] [KISI_99]", {"[KISI_99]"}, 0},
      {"[TCKN_5], [KISI_99], [TCKN_5]", "[TCKN_5], [KISI_99], [TCKN_5]", {"[TCKN_5]", "[KISI_99]"}, 0},
      {"[kisi_1] [FOO_1] [Kisi_1]", "[kisi_1] [FOO_1] [Kisi_1]", {}, 0},
      {"[KISI_0000001]", "[KISI_0000001]", {}, 0},      // seven digits: not a placeholder
      {"[KISI_001]", "[KISI_001]", {"[KISI_001]"}, 0},  // looked up as written
      {"IBAN: [IBAN_2].", "IBAN: TR33 0006 1005 1978 6457 8413 26.", {}, 1},
      {"[[KISI_1]]", "[Şule Öztürk]", {}, 1},
      {"", "", {}, 0},
  };
  for (const auto& c : cases) {
    const UnmaskResult r = f.restore(id, c.text);
    EXPECT_EQ(r.text, c.restored) << c.text;
    EXPECT_EQ(r.unresolved, c.unresolved) << c.text;
    EXPECT_EQ(r.restored, c.count) << c.text;
  }
  EXPECT_EQ(json::dump(to_json(f.restore(id, "[KISI_1] [KISI_9]"))),
            R"({"text":"Şule Öztürk [KISI_9]","unresolved":["[KISI_9]"],"restored":1})");
}

TEST(Vault, LeaseIdTable) {
  struct Case {
    std::string_view id;
    std::optional<std::uint64_t> n;
  };
  const Case cases[] = {{"ml_5", 5},
                        {"ml_+5", 5},
                        {"ml_18446744073709551615", 18446744073709551615ull},
                        {"ml_18446744073709551616", std::nullopt},
                        {"ml_", std::nullopt},
                        {"ml_+", std::nullopt},
                        {"ml_-5", std::nullopt},
                        {"ml_5x", std::nullopt},
                        {"ml_ 5", std::nullopt},
                        {"mv_5", std::nullopt},
                        {"ML_5", std::nullopt},
                        {"5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_lease_id(c.id), c.n) << c.id;

  Fixture f;
  const std::string id = f.open();
  ASSERT_EQ(f.lease(id), "ml_2");
  EXPECT_FALSE(f.store.release_vault_lease(id, "ml_2x").value());
  EXPECT_FALSE(f.store.release_vault_lease("mv_4242_7", "ml_2").value());
  EXPECT_TRUE(f.store.release_vault_lease(id, "ml_+2").value());
  EXPECT_FALSE(f.store.release_vault_lease(id, "ml_2").value());
}

TEST(Vault, IdleAndLeaseLifetimes) {
  Fixture f;
  const std::string id = f.open();
  const std::string lease = f.lease(id);
  f.clock->t += 3601s;
  ASSERT_TRUE(f.store.sweep_vaults());
  ASSERT_TRUE(f.status(id)) << "a live lease keeps an idle vault";
  EXPECT_EQ(f.status(id)->idle_seconds, 3601u);
  EXPECT_EQ(f.status(id)->expires_in_seconds, 0u);
  EXPECT_TRUE(f.store.release_vault_lease(id, lease).value());
  ASSERT_TRUE(f.store.sweep_vaults());
  EXPECT_FALSE(f.status(id)) << "without a lease it goes at the next sweep";
  EXPECT_TRUE(f.store.restore_placeholders(id, "x").value() == std::nullopt);

  // A lease expires at its expiry instant, not after it; the vault then
  // lives out its own idle time.
  const std::string v = f.open();
  f.lease(v);
  f.clock->t += 7199s;
  EXPECT_EQ(f.status(v)->leases, 1u);
  f.clock->t += 1s;
  EXPECT_FALSE(f.status(v)) << "the lease gone and 7200 s idle: dropped";

  // Restoring counts as use; a status query does not.
  const std::string w = f.open();
  f.clock->t += 3000s;
  f.restore(w, "");
  f.clock->t += 3000s;
  ASSERT_TRUE(f.status(w));
  f.clock->t += 599s;
  ASSERT_TRUE(f.status(w));
  EXPECT_EQ(f.status(w)->expires_in_seconds, 1u);
  f.clock->t += 1s;
  EXPECT_FALSE(f.status(w)) << "idle exactly 3600 s";
}

TEST(Vault, StatusRightAfterUse) {
  Fixture f;
  const std::string id = f.open();
  f.lease(id);
  f.placeholder(id, PiiKind::email, "a@b.co", "a@b.co");
  f.clock->t += 250ms;
  const auto s = f.status(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(json::dump(to_json(*s)),
            R"({"vaultId":"mv_4242_1","entries":1,"ageSeconds":0,"idleSeconds":0,"expiresInSeconds":3599,"leases":1})");
  f.clock->t += 90min;
  EXPECT_EQ(f.status(id)->age_seconds, 5400u);
}

TEST(Vault, CloseAndSignOut) {
  Fixture f;
  const std::string a = f.open();
  const std::string b = f.open();
  f.lease(a);
  EXPECT_EQ(f.placeholder(a, PiiKind::person, "ali veli", "Ali Veli"), "[KISI_1]");
  EXPECT_TRUE(f.store.close_vault(a).value());
  EXPECT_FALSE(f.store.close_vault(a).value());
  EXPECT_FALSE(f.status(a));
  EXPECT_EQ(f.placeholder(b, PiiKind::person, "ali veli", "Ali Veli"), "[KISI_2]");

  ASSERT_TRUE(f.store.clear_all_vaults());
  EXPECT_FALSE(f.status(b));
  EXPECT_EQ(f.store.vault_count(), 0u);
  // Numbers go on after the wipe.
  const std::string c = f.open();
  EXPECT_EQ(c, "mv_4242_4");
  EXPECT_EQ(f.placeholder(c, PiiKind::person, "ali veli", "Ali Veli"), "[KISI_3]");
}

TEST(Vault, SizeRefusal) {
  EXPECT_EQ(text_size_refusal(2'097'152), std::nullopt);
  EXPECT_EQ(text_size_refusal(3'000'000).value(),
            "that text is 2929 KB; masking handles up to 2048 KB at a time — split it and mask each part into the "
            "same session");
  EXPECT_EQ(text_size_refusal(2'097'153).value().substr(0, 20), "that text is 2048 KB");
}

TEST(Vault, UnmaskCommandSentences) {
  Fixture f;
  const std::string id = f.open();
  EXPECT_EQ(unmask_text(f.store, "mv_4242_9", "[KISI_1]").error(),
            "the masking session for this document has ended, so names cannot be restored");
  EXPECT_EQ(unmask_text(f.store, id, std::string(2'097'153, 'a')).error().substr(0, 20), "that text is 2048 KB");
  EXPECT_EQ(json::dump(mask_vault_status(f.store, "nope").value()), "null");
  EXPECT_EQ(json::dump(mask_vault_close(f.store, "nope").value()), "false");
  EXPECT_EQ(json::dump(mask_lease_release(f.store, id, "ml_1").value()), "false");
}

TEST(Vault, AFailureInsideTheLockLeavesItPoisoned) {
  Fixture f;
  const std::string id = f.open();
  f.clock->fail = true;
  EXPECT_THROW((void)f.store.vault_status(id), std::runtime_error);
  f.clock->fail = false;
  EXPECT_EQ(f.store.vault_status(id).error(), "vault store poisoned");
  EXPECT_EQ(unmask_text(f.store, id, "x").error(), "vault store poisoned");
  EXPECT_EQ(f.store.close_vault(id).error(), "vault store poisoned");
}

TEST(Vault, OneValueMetByManyThreadsAtOnceGetsOnePlaceholder) {
  Fixture f;
  const std::string id = f.open();
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        got[i] = f.placeholder(id, PiiKind::person, "name " + std::to_string(k), "Name");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.status(id)->entries, 200u);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(f.placeholder(id, PiiKind::person, "fresh", "Fresh"), "[KISI_201]");
}

// What the wiping allocator saw: the blocks freed while the observer was
// set, their text before zeroing, and whether each was all zero after.
struct Freed {
  static inline std::mutex mu;
  static inline std::vector<std::string> before;
  static inline bool all_zero_after = true;
  static void observe(const void* p, std::size_t n, bool zeroed) {
    std::lock_guard lock(mu);
    const auto* b = static_cast<const char*>(p);
    if (!zeroed) {
      before.emplace_back(b, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) all_zero_after = all_zero_after && b[i] == 0;
  }
  static bool saw(std::string_view text) {
    std::lock_guard lock(mu);
    for (const auto& s : before)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(Vault, ClosingAVaultZeroesEveryTextItHeld) {
  Fixture f;
  const std::string id = f.open();
  // One text long enough for a buffer of its own, one short enough to live
  // inside its map node.
  const std::string long_name = "Şule Öztürk-Karadeniz Yılmazoğulları";
  const std::string long_key = "şule öztürk-karadeniz yılmazoğulları";
  f.placeholder(id, PiiKind::person, long_key, long_name);
  f.placeholder(id, PiiKind::plate, "34 abc 12", "34 ABC 12");
  set_wipe_observer(&Freed::observe);
  ASSERT_TRUE(f.store.close_vault(id).value());
  set_wipe_observer(nullptr);
  EXPECT_TRUE(Freed::saw(long_name));
  EXPECT_TRUE(Freed::saw(long_key));
  EXPECT_TRUE(Freed::saw("34 ABC 12"));
  EXPECT_TRUE(Freed::saw("34 abc 12"));
  EXPECT_TRUE(Freed::saw("[PLAKA_2]"));
  EXPECT_TRUE(Freed::saw("[KISI_1]"));
  EXPECT_TRUE(Freed::all_zero_after);
}

// Growing moves the texts to a larger block: the block left behind held
// them and is zeroed before it is freed, and only what was stored is
// zeroed (room reserved and never written is never touched).
TEST(Vault, GrowingZeroesTheBlocksItLeaves) {
  Freed::before.clear();
  Freed::all_zero_after = true;
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  VaultEntry v("mv_1_1", Instant{}, counter);
  ASSERT_TRUE(v.placeholder_for(PiiKind::person, "şule öztürk", "Şule Öztürk"));
  set_wipe_observer(&Freed::observe);
  for (int k = 0; k < 200; ++k) ASSERT_TRUE(v.placeholder_for(PiiKind::person, "n" + std::to_string(k), "N"));
  set_wipe_observer(nullptr);
  EXPECT_TRUE(Freed::saw("Şule Öztürk"));
  EXPECT_TRUE(Freed::saw("şule öztürk"));
  EXPECT_TRUE(Freed::saw("[KISI_1]"));
  EXPECT_TRUE(Freed::all_zero_after);
  // The vault still holds them after the move.
  EXPECT_EQ(v.original_of("[KISI_1]"), "Şule Öztürk");
}

// Masking takes each span's lower-case key a few spans ahead of its
// lookup and keeps it until then: the block that held them is zeroed
// before it is freed, on a refusal as well as on success.
TEST(Vault, MaskingZeroesTheKeysItLookedUp) {
  const struct {
    std::string text;
    const char* key;  // the lower case of a masked span
    bool masks;
  } cases[] = {
      {"Sayın Şule Öztürk geldi. Şule Öztürk gitti.", "şule öztürk", true},
      // The second scan refuses once the address is masked: the number
      // gains a boundary.
      {"TCKN 10000000146Atatürk Caddesi No: 12 Daire 3 Kadıköy/İstanbul", "atatürk caddesi", false},
  };
  for (const auto& c : cases) {
    Freed::before.clear();
    Freed::all_zero_after = true;
    VaultStore store;
    set_wipe_observer(&Freed::observe);
    const auto r = mask_into_vault(store, std::nullopt, c.text, {}, 0, {});
    set_wipe_observer(nullptr);
    ASSERT_EQ(static_cast<bool>(r), c.masks) << c.text;
    EXPECT_TRUE(Freed::saw(c.key)) << c.text;
    EXPECT_TRUE(Freed::all_zero_after) << c.text;
  }
}

TEST(WipedArray, ZeroesWhatItStoredWhenItGrowsAndWhenItGoes) {
  Freed::before.clear();
  Freed::all_zero_after = true;
  set_wipe_observer(&Freed::observe);
  {
    WipedArray<char> a;
    a.reserve(4);
    a.append("abcd", 4);
    a.append("efgh", 4);  // past the room: "abcd" moves, its block is wiped
    ASSERT_EQ(Freed::before.size(), 1u);
    EXPECT_EQ(Freed::before[0], "abcd");
    a.reserve(1 << 20);  // a large reservation: only the 8 stored bytes are wiped
    ASSERT_EQ(Freed::before.size(), 2u);
    EXPECT_EQ(Freed::before[1], "abcdefgh");
    EXPECT_EQ(std::string_view(a.data(), a.size()), "abcdefgh");
    WipedArray<char> moved(std::move(a));
    EXPECT_EQ(Freed::before.size(), 2u);  // moving frees nothing
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), "abcdefgh");
  }
  set_wipe_observer(nullptr);
  ASSERT_EQ(Freed::before.size(), 3u);
  EXPECT_EQ(Freed::before[2], "abcdefgh");
  EXPECT_TRUE(Freed::all_zero_after);
}

}  // namespace
}  // namespace wendral::masking
