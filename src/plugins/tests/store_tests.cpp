// Tests of the store plugin: persistence, names, damaged files, kills mid-write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "plugins/store.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

namespace {
// Runs one command and returns its answer parsed as JSON. handle may return before the answer is
// there, so this polls for up to a second (500 times 2 ms). With expect_ok false the returned
// value is the error text, which the error tests compare directly.
Json call(StorePlugin& p, const std::string& cmd, Json args, bool expect_ok = true) {
  Call c("plugin:store|" + cmd, std::move(args));
  EXPECT_TRUE(p.handle(cmd, c.inv));
  for (int i = 0; i < 500 && !c.answer->has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(c.answer->has_value());
  EXPECT_EQ(c.ok(), expect_ok) << (*c.answer)->json_text;
  return c.value();
}

// Guards g_lines: capture runs on whichever thread logs, while the test reads the lines on its
// own.
std::mutex g_lines_mu;
std::vector<std::string> g_lines;
void capture(log::Level, std::string_view target, std::string_view msg) {
  std::lock_guard lock(g_lines_mu);
  g_lines.push_back(std::string(target) + ": " + std::string(msg));
}
}  // namespace

TEST(Store, PageCommandsPersistAcrossRestart) {
  TempDir dir;
  {
    // The first plugin lives only in this block, so the second one below can know the keys only
    // from the saved file.
    StorePlugin p(dir.path);
    auto rid = call(p, "load", {{"path", "app-state.json"}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(call(p, "load", {{"path", "app-state.json"}}), rid) << "opened once, same id";
    EXPECT_EQ(call(p, "get_store", {{"path", "app-state.json"}}), rid);
    // A name that was not opened is answered with null, not with an error.
    EXPECT_EQ(call(p, "get_store", {{"path", "other.json"}}), Json());
    call(p, "set", {{"rid", rid}, {"key", "device_id"}, {"value", "dev_1"}});
    call(p, "set", {{"rid", rid}, {"key", "auth.profileSnapshot"}, {"value", {{"n", 1}}}});
    call(p, "set", {{"rid", rid}, {"key", "gone"}, {"value", true}});
    // get answers a pair of value and presence, so a missing key, [null, false], differs from a
    // stored null.
    EXPECT_EQ(call(p, "get", {{"rid", rid}, {"key", "device_id"}}), Json::array({"dev_1", true}));
    EXPECT_EQ(call(p, "get", {{"rid", rid}, {"key", "missing"}}), Json::array({nullptr, false}));
    EXPECT_EQ(call(p, "delete", {{"rid", rid}, {"key", "gone"}}), Json(true));
    EXPECT_EQ(call(p, "delete", {{"rid", rid}, {"key", "gone"}}), Json(false));
    EXPECT_EQ(call(p, "has", {{"rid", rid}, {"key", "device_id"}}), Json(true));
    EXPECT_EQ(call(p, "length", {{"rid", rid}}), Json(2));
    // Keys come back in the order they were set. Sorted order would put auth.profileSnapshot
    // first, and the index 1 in the next check depends on this too.
    EXPECT_EQ(call(p, "keys", {{"rid", rid}}), Json::array({"device_id", "auth.profileSnapshot"}));
    EXPECT_EQ(call(p, "entries", {{"rid", rid}})[1], Json::array({"auth.profileSnapshot", {{"n", 1}}}));
    call(p, "save", {{"rid", rid}});
  }
  StorePlugin again(dir.path);
  auto rid = call(again, "load", {{"path", "app-state.json"}});
  EXPECT_EQ(call(again, "values", {{"rid", rid}}), Json::array({"dev_1", {{"n", 1}}}));
  // Nothing is saved after the clear, so the file still holds both keys and the reload brings them
  // back.
  call(again, "clear", {{"rid", rid}});
  EXPECT_EQ(call(again, "length", {{"rid", rid}}), Json(0));
  call(again, "reload", {{"rid", rid}});
  EXPECT_EQ(call(again, "length", {{"rid", rid}}), Json(2)) << "reload rereads the saved file";
}

TEST(Store, ArgumentAndResourceErrors) {
  TempDir dir;
  StorePlugin p(dir.path);
  EXPECT_EQ(call(p, "get", {{"rid", 99}, {"key", "k"}}, false), Json("store resource 99 is not open"));
  EXPECT_EQ(call(p, "load", Json::object(), false),
            Json("invalid args `path` for command `load`: command load missing required key path"));
  auto rid = call(p, "load", {{"path", "s.json"}});
  // The rid is a real one here, so the wrong type of key is the only thing left to complain about.
  EXPECT_EQ(call(p, "get", {{"rid", rid}, {"key", 3}}, false),
            Json("invalid args `key` for command `get`: invalid type: integer `3`, expected a string"));
  // Returning false tells the caller that the command is not one of this plugin's. The helper
  // above expects true, so the call is built by hand.
  Call unknown("plugin:store|drop", Json::object());
  EXPECT_FALSE(p.handle("drop", unknown.inv));
}

TEST(Store, NamesAreConfinedToTheFolder) {
  TempDir dir;
  // The store folder sits one level down, so an accepted "../escape.json" would land in dir.path,
  // where the last check looks for it and the cleanup still reaches it.
  auto inner = dir.path / "data";
  std::filesystem::create_directories(inner);
  StorePlugin p(inner);
  // The explicit length 5 keeps the NUL and the x after it. Built from the bare literal, the
  // string would end after "nul" and be an ordinary name.
  for (const std::string& bad : std::vector<std::string>{"../escape.json", "/tmp/abs.json", "sub/x.json", "..", ".", "",
                          "a\\b.json", std::string("nul\0x", 5)}) {
    SCOPED_TRACE(bad);
    auto err = call(p, "load", {{"path", bad}}, false);
    EXPECT_TRUE(err.is_string());
    // get_store must refuse these names as well, instead of answering null as it does for a valid
    // name that is not open.
    EXPECT_EQ(call(p, "get_store", {{"path", bad}}, false).is_string(), true);
  }
  auto rid = call(p, "load", {{"path", "..hidden.json"}});  // no separator: stays inside
  call(p, "save", {{"rid", rid}});
  EXPECT_TRUE(std::filesystem::exists(inner / "..hidden.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "escape.json"));
}

TEST(Store, DamagedFileIsMovedAsideAndLogged) {
  TempDir dir;
  write_file(dir.path / "app-state.json", "{\"device_id\": \"dev_1\", ");  // cut short
  log::set_sink(&capture);
  StorePlugin p(dir.path);
  auto rid = call(p, "load", {{"path", "app-state.json"}});
  // The load has been answered by now, so what it logged is already in g_lines when the sink is
  // taken away.
  log::set_sink(nullptr);
  EXPECT_EQ(call(p, "length", {{"rid", rid}}), Json(0));
  int aside = 0;
  // The end of the new name is not fixed, so the file is found by its prefix. Its bytes must equal
  // the damaged input: the content is kept for rescue, not dropped.
  for (auto& e : std::filesystem::directory_iterator(dir.path))
    if (e.path().filename().string().rfind("app-state.json.damaged-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), "{\"device_id\": \"dev_1\", ");
    }
  EXPECT_EQ(aside, 1);
  std::lock_guard lock(g_lines_mu);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_NE(g_lines.back().find("app-state.json is damaged"), std::string::npos) << g_lines.back();
  // A JSON value that is not an object is damaged too.
  write_file(dir.path / "list.json", "[1,2]");
  auto rid2 = call(p, "load", {{"path", "list.json"}});
  EXPECT_EQ(call(p, "length", {{"rid", rid2}}), Json(0));
}

// The child saves and is killed between the write of the temporary file and
// the rename: the store file keeps its previous complete content.
TEST(Store, KillBetweenWriteAndRenameLosesNothing) {
  TempDir dir;
  {
    // Writes the complete generation that has to survive the kill.
    Store s(dir.path / "app-state.json");
    s.set("sets", Json::array({1, 2, 3}));
    s.save();
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteHooks hooks;
    // SIGKILL cannot be caught, so no destructor or exit handler in the child gets a chance to
    // tidy up or finish the save.
    hooks.before_rename = [](const std::filesystem::path&) { ::kill(::getpid(), SIGKILL); };
    Store s(dir.path / "app-state.json", hooks);
    s.load();
    s.set("sets", Json::array());
    // One MiB makes the new content far larger than the old, so a save that wrote straight into
    // the store file would leave clear traces.
    s.set("new", std::string(1 << 20, 'x'));
    s.save();
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Proves that the child died in the hook. A normal exit would mean that the rename had gone
  // through and the checks below tested nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  Store s(dir.path / "app-state.json");
  s.load();
  EXPECT_EQ(s.get("sets"), Json::array({1, 2, 3}));
  EXPECT_FALSE(s.has("new"));
}

// Killed at arbitrary moments while saving in a loop: the file on disk is
// always one complete generation.
TEST(Store, KillAtRandomMomentsKeepsACompleteGeneration) {
  TempDir dir;
  // The fixed seed gives the same delays on each run, from 2 ms to just under 22 ms. Where in a
  // save the kill lands still depends on the machine.
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Store s(dir.path / "s.json");
      // Each round starts from the file that the kill before it left behind.
      s.load();
      // The loop has no end; the child leaves it only through the parent's kill.
      for (int gen = 0;; ++gen) {
        s.set("gen", gen);
        // Length and letter both follow from gen, so a mix of two generations shows. For gen 30
        // the blob is 200002 times 'e' (30 % 7 is 2, 30 % 26 is 4).
        s.set("blob", std::string(200000 + gen % 7, char('a' + gen % 26)));
        s.save();
      }
    }
    ::usleep(2000 + rng() % 20000);
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that nothing writes to the file while it is
    // checked.
    waitpid(child, &status, 0);
    if (!std::filesystem::exists(dir.path / "s.json")) continue;  // killed before the first save
    Store s(dir.path / "s.json");
    s.load();
    // Loading a damaged file yields an empty store, so a missing "gen" is the sign of damage.
    ASSERT_TRUE(s.has("gen")) << "round " << round << ": the file was damaged";
    int gen = s.get("gen")->get<int>();
    EXPECT_EQ(s.get("blob")->get<std::string>(), std::string(200000 + gen % 7, char('a' + gen % 26)));
  }
  // A load moves a damaged file aside under such a name, so this also catches damage met by a
  // child at its start.
  for (auto& e : std::filesystem::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos);
}

// Two saves in flight: the first is held between its write and its rename
// until the second has renamed (or half a second passed). The older snapshot
// must never be renamed over the newer one.
TEST(Store, OverlappingSavesEndWithTheLastWrite) {
  TempDir dir;
  auto target = dir.path / "s.json";
  std::atomic<int> hooks{0};
  WriteHooks h;
  h.before_rename = [&](const std::filesystem::path&) {
    // fetch_add returns the count before the call, so only the first save sees 0 and is held. The
    // later one passes straight through.
    if (hooks.fetch_add(1) != 0) return;
    // The limit is needed because a store that makes the second save wait for the first would
    // otherwise never get out of this loop.
    for (int i = 0; i < 250; ++i) {
      if (read_file(target).find("\"second\"") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  StorePlugin p(dir.path, h);
  auto rid = call(p, "load", {{"path", "s.json"}});
  call(p, "set", {{"rid", rid}, {"key", "n"}, {"value", "first"}});
  // Sent without the helper, which would wait for the answer and so never let the second save
  // start.
  Call first("plugin:store|save", {{"rid", rid}});
  ASSERT_TRUE(p.handle("save", first.inv));
  while (hooks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The hook has been entered by now, so the first save has already written its snapshot with
  // "first".
  call(p, "set", {{"rid", rid}, {"key", "n"}, {"value", "second"}});
  call(p, "save", {{"rid", rid}});
  for (int i = 0; i < 1000 && !first.answer->has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(first.ok());
  // Reads the file through a fresh store, because the plugin's memory would show "second" in
  // either case.
  Store check(target);
  check.load();
  EXPECT_EQ(check.get("n"), Json("second"));
}
