// Argument readers, the dispatcher's exactly-once answers, the device id cell
// and the crash-report scrubbing rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <type_traits>

#include "core/runtime.hpp"
#include "shell/commands.hpp"
#include "shell/crash/crash.hpp"
#include "shell/crash/scrub.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"

namespace wendral::shell {
namespace {

TEST(Entry, ExtractionSwitchLooksOnlyAtArgumentsAfterTheProgramName) {
  struct Case {
    std::vector<const char*> argv;
    bool child;
  };
  const std::vector<Case> cases = {
      {{"wendral", "--wendral-extract-pdf"}, true},
      {{"wendral", "a", "b", "--wendral-extract-pdf"}, true},
      {{"wendral", "--wendral-extract-pdf=1"}, false},
      {{"wendral", "--Wendral-extract-pdf"}, false},
      {{"wendral", "--wendral-extract-pd"}, false},
      {{"wendral"}, false},
      {{"--wendral-extract-pdf"}, false},
      {{"--wendral-extract-pdf", "wendral://inbox"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wants_extraction_child(static_cast<int>(c.argv.size()), c.argv.data()), c.child)
        << (c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
}

TEST(Args, ChannelIds) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"__CHANNEL__:12", 12},     {"__CHANNEL__:+12", 12},  {"__CHANNEL__:0", 0},
      {"__CHANNEL__:4294967295", 4294967295u},              {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},  {"__CHANNEL__:+", std::nullopt}, {"__CHANNEL__:1a", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt}, {"__channel__:1", std::nullopt}, {"12", std::nullopt},
      {"__CHANNEL__:++1", std::nullopt}};
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_channel_id(text), id) << text;
}

// A window-less caller whose channel frames are kept.
struct FakeWebview : WebviewRef {
  bool window_own = true;
  std::string label() const override { return "main"; }
  bool is_window_webview() const override { return window_own; }
  std::shared_ptr<ChannelSink> channels() override { return nullptr; }
  std::shared_ptr<Window> window() override { return nullptr; }
};

struct Captured {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, Answer>> answers;
  Responder responder(int tag) {
    return Responder([this, tag](Answer a) {
      std::lock_guard lock(mu);
      answers.emplace_back(tag, std::move(a));
      cv.notify_all();
    });
  }
  bool wait(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() >= n; });
  }
};

Invocation make_call(std::string cmd, Json payload, Responder r, bool window_own = true) {
  auto wv = std::make_shared<FakeWebview>();
  wv->window_own = window_own;
  Invocation inv;
  inv.command = std::move(cmd);
  inv.payload.value = std::move(payload);
  inv.webview = wv;
  inv.responder = std::move(r);
  return inv;
}

TEST(Dispatcher, UnknownNamesReturnFalseAndLeaveTheCallUnanswered) {
  Dispatcher d(command_table(), nullptr);
  Captured cap;
  for (const std::string& name : std::vector<std::string>{"HOST_OS", "host_os ", "host_o", "hostos_", "abcdefgh", std::string(30, 'x'),
                           std::string(33, 'x'), std::string()}) {
    EXPECT_FALSE(d.invoke(make_call(name, Json::object(), cap.responder(0)))) << name;
  }
  EXPECT_TRUE(cap.answers.empty());
  EXPECT_TRUE(d.invoke(make_call("host_os", Json::object(), cap.responder(1))));
  ASSERT_EQ(cap.answers.size(), 1u);
  EXPECT_EQ(cap.answers[0].second.json_text, "\"linux\"");
}

TEST(Dispatcher, ModesOfTheTable) {
  const std::set<std::string> sync = {
      "artifact_strip_hint_links", "artifact_view_register", "artifact_view_release", "chat_stream_unsubscribe",
      "deep_link_scheme", "device_id_elect", "email_view_register", "email_view_release", "hide_menubar_window",
      "host_os", "inbox_unsubscribe", "ipc_raw_body_probe", "mask_lease_release", "mask_vault_close",
      "mask_vault_status", "mcp_app_register", "mcp_app_release", "space_stream_unsubscribe",
      "thread_stream_unsubscribe", "updater_is_enabled", "window_maximize_button_rect"};
  const std::set<std::string> raw = {"agent_upload_avatar", "members_upload_avatar", "org_upload_logo",
                                     "chat_upload_attachment", "chat_put_docx_reviewed", "set_upload_file",
                                     "cache_file_for_open", "save_bytes_file", "extract_document"};
  std::size_t n_sync = 0, n_raw = 0;
  for (const Binding* b : command_table().all()) {
    EXPECT_EQ(b->mode == Mode::sync, sync.count(b->name) == 1) << b->name;
    EXPECT_EQ(b->raw, raw.count(b->name) == 1) << b->name;
    n_sync += b->mode == Mode::sync;
    n_raw += b->raw;
  }
  // Every command named above is in the table.
  EXPECT_EQ(n_sync, sync.size());
  EXPECT_EQ(n_raw, raw.size());
}

TEST(Dispatcher, CallerMustBeAWindowsOwnWebview) {
  Dispatcher d(command_table(), nullptr);
  Captured cap;
  EXPECT_TRUE(d.invoke(make_call("window_maximize_button_rect", Json::object(), cap.responder(0), false)));
  ASSERT_EQ(cap.answers.size(), 1u);
  EXPECT_EQ(cap.answers[0].second.kind, Answer::Kind::error);
  EXPECT_EQ(cap.answers[0].second.json_text, "\"current webview is not a WebviewWindow\"");
}

struct Counter {
  int n = 0;
};

// The table owns its bindings once: a copy would free them twice, so there
// is none, and a move hands the same bindings over.
TEST(CommandTable, OwnsItsBindingsAndMovesThemWithoutCopying) {
  EXPECT_FALSE(std::is_copy_constructible_v<CommandTable>);
  EXPECT_FALSE(std::is_copy_assignable_v<CommandTable>);
  auto alive = std::make_shared<int>(0);
  {
    CommandTable a;
    a.add(sync_binding("kept", {}, [alive](Call&) { return Reply::ok(*alive); }));
    const Binding* kept = a.find("kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(alive.use_count(), 2);
    CommandTable b(std::move(a));
    EXPECT_EQ(b.find("kept"), kept);
    EXPECT_EQ(b.size(), 1u);
    CommandTable c;
    c = std::move(b);
    EXPECT_EQ(c.find("kept"), kept);
    EXPECT_EQ(c.all(), std::vector<const Binding*>{kept});
    EXPECT_EQ(alive.use_count(), 2);  // one binding, wherever it moved
  }
  EXPECT_EQ(alive.use_count(), 1);  // freed once with the last table
}

TEST(Dispatcher, AsyncAnswersMayComeOutOfOrderAndFailuresAreAnswered) {
  CommandTable t;
  t.add(async_binding("slow_cmd", {arg::u32("ms")}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    co_await rt::sleep_for(std::chrono::milliseconds(c->args.u32("ms")));
    co_return Reply::ok(c->args.u32("ms"));
  }));
  t.add(async_binding("throws_async", {}, [](std::shared_ptr<Call>) -> rt::awaitable<Reply> {
    throw std::runtime_error("vault store poisoned");
    co_return Reply::ok();
  }));
  t.add(sync_binding("throws_sync", {}, [](Call&) -> Reply { throw std::runtime_error("boom"); }));
  t.add(sync_binding("counted", {arg::state<Counter>("counter")}, [](Call& c) {
    return Reply::ok(++c.args.state<Counter>("counter")->n);
  }));

  struct App : AppHandle {
    StateManager s;
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    void post_main(std::function<void()> f) override { f(); }
    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    StateManager& states() override { return s; }
    void exit(int) override {}
    void restart() override {}
  };
  auto app = std::make_shared<App>();
  Dispatcher d(t, app);
  Captured cap;
  EXPECT_TRUE(d.invoke(make_call("slow_cmd", {{"ms", 300}}, cap.responder(1))));
  EXPECT_TRUE(d.invoke(make_call("slow_cmd", {{"ms", 0}}, cap.responder(2))));
  EXPECT_TRUE(d.invoke(make_call("slow_cmd", {{"ms", -1}}, cap.responder(3))));  // fails in the task
  EXPECT_TRUE(d.invoke(make_call("throws_async", nullptr, cap.responder(4))));
  EXPECT_TRUE(d.invoke(make_call("throws_sync", nullptr, cap.responder(5))));
  EXPECT_TRUE(d.invoke(make_call("counted", nullptr, cap.responder(6))));
  app->s.manage(std::make_shared<Counter>());
  EXPECT_TRUE(d.invoke(make_call("counted", nullptr, cap.responder(7))));
  // A responder takes one answer (see the core's tests), so seven answers
  // mean every call was answered.
  ASSERT_TRUE(cap.wait(7));
  std::lock_guard lock(cap.mu);
  std::map<int, Answer> by_tag;
  std::vector<int> order;
  for (auto& [tag, a] : cap.answers) {
    by_tag.emplace(tag, a);
    order.push_back(tag);
  }
  // The 300 ms call was made first and answered after the 0 ms one.
  auto pos = [&](int tag) { return std::find(order.begin(), order.end(), tag) - order.begin(); };
  EXPECT_LT(pos(2), pos(1));
  EXPECT_EQ(by_tag[1].json_text, "300");
  EXPECT_EQ(by_tag[3].json_text,
            "\"invalid args `ms` for command `slow_cmd`: invalid value: integer `-1`, expected u32\"");
  EXPECT_EQ(by_tag[4].kind, Answer::Kind::error);
  EXPECT_EQ(by_tag[4].json_text, "\"command throws_async failed: vault store poisoned\"");
  EXPECT_EQ(by_tag[5].json_text, "\"command throws_sync failed: boom\"");
  EXPECT_EQ(by_tag[6].json_text,
            "\"state not managed for field `counter` on command `counted`. You must call `.manage()` before using "
            "this command\"");
  EXPECT_EQ(by_tag[7].json_text, "1");
}

TEST(DeviceId, ConcurrentFirstCallsAllSeeOneValue) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(16);
  std::atomic<bool> go{false};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[static_cast<std::size_t>(i)] = elect_device_id(i % 4 == 0 ? "" : "dev_" + std::to_string(i));
    });
  go = true;
  for (auto& t : threads) t.join();
  std::string winner = elected_device_id();
  ASSERT_FALSE(winner.empty());
  for (const auto& s : seen) {
    if (!s.empty()) {
      EXPECT_EQ(s, winner);
    }
  }
  EXPECT_EQ(elect_device_id("dev_late"), winner);
}

TEST(CrashScrub, Urls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"request to http://127.0.0.1:8080/a/b?c=1 failed", "request to http://127.0.0.1:8080/[redacted] failed"},
      {"(see https://localhost/a/b)", "(see https://localhost/[redacted])"},
      {"https://localhost:443, next", "https://localhost:443, next"},
      {"xhttps://localhost/p", "xhttps://localhost/[redacted]"},
      {"https://gr\xC3\xBC\xC3\x9F" "e/x", "https://gr/[redacted]"},
      {"text ending in http://", "text ending in http://"},
      {"no url here", "no url here"},
      {"https://bob:secret@host.example/p", "https://host.example/[redacted]"},
      {"https://bob:pa$s@h/x", "https://h/[redacted]"},
      {"https://bob:p@ss@h/x y", "https://h/[redacted] y"},
      {"https://token@h", "https://h"},
      {"wss://relay.example/connect?ticket=abc123 closed", "wss://relay.example/[redacted] closed"},
      {"ws://127.0.0.1:9/x, ftp://u:p@files.example/y", "ws://127.0.0.1:9/[redacted], ftp://files.example/[redacted]"},
      {"a http://h/1 b https://k/2", "a http://h/[redacted] b https://k/[redacted]"},
      {"[http://h/x] 'https://h/y' \"http://h/z\"", "[http://h/[redacted]] 'https://h/[redacted]' \"http://h/[redacted]\""},
      {"http://h/a\xE2\x80\xA8tail", "http://h/[redacted]\xE2\x80\xA8tail"},
      {"http://h/a\xC2\xA0tail", "http://h/[redacted]\xC2\xA0tail"},
      {"http://h/a\ttail", "http://h/[redacted]\ttail"},
      {"http://h?q=1", "http://h/[redacted]"},
      {"://nothing", "://nothing"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(crash::scrub_urls(in), out) << in;
    EXPECT_EQ(crash::scrub_urls(out), out) << "scrubbing twice changes " << out;
  }
}

TEST(CrashScrub, EventLosesPersonalFields) {
  Json ev = {{"server_name", "wendral-desktop"},
             {"user", {{"id", "u1"}}},
             {"request", {{"url", "https://x/y"}}},
             {"breadcrumbs", Json::array({{{"message", "m"}}})},
             {"message", "at https://api.example/v2/me?token=t"},
             {"culprit", "src/x.cpp:1:2"},
             {"transaction", "GET https://a.example/p"},
             {"logentry", {{"message", "see http://h/secret"}}},
             {"exception", {{"values", Json::array({{{"type", "panic"}, {"value", "wss://r/x?ticket=1"}}})}}}};
  crash::scrub_event(ev);
  EXPECT_FALSE(ev.contains("server_name"));
  EXPECT_FALSE(ev.contains("user"));
  EXPECT_FALSE(ev.contains("request"));
  EXPECT_EQ(ev["breadcrumbs"], Json::array());
  EXPECT_EQ(ev["message"], "at https://api.example/[redacted]");
  EXPECT_EQ(ev["culprit"], "src/x.cpp:1:2");
  EXPECT_EQ(ev["transaction"], "GET https://a.example/[redacted]");
  EXPECT_EQ(ev["logentry"]["message"], "see http://h/[redacted]");
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "wss://r/[redacted]");
}

TEST(CrashDsn, ParseAndEndpoint) {
  auto builtin = crash::Dsn::parse(crash::builtin_dsn());
  ASSERT_TRUE(builtin);
  EXPECT_EQ(crash::builtin_dsn().size(), 95u);
  EXPECT_EQ(builtin->public_key.size(), 32u);
  EXPECT_EQ(builtin->envelope_url().rfind("https://o45081277.ingest.us.crash.wendral.app/api/", 0), 0u);
  auto local = crash::Dsn::parse("http://abc123@127.0.0.1:4567/42");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->envelope_url(), "http://127.0.0.1:4567/api/42/envelope/");
  EXPECT_NE(local->auth_header().find("sentry_key=abc123"), std::string::npos);
  for (const char* bad : {"", "not a dsn", "https://host/1", "https://k@host/", "https://k@host/abc",
                          "http://abc@remote.example/1", "ftp://abc@127.0.0.1/1", "https://zz@h/1"})
    EXPECT_FALSE(crash::Dsn::parse(bad)) << bad;
}

TEST(CrashOptions, ProxiesFromTheEnvironment) {
  auto env_of = [](std::map<std::string, std::string> m) {
    return [m](const char* n) -> std::optional<std::string> {
      auto it = m.find(n);
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  };
  crash::Options o;
  crash::read_proxies(o, env_of({{"http_proxy", "http://p:1"}, {"SSL_VERIFY", "false"}}));
  EXPECT_EQ(o.http_proxy, "http://p:1");
  EXPECT_EQ(o.https_proxy, "http://p:1");
  crash::read_proxies(o, env_of({{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"},
                                 {"https_proxy", "http://c:1"}}));
  EXPECT_EQ(o.http_proxy, "http://a:1");
  EXPECT_EQ(o.https_proxy, "http://c:1");
}

}  // namespace
}  // namespace wendral::shell
