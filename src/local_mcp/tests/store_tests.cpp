// The sealed server store: round trip, file modes, ordered saves, and what
// happens to a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/store.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::TempDir;
namespace fs = std::filesystem;

namespace {
// These tests run ServerStore against a real temporary directory, with its key derived from a
// machine-id file the test writes itself. Each call of Fixture::store() builds a new store over
// the same paths, so a second one shows what is on disk rather than what the first object
// remembers. Log messages go through capture() into g_log, which is shared by the tests, guarded
// by g_log_mu and emptied whenever a Fixture is built. Stores are loaded before they are saved to,
// since loading is what finds an unreadable file or a missing key.
std::mutex g_log_mu;
std::vector<std::string> g_log;
void capture(log::Level, std::string_view, std::string_view m) {
  std::lock_guard l(g_log_mu);
  g_log.emplace_back(m);
}
bool logged(std::string_view needle) {
  std::lock_guard l(g_log_mu);
  for (const auto& m : g_log)
    if (m.find(needle) != std::string::npos) return true;
  return false;
}

// Members initialize in declaration order, so dir must stay first: data and id_file are built from
// its path. The data folder is not created here; tests that put something at that path beforehand
// make the folders they need.
struct Fixture {
  TempDir dir{"wendral-lmcp-store"};
  fs::path data = dir.path / "data" / "app";
  fs::path id_file = dir.path / "machine-id";

  explicit Fixture(const std::string& machine_id = "0123456789abcdef0123456789abcdef") {
    std::ofstream(id_file) << machine_id << "\n";
    log::set_sink(capture);
    // Clearing keeps a message from an earlier test or case from satisfying logged(). A second
    // Fixture built inside a test clears it as well.
    std::lock_guard l(g_log_mu);
    g_log.clear();
  }
  // A new key provider each time means the key comes from id_file as it is now, so changing or
  // removing that file affects the next store.
  ServerStore store() const {
    gateway::StoreKeySources s;
    s.machine_id_files = {id_file};
    return ServerStore({data, std::make_shared<gateway::StoreKeyProvider>(s)});
  }
  fs::path file() const { return data / "local-mcp.bin"; }
};

ServerRecord record(std::string id, std::string name) {
  ServerRecord r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.url = "http://127.0.0.1:1/";
  // The token is derived from the id, which lets a test search the raw file for "tok-a" after
  // saving record "a".
  r.auth = AuthState::static_token("tok-" + r.id);
  r.status = ServerStatus::ready;
  r.added_at = "2026-01-01T00:00:00Z";
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

TEST(Store, SavesSealedPrivateFileAndLoadsItBack) {
  Fixture fx;
  auto s = fx.store();
  auto first = s.load();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.value().empty());
  // A missing file counts as an empty list, and loading alone does not create it.
  EXPECT_FALSE(fs::exists(fx.file()));

  std::vector<ServerRecord> list{record("a", "A"), record("b", "B")};
  Json seen;
  // The callback receives the list as JSON for announcing; the token must not be in it although
  // the record carries one.
  EXPECT_EQ(s.save(1, list, [&](const Json& v) { seen = v; }), ServerStore::SaveOutcome::written);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["name"], "B");
  EXPECT_FALSE(seen[0].contains("token"));

  struct stat st {};
  ASSERT_EQ(::stat(fx.file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. The folder did not exist before
  // the save, so its 0700 below is the store's own doing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fx.data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string raw = read_file(fx.file());
  EXPECT_EQ(raw.find("tok-a"), std::string::npos);  // sealed, not plain
  EXPECT_EQ(raw.find("local-mcp"), std::string::npos);

  auto again = fx.store().load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), list);
}

TEST(Store, AnOlderSnapshotNeverReplacesANewerOne) {
  Fixture fx;
  auto s = fx.store();
  ASSERT_TRUE(s.load());
  int events = 0;
  auto count = [&](const Json&) { ++events; };
  EXPECT_EQ(s.save(5, {record("new", "New")}, count), ServerStore::SaveOutcome::written);
  // Number 4 arrives after 5 was written, so it is dropped without calling the callback, and
  // events stays at 1.
  EXPECT_EQ(s.save(4, {record("old", "Old")}, count), ServerStore::SaveOutcome::superseded);
  EXPECT_EQ(events, 1);
  auto back = fx.store().load();
  ASSERT_EQ(back.value().size(), 1u);
  EXPECT_EQ(back.value()[0].id, "new");

  // Many writers at once, each with its own number: the highest wins.
  std::vector<std::thread> ts;
  // The numbers run from 10 to 25, all above the 5 already written. Whatever order the threads run
  // in, "n15" with number 25 either overwrites a lower one or makes it superseded. The threads
  // hold s by reference, so they are joined before it is used up.
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&s, i] { s.save(10 + i, {record("n" + std::to_string(i), "N")}, nullptr); });
  for (auto& t : ts) t.join();
  auto last = fx.store().load();
  ASSERT_EQ(last.value().size(), 1u);
  EXPECT_EQ(last.value()[0].id, "n15");
}

TEST(Store, UnreadableFileIsSetAsideBeforeTheFirstSave) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> spoil;
  } cases[] = {
      {"garbage bytes", [](Fixture& fx) { std::ofstream(fx.file(), std::ios::binary) << "not sealed at all, sorry"; }},
      {"another machine's key",
       [](Fixture& fx) {
         // The other machine has its own folder, which goes away with this local, so its sealed
         // file is copied out before the lambda returns.
         Fixture other("ffffffffffffffffffffffffffffffff");
         auto s = other.store();
         ASSERT_TRUE(s.load());
         s.save(1, {record("x", "X")}, nullptr);
         fs::copy_file(other.file(), fx.file());
       }},
      {"a value from a newer version",
       [](Fixture& fx) {
         // Sealed with this machine's key; only the record's status is one
         // this version does not know.
         auto seal = [&fx](const std::string& plain) {
           gateway::StoreKeySources s;
           s.machine_id_files = {fx.id_file};
           auto key = gateway::StoreKeyProvider(s).derive_store_key();
           ASSERT_TRUE(key);
           auto sealed =
               gateway::seal_bytes({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key.value());
           ASSERT_TRUE(sealed);
           ASSERT_TRUE(gateway::write_sealed_file(fx.file(), sealed.value()));
         };
         std::string plain = store_plaintext({record("x", "X")});
         seal(plain);
         // Reading the file back first proves that the sealing steps here are right, so the later
         // failure can only come from the changed status.
         ASSERT_EQ(fx.store().load().value().size(), 1u) << "the unchanged file reads";
         const std::string known = R"("status":"ready")";
         auto at = plain.find(known);
         ASSERT_NE(at, std::string::npos) << plain;
         plain.replace(at, known.size(), R"("status":"paused")");
         seal(plain);
       }},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // The cases write the file directly, before any save has had a chance to make the folder.
    fs::create_directories(fx.data);
    c.spoil(fx);
    log::set_sink(capture);
    std::string before = read_file(fx.file());
    auto s = fx.store();
    auto loaded = s.load();
    ASSERT_TRUE(loaded) << c.what;
    // An unreadable file gives a successful, empty load and a log message, not an error.
    EXPECT_TRUE(loaded.value().empty()) << c.what;
    EXPECT_TRUE(logged("local-mcp store did not decrypt/decode; starting empty")) << c.what;
    EXPECT_EQ(read_file(fx.file()), before) << c.what << ": loading changes nothing";

    // The first save moves the old bytes to a new name before writing. The folder is scanned by
    // prefix because the test does not fix the rest of that name.
    EXPECT_EQ(s.save(1, {record("a", "A")}, nullptr), ServerStore::SaveOutcome::written);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(fx.data))
      if (e.path().filename().string().starts_with("local-mcp.bin.unreadable-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(read_file(aside[0]), before) << c.what;
    EXPECT_TRUE(logged("kept it as " + aside[0].filename().string())) << c.what;
    EXPECT_EQ(fx.store().load().value().size(), 1u) << c.what;

    // Later saves replace the new file only.
    s.save(2, {}, nullptr);
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fx.data))
      n += e.path().filename().string().find("unreadable") != std::string::npos;
    EXPECT_EQ(n, 1u) << c.what;
  }
}

TEST(Store, FailedSaveStillAnnouncesTheList) {
  Fixture fx;
  fs::create_directories(fx.data.parent_path());
  // A plain file at the folder's path keeps the store from creating its folder, which makes the
  // save fail while loading still gives an empty list.
  std::ofstream(fx.data) << "a file where the folder should be";
  auto s = fx.store();
  ASSERT_TRUE(s.load());
  Json seen;
  // The callback runs even when writing fails, so listeners learn of the list that is in memory.
  EXPECT_EQ(s.save(1, {record("a", "A")}, [&](const Json& v) { seen = v; }), ServerStore::SaveOutcome::failed);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(logged("local-mcp store save failed: token store operation failed: "));
}

TEST(Store, NoKeyMeansUnavailableAndTheFileIsKept) {
  Fixture fx;
  {
    auto s = fx.store();
    ASSERT_TRUE(s.load());
    s.save(1, {record("a", "A")}, nullptr);
  }
  std::string before = read_file(fx.file());
  // Without the id file no key can be derived. Unlike a file that does not decrypt, this is
  // reported as an error, since the contents may well be readable once the key is back.
  fs::remove(fx.id_file);
  auto s = fx.store();
  auto r = s.load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, gateway::TokenStoreError::Kind::unavailable);
  // Saving an empty list here must fail: writing it would wipe out records that are only
  // unavailable for now.
  EXPECT_EQ(s.save(1, {}, nullptr), ServerStore::SaveOutcome::failed);
  EXPECT_EQ(read_file(fx.file()), before);
}
