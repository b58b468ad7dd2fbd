// The local MCP commands through the window-less driver, one process per
// run: adding and probing real servers, the store across restarts, an
// unreadable store, concurrent adds, and kill -9 in the middle of saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/store.hpp"
#include "local_mcp/tests/driver.hpp"
#include "local_mcp/tests/peer.hpp"
#include "net/tests/loopback_listener.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::TempDir;
using wendral::local_mcp::testing::Driver;
using wendral::local_mcp::testing::Peer;
namespace fs = std::filesystem;

namespace {
Json add(const std::string& name, const std::string& url, Json extra = Json::object()) {
  Json args = {{"name", name}, {"url", url}};
  for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
  return {{"cmd", "local_mcp_add"}, {"args", args}};
}
Json list() { return {{"cmd", "local_mcp_list"}}; }

const Json& ok(std::map<long, Json>& a, long seq) {
  EXPECT_TRUE(a[seq].contains("ok")) << seq << ": " << a[seq];
  return a[seq]["ok"];
}

int closed_port() {
  int port = 0;
  int fd = net::testing::listen_loopback(1, port);
  ::close(fd);
  return port;
}
}  // namespace

class InvokePeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started side by side: each Node process takes seconds to start on a
    // busy machine.
    std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {{"large", {"--tools", "500"}}};
    for (const char* k : {"streamable", "streamable-sse", "legacy", "both", "paging", "auth-401", "echo", "no-info",
                          "auth-401-bare", "scope-403", "tools-error", "silent-init", "endless-cursor"})
      kinds.push_back({k, {}});
    std::vector<std::future<std::unique_ptr<Peer>>> started;
    for (const auto& [kind, args] : kinds)
      started.push_back(std::async(std::launch::async, [kind, args] { return std::make_unique<Peer>(kind, args); }));
    for (std::size_t i = 0; i < kinds.size(); i++) peers_[kinds[i].first] = started[i].get();
  }
  static void TearDownTestSuite() { peers_.clear(); }
  static Peer& peer(const std::string& k) { return *peers_.at(k); }
  static inline std::map<std::string, std::unique_ptr<Peer>> peers_;
};

TEST_F(InvokePeers, AddProbeListAndRestart) {
  Driver d;
  std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/mcp";
  std::string log;
  auto a = d.run({add("Streamable", peer("streamable").url()),                                     // 1
                  add("Legacy", peer("legacy").url()),                                             // 2
                  add("Both SSE", peer("both").url("/sse"), {{"transport", " SSE "}}),             // 3
                  add("Paged", peer("paging").url()),                                              // 4
                  add("Locked", peer("auth-401").url()),                                           // 5
                  add("Keyed", peer("auth-401").url(), {{"staticToken", " tok "}}),                // 6
                  add("Down", "http://user:secret@127.0.0.1:" + dead.substr(17) + "?key=hidden"),  // 7
                  add("Echo", peer("echo").url(), {{"staticToken", "t-1"}, {"headers", {{"X-Team", "a"}}}}),  // 8
                  {{"cmd", "local_mcp_relay_status"}}},                                            // 9
                 &log);
  EXPECT_EQ(ok(a, 1)["status"], "ready");
  EXPECT_EQ(ok(a, 1)["transport"], "streamable_http");
  EXPECT_EQ(ok(a, 1)["serverName"], "peer-streamable");
  EXPECT_EQ(ok(a, 1)["tools"].size(), 3u);
  EXPECT_EQ(ok(a, 2)["transport"], "sse");
  EXPECT_EQ(ok(a, 2)["status"], "ready");
  EXPECT_EQ(ok(a, 3)["transport"], "sse");
  EXPECT_EQ(ok(a, 4)["tools"].size(), 3u);
  EXPECT_EQ(ok(a, 5)["status"], "needs_auth");
  EXPECT_EQ(ok(a, 5)["authKind"], "oauth");
  EXPECT_EQ(ok(a, 6)["status"], "error");
  EXPECT_EQ(ok(a, 6)["authKind"], "static");
  EXPECT_EQ(ok(a, 6)["lastError"], "the server rejected the access token (401)");
  EXPECT_EQ(ok(a, 7)["status"], "error");
  EXPECT_FALSE(ok(a, 7)["lastError"].get<std::string>().empty()) << a[7];
  EXPECT_EQ(ok(a, 8)["headersCount"], 1);
  EXPECT_EQ(ok(a, 9), Json::parse(R"({"connected":false})"));
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  // The echo server saw the token and the custom header.
  bool saw = false;
  for (const auto& r : peer("echo").requests_when([](const std::vector<Json>& rs) {
         for (const auto& r : rs)
           if (r["headers"].value("authorization", "") == "Bearer t-1") return true;
         return false;
       }))
    saw = saw || (r["headers"].value("authorization", "") == "Bearer t-1" && r["headers"].value("x-team", "") == "a");
  EXPECT_TRUE(saw);

  // A new process lists the same servers from the sealed file, in the order
  // they were stored.
  auto b = d.run({list(), add(" streamable ", peer("streamable").url())});
  ASSERT_EQ(ok(b, 1).size(), 8u);
  std::set<Json> added, listed;
  for (long s = 1; s <= 8; ++s) added.insert(ok(a, s));
  for (const auto& v : ok(b, 1)) listed.insert(v);
  EXPECT_EQ(listed, added);
  EXPECT_EQ(b[2]["err"], "a server named \"streamable\" already exists — pick another name");
}

// The other fixtures as the command stores them; the servers that never
// finish are cut by a shortened probe limit.
TEST_F(InvokePeers, EveryOtherFixtureAsTheCommandStoresIt) {
  struct Case {
    std::string kind, transport, status, last_error;  // lastError: a prefix
    std::size_t tools = 0;
    std::string server_name = {};
  };
  const Case cases[] = {
      {"streamable-sse", "auto", "ready", "", 3, "peer-streamable-sse"},  // answers as event streams
      {"large", "auto", "ready", "", 500, "peer-large"},
      {"no-info", "auto", "ready", "", 3, ""},
      // Streamable HTTP fails on a bare 401; the legacy GET's 401 asks for a sign-in.
      {"auth-401-bare", "auto", "needs_auth", ""},
      {"scope-403", "http", "error", "Send message error Insufficient scope"},
      {"scope-403", "auto", "error", "GET answered http 403 Forbidden"},
      {"tools-error", "http", "error", "tools/list failed: Mcp error: -32603: listing is broken here"},
      {"silent-init", "auto", "error", "server unreachable: no MCP response within 1500ms"},
      {"endless-cursor", "auto", "error", "server unreachable: no MCP response within 1500ms"},
  };
  Driver d;
  d.options = {"--probe-deadline", "1.5"};
  std::vector<Json> lines;
  for (std::size_t i = 0; i < std::size(cases); i++)
    lines.push_back(
        add(cases[i].kind + " " + std::to_string(i), peer(cases[i].kind).url(), {{"transport", cases[i].transport}}));
  auto a = d.run(lines);
  for (std::size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.kind + " over " + c.transport);
    const Json& v = ok(a, static_cast<long>(i + 1));
    EXPECT_EQ(v["status"], c.status) << v;
    std::string last_error = v.value("lastError", "");
    EXPECT_TRUE(last_error.starts_with(c.last_error) && last_error.empty() == c.last_error.empty()) << last_error;
    EXPECT_EQ(v["tools"].size(), c.tools);
    if (c.status == "ready") {
      EXPECT_EQ(v.value("serverName", ""), c.server_name);
    }
  }
}

TEST(Invoke, UnreadableStoreIsKeptAside) {
  Driver d;
  fs::create_directories(d.data());
  std::ofstream(d.file(), std::ios::binary) << "written by some other version";
  std::string log;
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  auto a = d.run({list(), {{"wait_answers", true}}, add("A", url)}, &log);
  EXPECT_EQ(ok(a, 1), Json::array());
  EXPECT_EQ(ok(a, 3)["name"], "A");
  EXPECT_NE(log.find("local-mcp store did not decrypt/decode; starting empty"), std::string::npos) << log;
  EXPECT_NE(log.find("kept it as local-mcp.bin.unreadable-"), std::string::npos) << log;
  int aside = 0;
  for (const auto& e : fs::directory_iterator(d.data()))
    if (e.path().filename().string().starts_with("local-mcp.bin.unreadable-")) {
      ++aside;
      std::ifstream f(e.path(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "written by some other version");
    }
  EXPECT_EQ(aside, 1);
  auto again = d.run({list()});
  EXPECT_EQ(ok(again, 1).size(), 1u);  // the new file reads back
}

TEST(Invoke, ConcurrentAddsKeepEveryServerOnce) {
  Driver d;
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  std::vector<Json> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(add("S" + std::to_string(i), url));
  for (int i = 0; i < 4; ++i) lines.push_back(add(i % 2 ? "same" : "SAME", url));
  auto a = d.run(lines);
  int same_ok = 0, same_dup = 0;
  for (long s = 13; s <= 16; ++s) {
    if (a[s].contains("ok")) ++same_ok;
    if (a[s].contains("err")) ++same_dup;
  }
  EXPECT_EQ(same_ok, 1);
  EXPECT_EQ(same_dup, 3);
  auto after = d.run({list()});
  std::set<std::string> names;
  for (const auto& v : ok(after, 1)) names.insert(v["name"].get<std::string>());
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(ok(after, 1).size(), 13u);
}

TEST(Invoke, KillDuringSavesLosesNothing) {
  Driver d;
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  std::mt19937 rng(12345);
  std::set<std::string> answered;  // ids whose add was answered (saved first)
  // The file is whole after every kill: the next process reads it (its first
  // line lists the servers) and it holds every answered add.
  auto expect_all_answered = [&](const Json& listed, int round) {
    ASSERT_TRUE(listed.contains("ok")) << "round " << round << ": " << listed;
    std::set<std::string> stored;
    for (const auto& v : listed["ok"]) stored.insert(v["id"].get<std::string>());
    for (const auto& id : answered) ASSERT_TRUE(stored.count(id)) << "round " << round << " lost " << id;
  };
  int n = 0;
  for (int round = 0; round < 20; ++round) {
    int in, out, er;
    pid_t pid = d.start(&in, &out, &er);
    std::string text = list().dump() + "\n";
    for (int i = 0; i < 10; ++i) text += add("K" + std::to_string(n++), url).dump() + "\n";
    (void)!::write(in, text.data(), text.size());
    // Read the list and a random count of adds, then kill in the middle of the rest.
    int stop_after = std::uniform_int_distribution<int>(1, 8)(rng);
    std::optional<Json> listed;
    int adds = 0;
    std::string pending;
    std::vector<Json> answers;
    char chunk[4096];
    while (!listed || adds < stop_after) {
      ssize_t k = ::read(out, chunk, sizeof chunk);
      if (k <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(k));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        Json j = Json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (!j.is_object() || !j.contains("seq")) continue;
        if (j["seq"] == 1) listed = j;
        else ++adds;
        answers.push_back(std::move(j));
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(in);
    pending += Driver::drain(out);
    ::close(er);
    ASSERT_TRUE(listed) << "round " << round;
    expect_all_answered(*listed, round);
    std::istringstream lines(pending);
    std::string line;
    while (std::getline(lines, line)) answers.push_back(Json::parse(line, nullptr, false));
    for (const auto& j : answers)
      if (j.is_object() && j.value("seq", 0L) != 1 && j.contains("ok")) answered.insert(j["ok"]["id"].get<std::string>());
  }
  auto after = d.run({list()});
  expect_all_answered(after[1], 20);
  EXPECT_GE(answered.size(), 20u);
  for (const auto& e : fs::directory_iterator(d.data()))
    EXPECT_FALSE(e.path().filename().string().starts_with("local-mcp.bin.unreadable-"));
}
