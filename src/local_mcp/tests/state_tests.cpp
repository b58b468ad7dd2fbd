// LocalMcpState: one load for many first callers, the statuses a load
// normalises, where "local-mcp:changed" goes, the online marking rule, and
// the add command's input checks.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "core/log.hpp"
#include "core/state.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/commands.hpp"
#include "local_mcp/state.hpp"
#include "local_mcp/tests/app.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;
using wendral::gateway::testing::TempDir;
using wendral::local_mcp::testing::RecordingApp;
namespace fs = std::filesystem;

namespace {
struct Fixture {
  TempDir dir{"wendral-lmcp-state"};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<gateway::StoreKeyProvider> keys;
  Fixture() {
    std::ofstream(dir.path / "machine-id") << "00112233445566778899aabbccddeeff\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    keys = std::make_shared<gateway::StoreKeyProvider>(s);
  }
  std::shared_ptr<LocalMcpState> state() {
    LocalMcpConfig c;
    c.data_dir = dir.path / "data";
    c.keys = keys;
    return std::make_shared<LocalMcpState>(std::move(c), app);
  }
};

rt::awaitable<int> load(std::shared_ptr<LocalMcpState> s) {
  co_await s->ensure_servers_loaded();
  co_return 0;
}
rt::awaitable<int> mark(std::shared_ptr<LocalMcpState> s, std::string org, bool online) {
  co_await s->set_org_servers_online(std::move(org), online);
  co_return 0;
}

std::mutex g_log_mu;
std::vector<std::string> g_log;
void capture(log::Level, std::string_view, std::string_view m) {
  std::lock_guard l(g_log_mu);
  g_log.emplace_back(m);
}

ServerRecord rec(std::string id, ServerStatus st, std::optional<std::string> conn, std::optional<std::string> org) {
  ServerRecord r;
  r.id = r.name = std::move(id);
  r.url = "http://127.0.0.1:1/";
  r.status = st;
  r.connection_id = std::move(conn);
  r.org_id = std::move(org);
  r.added_at = "2026-01-01T00:00:00Z";
  return r;
}
}  // namespace

TEST(State, FirstLoadHappensOnceAndNormalisesStatuses) {
  Fixture fx;
  {
    ServerStore store({fx.dir.path / "data", fx.keys});
    ASSERT_TRUE(store.load());
    store.save(1,
               {rec("a", ServerStatus::online, "c1", "o1"), rec("b", ServerStatus::offline, std::nullopt, std::nullopt),
                rec("c", ServerStatus::needs_auth, "c3", "o1"), rec("d", ServerStatus::error, std::nullopt, std::nullopt)},
               nullptr);
  }
  auto s = fx.state();
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [s] { return run(local_mcp_list(*s)); }));
  std::vector<Json> answers;
  for (auto& c : calls) answers.push_back(c.get());
  EXPECT_EQ(s->loads(), 1);
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  ASSERT_EQ(answers[0].size(), 4u);
  EXPECT_EQ(answers[0][0]["status"], "offline");  // online with a connection
  EXPECT_EQ(answers[0][1]["status"], "ready");    // offline without one
  EXPECT_EQ(answers[0][2]["status"], "needs_auth");
  EXPECT_EQ(answers[0][3]["status"], "error");
  EXPECT_TRUE(fx.app->sent.empty()) << "a load announces nothing";
  EXPECT_EQ(local_mcp_relay_status(*s), Json::parse(R"({"connected":false})"));
}

TEST(State, ChangesGoToTheTwoWindowsOnlyAndOnlineMarkingIsNarrow) {
  Fixture fx;
  auto s = fx.state();
  run(load(s));
  std::function<bool(std::vector<ServerRecord>&)> fill = [](std::vector<ServerRecord>& l) {
    l = {rec("a", ServerStatus::offline, "c1", "o1"), rec("b", ServerStatus::ready, "c2", "o2"),
         rec("c", ServerStatus::needs_auth, "c3", "o1"), rec("d", ServerStatus::ready, std::nullopt, "o1"),
         rec("e", ServerStatus::error, "c5", "o1")};
    return true;
  };
  EXPECT_TRUE(run(s->update(std::move(fill))));
  auto before = s->change_counter();
  {
    std::lock_guard l(fx.app->mu);
    EXPECT_EQ(fx.app->sent, (std::vector<std::pair<std::string, std::string>>{{"main", "local-mcp:changed"},
                                                                              {"menubar", "local-mcp:changed"}}));
    EXPECT_EQ(fx.app->last.size(), 5u);
    fx.app->sent.clear();
  }
  run(mark(s, "o1", true));
  auto list = s->servers();
  EXPECT_EQ(list[0].status, ServerStatus::online);
  EXPECT_EQ(list[1].status, ServerStatus::ready);       // another organisation
  EXPECT_EQ(list[2].status, ServerStatus::needs_auth);  // left alone
  EXPECT_EQ(list[3].status, ServerStatus::ready);       // no connection
  EXPECT_EQ(list[4].status, ServerStatus::error);
  EXPECT_EQ(s->change_counter(), before + 1);
  // Nothing changes a second time: nothing saved, nothing sent.
  {
    std::lock_guard l(fx.app->mu);
    fx.app->sent.clear();
  }
  run(mark(s, "o1", true));
  EXPECT_EQ(s->change_counter(), before + 1);
  std::lock_guard l(fx.app->mu);
  EXPECT_TRUE(fx.app->sent.empty());
}

TEST(AddChecks, InputTable) {
  std::string eighty;
  for (int i = 0; i < 40; ++i) eighty += "ş";  // two bytes each
  for (int i = 0; i < 40; ++i) eighty += "a";
  struct Case {
    AddArgs args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"  ", "http://h/", {}, {}, {}}, "give the server a name"},
      {{eighty, "http://h/", {}, {}, {}}, ""},
      {{eighty + "b", "http://h/", {}, {}, {}}, "keep the name under 80 characters"},
      {{"n", "mcp", {}, {}, {}}, "that is not a valid URL: relative URL without a base"},
      {{"n", "localhost:3000/mcp", {}, {}, {}}, "the server URL must start with http:// or https://"},
      {{"n", "ftp://h/", {}, {}, {}}, "the server URL must start with http:// or https://"},
      {{"n", "http://h:99999/", {}, {}, {}}, "that is not a valid URL: invalid port number"},
      {{"n", "http://h/", {}, std::string("websocket"), {}}, "unknown transport `websocket` (use auto, streamable_http or sse)"},
      {{"n", "http://h/", {}, std::string(" WebSocket "), {}}, "unknown transport `websocket` (use auto, streamable_http or sse)"},
      {{"n", "http://h/", {}, {}, {{"Authorization", "x"}}}, "header `Authorization` cannot be customised"},
      {{"n", "http://h/", {}, {}, {{"Host", "x"}}}, "header `Host` cannot be customised"},
      {{"n", "http://h/", {}, {}, {{"X-Forwarded-For", "x"}}}, "header `X-Forwarded-For` cannot be customised"},
      {{"n", "http://h/", {}, {}, {{"X-A", "a\nb"}}}, "the value for header `X-A` is not valid"},
      {{"n", "http://h/", {}, {}, {{"X A", "v"}}}, "`X A` is not a valid header name"},
      {{"n", "http://h/", {}, {}, {{" ", "dropped"}}}, ""},
  };
  for (const auto& c : cases) {
    auto r = check_add_args(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.args.name << " " << c.args.url << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  HeaderPairs many;
  for (int i = 0; i < 33; ++i) many.emplace_back("X-H" + std::to_string(100 + i), "v");
  EXPECT_EQ(check_add_args({"n", "http://h/", {}, {}, many}).error(), "keep custom headers under 32");
  many.pop_back();
  EXPECT_TRUE(check_add_args({"n", "http://h/", {}, {}, many}));

  auto ok = check_add_args({" Files ", " HTTP://LOCALHOST:3000 ", std::string("   "), std::string(" SSE "),
                            {{"b", "2"}, {"A", "1"}, {" ", "x"}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value().name, "Files");
  EXPECT_EQ(ok.value().url, "http://localhost:3000/");
  EXPECT_FALSE(ok.value().static_token);
  EXPECT_EQ(ok.value().choice, TransportChoice::sse);
  EXPECT_EQ(ok.value().headers, (HeaderPairs{{"A", "1"}, {"b", "2"}}));
  EXPECT_EQ(transport_choice_of(std::string("Streamable-HTTP")).value(), TransportChoice::streamable_http);
  EXPECT_EQ(transport_choice_of(std::string("http")).value(), TransportChoice::streamable_http);
  EXPECT_EQ(transport_choice_of(std::nullopt).value(), TransportChoice::automatic);

  std::string id = new_server_id();
  EXPECT_EQ(id.size(), 35u);
  EXPECT_EQ(id.substr(0, 3), "lm_");
  EXPECT_EQ(id[15], '4');  // the UUID's version nibble
  EXPECT_NE(new_server_id(), id);
  EXPECT_EQ(folded_name("  GitHub "), "github");
  EXPECT_EQ(folded_name("İSTANBUL"), folded_name("i̇stanbul"));
  EXPECT_EQ(log_safe_url("http://user:pw@127.0.0.1:3000/mcp?key=secret#f"), "http://127.0.0.1:3000/mcp");
}

TEST(State, AddLogsTheServerWithoutUserInformationOrQuery) {
  Fixture fx;
  auto s = fx.state();
  log::set_sink(capture);
  auto r = run(local_mcp_add(*s, {"Down", "http://u:secret@127.0.0.1:1/x?key=hidden#frag", {}, {}, {}}));
  log::set_sink(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value()["status"], "error");
  std::lock_guard l(g_log_mu);
  std::string added;
  for (const auto& m : g_log)
    if (m.starts_with("local-mcp: added ")) added = m;
  EXPECT_EQ(added, "local-mcp: added " + r.value()["id"].get<std::string>() + " (http://127.0.0.1:1/x) → Error");
  for (const auto& m : g_log) {
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;
    EXPECT_EQ(m.find("hidden"), std::string::npos) << m;
  }
}
