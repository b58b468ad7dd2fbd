// The application layer without a display: builder, call routing, the
// caller check and the delivery wire format.
#include <gtest/gtest.h>

#include <map>

#include "platform/app.hpp"
#include "platform/app_impl.hpp"
#include "platform/ipc_wire.hpp"

using namespace wendral;
using namespace wendral::platform;

namespace {

// Both state types are empty because only their type matters: `manage` tells states apart by type.
// They sit in an unnamed namespace, which is why the expected texts below spell them with
// "(anonymous namespace)::" in front.
struct GatewayState {};
struct VaultStore {};

// An asset source whose lookup finds nothing. It is enough for `build()` to accept the builder, so
// the refusal cases below can supply it and leave their own mistake as the thing under test.
AssetSource no_assets() {
  return {[](std::string_view) { return std::optional<Asset>(); }, nullptr};
}

// Records what the built-in plugins ask of the application.
struct FakeHandle : AppHandle {
  // Each emission becomes one line of text, so a test can compare the whole history at once, order
  // included. `emit` writes "all", the event and the dumped payload; `emit_to` writes the target
  // label in place of "all".
  std::vector<std::string> emitted;
  StateManager s;
  void emit(std::string_view e, const Json& p) override { emitted.push_back("all " + std::string(e) + " " + p.dump()); }
  void emit_to(std::string_view l, std::string_view e, const Json& p) override {
    emitted.push_back(std::string(l) + " " + std::string(e) + " " + p.dump());
  }
  // The work runs inside the call, as there is no main loop here. Anything a plugin posts is
  // therefore finished by the time `route_call` returns.
  void post_main(std::function<void()> w) override { w(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int) override {}
  void restart() override {}
};

// Stands for the calling page: `make` builds the invocation and the answers collect here. The
// responder holds a pointer to this object, so a Call has to stay in place and outlive each
// invocation it made. Answers are appended and not overwritten, so a second answer to the same
// call shows up as a size of two.
struct Call {
  std::vector<Answer> answers;
  Invocation make(std::string command, Json payload = Json::object()) {
    Invocation inv;
    inv.command = std::move(command);
    // Only the command, the payload and the responder are filled in. The webview stays unset, and
    // a test that needs one sets it on the returned invocation.
    inv.payload.value = std::move(payload);
    inv.responder = Responder([this](Answer a) { answers.push_back(std::move(a)); });
    return inv;
  }
  // Gives the text of the single error answer, which travels as a JSON string and is parsed back
  // here. With no answer, several answers or an answer that is no error it returns a marker text,
  // so the caller's comparison fails readably and no missing element is read.
  std::string only_error() const {
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].kind != Answer::Kind::error) return "<no error>";
    return Json::parse(answers[0].json_text).get<std::string>();
  }
};

}  // namespace

TEST(Builder, KeepsRegistrationOrderAndRefusesDuplicateState) {
  Builder b;
  b.register_uri_scheme("wendral-artifact", [](SchemeRequest, SchemeResponder) {})
      .plugin({"single-instance", {}, nullptr, nullptr})
      .setup([](AppHandle&) { return std::nullopt; })
      .manage(std::make_shared<GatewayState>())
      .manage(std::make_shared<VaultStore>())
      .invoke_handler([](Invocation) { return true; })
      .on_window_event([](Window&, WindowEvent&) {});
  // The list follows the order of the calls, not a grouping by kind: the setup hook stands between
  // the plugin and the two states. Entries that have a name carry it after a colon, and the single
  // hooks appear by kind alone.
  EXPECT_EQ(b.registrations(),
            (std::vector<std::string>{"scheme:wendral-artifact", "plugin:single-instance", "setup",
                                      "state:(anonymous namespace)::GatewayState",
                                      "state:(anonymous namespace)::VaultStore", "invoke_handler",
                                      "window_event_handler"}));
  // Caught by hand because the message matters as well as the exception type: it has to name the
  // state type that was registered twice. FAIL covers the case where the second `manage` returns
  // normally.
  try {
    b.manage(std::make_shared<GatewayState>());
    FAIL() << "a second GatewayState was accepted";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "state for type '(anonymous namespace)::GatewayState' is already being managed");
  }
  EXPECT_EQ(StateManager::not_managed_message("state", "auth_status"),
            "state not managed for field `state` on command `auth_status`. You must call `.manage()` before "
            "using this command");
}

// A builder has its key from the start, and two builders never share one here. The table then
// shows that a wrong registration is accepted when it is made and refused only by `build()`, and
// the last part that the built application keeps the builder's key.
TEST(Builder, InvokeKeysAreFreshAndBuildChecksRegistrations) {
  Builder a, b;
  EXPECT_EQ(a.invoke_key().size(), 32u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());

  struct Case {
    const char* what;
    std::function<void(Builder&)> add;
  };
  // Apart from the first, each row supplies assets, so a missing asset source cannot be what
  // `build()` objects to. The rows cover names the platform keeps for itself, names used twice, a
  // scheme name with a space, and two windows left with the same default label.
  const Case bad[] = {
      {"no assets", [](Builder&) {}},
      {"reserved scheme", [](Builder& x) { x.assets(no_assets()).register_uri_scheme("ipc", [](auto, auto) {}); }},
      {"page scheme", [](Builder& x) { x.assets(no_assets()).register_uri_scheme("wendral-app", [](auto, auto) {}); }},
      {"twice", [](Builder& x) {
         x.assets(no_assets()).register_uri_scheme("v", [](auto, auto) {}).register_uri_scheme("v", [](auto, auto) {});
       }},
      {"bad name", [](Builder& x) { x.assets(no_assets()).register_uri_scheme("a b", [](auto, auto) {}); }},
      {"reserved plugin", [](Builder& x) { x.assets(no_assets()).plugin({"event", {}, nullptr, nullptr}); }},
      {"label twice", [](Builder& x) { x.assets(no_assets()).window({}).window({}); }},
  };
  for (const auto& c : bad) {
    // A new builder for each row, so one row's bad registration cannot make a later row throw.
    // `add` runs outside EXPECT_THROW: an exception from the registration itself would fail the
    // test.
    Builder x;
    c.add(x);
    EXPECT_THROW(x.build(), BuildError) << c.what;
  }
  Builder ok;
  ok.assets(no_assets()).window({});
  // The key is read before `build()`, so the comparison below shows that building does not replace
  // it with a new one.
  auto key = ok.invoke_key();
  auto app = ok.build();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->invoke_key(), key);
}

TEST(Routing, PermissionRefusalReachesNoHandler) {
  App::Impl app;
  std::vector<std::pair<std::string, std::string>> asked;
  int handled = 0, plugin_calls = 0;
  // The hook answers with the refusal text, or nullopt to let the call through. For a plugin call
  // the key is the full name, such as "plugin:store|get", so a single command of a plugin can be
  // refused while "plugin:store|set" passes.
  app.reg.permission = [&](std::string_view label, std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(label, key);
    if (key == "secret" || key == "plugin:store|get") return "Command " + std::string(key) + " not allowed by ACL";
    return std::nullopt;
  };
  app.reg.invoke = [&](Invocation inv) {
    // Counted before the name is looked at, so a call the handler does not know counts too. That
    // makes the counter a measure of what reached the handler, not of what it answered.
    handled++;
    if (inv.command != "host_os") return false;
    inv.responder.ok("linux");
    return true;
  };
  app.reg.plugins.push_back({"store", {}, [&](Invocation inv) {
                               plugin_calls++;
                               if (inv.command != "set") return false;
                               inv.responder.ok(nullptr);
                               return true;
                             },
                             nullptr});

  struct Case {
    std::string command;
    std::string error;  // empty: answered ok
  };
  // The rows cover the ways a call can end: refused, answered, unknown to the application, unknown
  // to an existing plugin, and sent to a plugin that is not there. HOST_OS fails although host_os
  // works, since command names are compared with their case.
  const Case cases[] = {
      {"secret", "Command secret not allowed by ACL"},
      {"plugin:store|get", "Command plugin:store|get not allowed by ACL"},
      {"host_os", ""},
      {"HOST_OS", "Command HOST_OS not found"},
      {"plugin:store|set", ""},
      {"plugin:store|nope", "Command plugin:store|nope not found"},
      {"plugin:nothing|x", "plugin nothing not found"},
  };
  for (const auto& c : cases) {
    Call call;
    route_call(app, "menubar", call.make(c.command));
    ASSERT_EQ(call.answers.size(), 1u) << c.command;
    if (c.error.empty())
      EXPECT_NE(call.answers[0].kind, Answer::Kind::error) << c.command;
    else
      EXPECT_EQ(call.only_error(), c.error) << c.command;
  }
  EXPECT_EQ(handled, 2);       // host_os and HOST_OS; never "secret"
  EXPECT_EQ(plugin_calls, 2);  // set and nope; never get
  // The permission hook was asked once per row, also for the unknown command and the unknown
  // plugin. The check comes before the lookup, so a refused caller does not learn whether the name
  // exists.
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"menubar", "secret"}));
}

TEST(Routing, HandlerFailuresStillAnswerOnce) {
  App::Impl app;
  // Two ways for a handler to misbehave. The exception has to become an error answer carrying its
  // `what()` text. Returning false after answering would normally lead to "not found", but the
  // call already has its answer and must not get another.
  app.reg.invoke = [](Invocation inv) -> bool {
    if (inv.command == "throws") throw std::runtime_error("disk on fire");
    inv.responder.ok(1);
    return false;  // answered, then claims it did not know the name
  };
  Call thrown;
  route_call(app, "main", thrown.make("throws"));
  EXPECT_EQ(thrown.only_error(), "disk on fire");
  Call late;
  route_call(app, "main", late.make("answers"));
  ASSERT_EQ(late.answers.size(), 1u);
  EXPECT_EQ(late.answers[0].json_text, "1");
}

TEST(Routing, EventPluginEmitsToAllOrOne) {
  App::Impl app;
  auto handle = std::make_shared<FakeHandle>();
  app.handle = handle;
  Call a, b, c, d;
  // Of the four calls only the first two emit. The third has no event name and the fourth no
  // target, so each is answered with an error and leaves no line in `emitted`. The second has no
  // payload, which is emitted as null and not refused.
  route_call(app, "main", a.make("plugin:event|emit", {{"event", "wendral://org-changed"}, {"payload", {{"origin", "main"}}}}));
  route_call(app, "main", b.make("plugin:event|emit_to", {{"target", "menubar"}, {"event", "x"}}));
  route_call(app, "main", c.make("plugin:event|emit", {{"payload", 1}}));
  route_call(app, "main", d.make("plugin:event|emit_to", {{"event", "x"}}));
  EXPECT_EQ(handle->emitted,
            (std::vector<std::string>{R"(all wendral://org-changed {"origin":"main"})", "menubar x null"}));
  EXPECT_EQ(a.answers.at(0).json_text, "null");
  EXPECT_EQ(c.only_error(), "plugin:event|emit expects a non-empty text `event`");
  EXPECT_EQ(d.only_error(), "plugin:event|emit_to expects a text `target`");
}

TEST(Routing, WindowPluginNeedsAWindowWebview) {
  App::Impl app;
  Call call;
  // `make` sets no webview, so the window plugin has no window to act on. It has to answer with an
  // error instead of reaching through an empty pointer.
  route_call(app, "main", call.make("plugin:window|minimize"));
  EXPECT_EQ(call.only_error(), "current webview is not a WebviewWindow");
}

TEST(Wire, CallerCheck) {
  const std::string key = "k1";
  const std::string_view app = kAppOrigin;
  struct Case {
    const char* what;
    // The rows fill this in order: the address the view shows, the Origin header, the Referer
    // header and the invoke key. An absent header is nullopt, which is different from the text
    // "null" that a sandboxed frame sends as its origin.
    wire::Caller caller;
    bool accepted;
  };
  const std::string page = "wendral-app://localhost/index.html";
  // The key alone is not enough, and neither is the origin. Without an Origin the Referer can
  // vouch for the page, but when both are missing the call is refused, and a Referer from
  // elsewhere spoils a correct Origin. The lookalike rows begin with the application's origin and
  // go on, so a plain prefix comparison would let them in.
  const Case cases[] = {
      {"top frame", {page, app, page, key}, true},
      {"same origin without Origin", {page, std::nullopt, page, key}, true},
      {"no Origin, no Referer", {page, std::nullopt, std::nullopt, key}, false},
      {"other scheme frame", {page, "wendral-artifact://localhost", "wendral-artifact://localhost/x", key}, false},
      {"sandboxed frame", {page, "null", std::nullopt, key}, false},
      {"referer elsewhere", {page, app, "http://127.0.0.1:9/x", key}, false},
      {"lookalike origin", {page, "wendral-app://localhost.evil", std::nullopt, key}, false},
      {"wrong key", {page, app, page, std::string_view("k2")}, false},
      {"no key", {page, app, page, std::nullopt}, false},
      {"view left the app", {"http://127.0.0.1:9/", app, page, key}, false},
      {"view on lookalike host", {"wendral-app://localhostx/", app, page, key}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!wire::refuse_caller(c.caller, app, key).has_value(), c.accepted) << c.what;
  EXPECT_TRUE(wire::refuse_caller({page, app, page, std::string_view("")}, app, "").has_value());
}

TEST(Wire, FramesStayOnTheApplicationsOwnOrigins) {
  const std::vector<std::string> schemes = {"wendral-artifact"};
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Three rules meet in this table. An origin must end where the host ends, so localhostx and
  // localhost.evil.example fail. A blob address counts only with the application's own origin and
  // something after it, so the artifact scheme's blobs fail. Of the about: pages only blank, with
  // or without a fragment, and srcdoc pass.
  const Case cases[] = {
      {"wendral-app://localhost/index.html", true},
      {"wendral-app://localhost", true},
      {"wendral-artifact://localhost/artifact/0123", true},
      {"wendral-artifact://localhost", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#x", true},
      {"blob:wendral-app://localhost/6c1c2f0e-5d2f-4b5e-9f3e-1c2d3e4f5a6b", true},
      {"wendral-artifact://other/artifact/0123", false},
      {"wendral-artifact://localhost.evil.example/", false},
      {"wendral-app://localhostx/", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:8080/", false},
      {"data:text/html,<script>fetch('//x')</script>", false},
      {"blob:wendral-artifact://localhost/6c1c2f0e", false},
      {"blob:wendral-app://localhost", false},
      {"about:config", false},
      {"javascript:alert(1)", false},
      {"ipc://localhost/host_os", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::may_navigate(c.uri, kAppOrigin, schemes), c.allowed) << c.uri;
}

TEST(Wire, CallArgumentsAreReadWithTheNestingCap) {
  // At 100,000 levels a parser that recurses once per level could run out of stack. The text
  // therefore has to be refused for its depth by ordinary error handling, with the same message as
  // at 513 levels.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    std::string refusal;  // empty: read
  } cases[] = {
      {"", ""},
      {R"({"a":[1,{"b":null}]})", ""},
      {std::string(512, '[') + std::string(512, ']'), ""},
      {std::string(513, '[') + std::string(513, ']'), "the arguments nest deeper than 512 levels"},
      {deep, "the arguments nest deeper than 512 levels"},
      {"{\"a\":", "the body is not valid JSON"},
      {"{} x", "the body is not valid JSON"},
  };
  // The limit is inclusive: 512 nested arrays are read and 513 are refused. Text after a complete
  // value, as in "{} x", makes the whole body invalid and is not silently dropped.
  for (const auto& c : cases) {
    auto r = wire::read_call_arguments(c.text);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(wire::read_call_arguments("").value().value.is_null());
  // The second argument names the text in the message: "the payload" here, "the body" in the rows
  // above where it is left out.
  EXPECT_EQ(wire::read_call_arguments("[1", "payload").error(), "the payload is not valid JSON");
  // Names an argument's object repeats travel with the value, which keeps the last.
  auto r = wire::read_call_arguments(R"({"rect":{"top":1,"top":2},"n":1,"n":2})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().value, Json::parse(R"({"rect":{"top":2},"n":2})"));
  // Only the name repeated inside `rect` is listed, as the pair of argument and repeated name. The
  // top-level `n` is repeated as well but is not in the list; there the last value, 2, simply
  // wins.
  EXPECT_EQ(r.value().repeated, (std::vector<json::RepeatedName>{{"rect", "top"}}));
}

TEST(Wire, CommandNamesRoundTripThroughThePath) {
  for (std::string name : {"host_os", "plugin:window|close", "a b/c?d#e%f", "ünï", ""}) {
    auto enc = encode_command(name);
    // These characters would end or split the path of the request address, or are not allowed in
    // it as they stand. Each must be escaped, or a name such as "a b/c?d#e%f" would arrive cut
    // short.
    EXPECT_EQ(enc.find_first_of("/?#| "), std::string::npos) << name;
    EXPECT_EQ(decode_command(enc), name);
  }
  EXPECT_EQ(encode_command("plugin:event|emit"), "plugin%3Aevent%7Cemit");
  // A cut-off escape and one with digits that are not hexadecimal make the whole name invalid.
  // Decoding gives nullopt and does not pass the broken part through as text.
  EXPECT_EQ(decode_command("bad%2"), std::nullopt);
  EXPECT_EQ(decode_command("bad%zz"), std::nullopt);
  auto p = wire::split_plugin_call("plugin:opener|open_url");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->plugin, "opener");
  EXPECT_EQ(p->command, "open_url");
  EXPECT_FALSE(wire::split_plugin_call("host_os"));
}

TEST(Wire, DeliveryEntriesAreDataNotCode) {
  std::string s;
  // One input for each kind of escaping: quote, backslash and newline, a control character, the
  // line separator U+2028, and a byte that is not valid UTF-8. The last becomes the replacement
  // character U+FFFD, while the valid é after it stays as it is.
  wire::append_json_string(s, "a\"b\\c\n\x01\xe2\x80\xa8\xff\xc3\xa9");
  EXPECT_EQ(s, R"("a\"b\\c\n\u0001\u2028\ufffdé")");
  // Whatever a frame holds, it stays inside one string literal.
  std::string batch;
  // The three kinds of entry differ in shape, as the expected batch shows: a frame is [7,0,text],
  // an end is [7,1] without a text, and an event is [name, payload]. The append functions write no
  // commas between entries, so the caller adds them.
  wire::append_frame_entry(batch, 7, 0, R"("]);alert(1);//)");
  batch += ',';
  wire::append_end_entry(batch, 7, 1);
  batch += ',';
  wire::append_event_entry(batch, "e\"", "null");
  EXPECT_EQ(batch, R"([7,0,"\"]);alert(1);//"],[7,1],["e\"","null"])");
  auto parsed = Json::parse("[" + batch + "]");
  EXPECT_EQ(parsed[0][2], R"("]);alert(1);//)");
  // The batch travels as one string literal whose text is the JSON array.
  EXPECT_EQ(wire::delivery_script("[1,0,\"1\"]"),
            R"(window.__WENDRAL_IPC__&&void window.__WENDRAL_IPC__.j("[[1,0,\"1\"]]");)");
  const std::string script = wire::delivery_script(batch);
  const std::string prefix = "window.__WENDRAL_IPC__&&void window.__WENDRAL_IPC__.j(";
  ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(");")) << script;
  // Undoes the delivery step by step. Cutting the prefix and the closing ");" (two characters)
  // leaves a string literal; parsing that gives the array's text, and parsing once more gives the
  // array. `delivery_script` adds the outer brackets itself, so `batch` is passed without them.
  auto literal = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  EXPECT_EQ(Json::parse(literal.get<std::string>()), parsed) << script;
}

TEST(Wire, PageScriptCarriesLabelAndKeyAsLiterals) {
  auto s = page_script("main\"x", "abc");
  // The label holds a quote on purpose. It must arrive escaped inside the script's string literal,
  // or it would end the literal early and the rest of the label would run as script.
  EXPECT_NE(s.find(R"(const LABEL = "main\"x";)"), std::string::npos);
  EXPECT_NE(s.find(R"(const KEY = "abc";)"), std::string::npos);
  EXPECT_EQ(s.find("__LABEL__"), std::string::npos);
  EXPECT_EQ(s.find("__KEY__"), std::string::npos);
  EXPECT_NE(s.find(R"(!== "wendral-app://localhost") return;)"), std::string::npos);
}

TEST(Wire, ChannelArgumentTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  // The id has to fit 32 bits without a sign: 4294967295 is the largest, and one more is refused
  // instead of wrapping to 0. A single plus and leading zeros are accepted, while a minus,
  // trailing letters, a missing number or a prefix in other case are not.
  const Case cases[] = {
      {"__CHANNEL__:12", 12u},         {"__CHANNEL__:+12", 12u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},  {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:1a", std::nullopt}, {"__CHANNEL__:-1", std::nullopt},
      {"__channel__:1", std::nullopt}, {"12", std::nullopt},
      {"__CHANNEL__:00000000001", 1u},
  };
  for (const auto& c : cases) EXPECT_EQ(Channel::parse_id(c.text), c.id) << c.text;
}

TEST(Builder, SoftwareRenderersAreRecognised) {
  for (const char* s : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa swrast",
                        "Google SwiftShader", "Microsoft Basic Render Driver software"})
    EXPECT_TRUE(is_software_renderer(s)) << s;
  // The Radeon text mentions LLVM just as the llvmpipe one does, so the word LLVM cannot be the
  // sign of a software renderer.
  for (const char* s : {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                        "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""})
    EXPECT_FALSE(is_software_renderer(s)) << s;
}

namespace {

// A window on two side-by-side monitors, for the core plugins' queries.
struct FakeWindow : Window {
  std::string label() const override { return "main"; }
  void show() override {}
  void hide() override {}
  void unminimize() override {}
  void set_focus() override {}
  bool is_visible() const override { return true; }
  void set_decorations(bool) override {}
  void set_position(Position) override {}
  double scale_factor() const override { return 2.0; }
  std::vector<MonitorInfo> monitors() const override {
    // The monitors meet at x = 1920, and the right one ends before 1920 + 2560 = 4480. The points
    // looked up in the monitor test are chosen around these edges.
    return {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2560, 1440}, 2.0}};
  }
  std::optional<Position> cursor_position() const override { return std::nullopt; }
  void close() override {}
  Size inner_size() const override { return {1800, 1200}; }
  std::string title() const override { return "Wendral"; }
};

struct FakeWebview : WebviewRef {
  std::string name;
  std::shared_ptr<Window> win = std::make_shared<FakeWindow>();
  // Null unless a test sets it, so a page has no channels by default. The popup test puts its
  // recorder here to see the frames a menu choice sends.
  std::shared_ptr<ChannelSink> sink;
  explicit FakeWebview(std::string n) : name(std::move(n)) {}
  std::string label() const override { return name; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return sink; }
  std::shared_ptr<Window> window() override { return win; }
};

// Routes one call from the window `label` (or through `view`) and answers
// its JSON value, or {"error": text}, or {"bytes": [...]}.
Json core(App::Impl& app, const std::string& cmd, Json args = Json::object(), const std::string& label = "main",
          std::shared_ptr<FakeWebview> view = nullptr) {
  Call c;
  Invocation inv = c.make(cmd, std::move(args));
  inv.webview = view ? view : std::make_shared<FakeWebview>(label);
  // Copied before the invocation is moved into the call. The caller's name comes from the webview,
  // so when `view` is given the `label` argument has no effect.
  const std::string caller = inv.webview->label();
  route_call(app, caller, std::move(inv));
  EXPECT_EQ(c.answers.size(), 1u) << cmd;
  if (c.answers.size() != 1) return "<no answer>";
  const Answer& a = c.answers[0];
  // Bytes have no JSON text to parse, so they are wrapped under their own name. Errors are wrapped
  // too, which lets a test tell an error from a successful answer that is a plain string.
  if (a.kind == Answer::Kind::ok_bytes) return {{"bytes", a.bytes}};
  Json v = Json::parse(a.json_text);
  return a.kind == Answer::Kind::error ? Json{{"error", v}} : v;
}

// A 2×2 RGBA PNG: red, half-transparent green / blue, transparent (10,20,30).
const Bytes kPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d,
                    0x24, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                    0x1f, 0x08, 0x1b, 0x18, 0x80, 0xf4, 0x7f, 0x2e, 0x11, 0x39, 0x06, 0x00, 0x3b, 0x7c, 0x05, 0xb8,
                    0x43, 0xcc, 0xa5, 0x25, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

TEST(CorePlugins, EventListenersAreCountedPerWindowAndNamesChecked) {
  App::Impl app;
  const Json a = core(app, "plugin:event|listen", {{"event", "wendral://org-changed"}, {"handler", 7}});
  const Json b = core(app, "plugin:event|listen", {{"event", "tray-open"}, {"handler", 8}});
  ASSERT_TRUE(a.is_number_unsigned()) << a;
  ASSERT_TRUE(b.is_number_unsigned()) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(core(app, "plugin:event|unlisten", {{"event", "tray-open"}, {"eventId", b}}), Json());
  EXPECT_EQ(core(app, "plugin:event|unlisten", {{"event", "tray-open"}, {"eventId", b}}), Json());  // twice: no-op
  for (const char* bad : {"", "has space", "dot.ted", "ünï"})
    EXPECT_EQ(core(app, "plugin:event|listen", {{"event", bad}, {"handler", 1}})["error"],
              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")
        << bad;
  // The id has to be a number: the text "7" is refused and not converted.
  EXPECT_TRUE(core(app, "plugin:event|unlisten", {{"event", "x"}, {"eventId", "7"}}).contains("error"));
}

TEST(CorePlugins, WindowAndWebviewQueriesReadTheCallingWindow) {
  App::Impl app;
  EXPECT_EQ(core(app, "plugin:window|title"), "Wendral");
  EXPECT_EQ(core(app, "plugin:window|inner_size"), Json::parse(R"({"width":1800.0,"height":1200.0})"));
  // FakeWindow knows only its inner size, and the outer size is answered with the same 1800 by
  // 1200.
  EXPECT_EQ(core(app, "plugin:window|outer_size"), Json::parse(R"({"width":1800.0,"height":1200.0})"));
  EXPECT_EQ(core(app, "plugin:window|is_resizable"), true);
  EXPECT_EQ(core(app, "plugin:window|theme"), "light");
  EXPECT_EQ(core(app, "plugin:window|available_monitors").size(), 2u);
  EXPECT_EQ(core(app, "plugin:window|primary_monitor")["name"], "left");
  EXPECT_EQ(core(app, "plugin:window|cursor_position")["error"], "the pointer's position is unknown");
  EXPECT_EQ(core(app, "plugin:webview|webview_size"), Json::parse(R"({"width":1800.0,"height":1200.0})"));
  EXPECT_EQ(core(app, "plugin:webview|internal_toggle_devtools")["error"],
            "developer tools are turned off in this build");
  struct Case {
    double x, y;
    Json name;  // null: no monitor there
  };
  // A monitor owns its left and top edge but not its right and bottom one. So x = 1919.5 is still
  // on the left monitor, 1920 is already on the right one, and 4480 is on neither. The point (100,
  // 1080) is just below the left monitor, which is 1080 high.
  for (const Case& c : std::vector<Case>{{0, 0, "left"},
                                         {1919.5, 1079, "left"},
                                         {1920, 0, "right"},
                                         {4479, 1439, "right"},
                                         {4480, 0, nullptr},
                                         {100, 1080, nullptr},
                                         {-1, 5, nullptr}}) {
    const Json m = core(app, "plugin:window|monitor_from_point", {{"x", c.x}, {"y", c.y}});
    EXPECT_EQ(m.is_null() ? Json() : m["name"], c.name) << c.x << "," << c.y;
  }
  for (const char* ios_only : {"activity_name", "scene_identifier"})
    EXPECT_EQ(core(app, std::string("plugin:window|") + ios_only)["error"],
              std::string("plugin:window|") + ios_only + " is not available on Linux");
}

TEST(CorePlugins, ImagesDecodeAndStayWithTheirWindow) {
  App::Impl app;
  const Json rid = core(app, "plugin:image|from_bytes", {{"bytes", kPng}});
  ASSERT_TRUE(rid.is_number_unsigned()) << rid;
  EXPECT_EQ(core(app, "plugin:image|size", {{"rid", rid}}), Json::parse(R"({"width":2,"height":2})"));
  // Pixels come row by row with four bytes each. The last one keeps its colour 10, 20, 30 although
  // its alpha is 0, so the colours are not multiplied by the alpha on the way.
  EXPECT_EQ(core(app, "plugin:image|rgba", {{"rid", rid}})["bytes"],
            Json(Bytes{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 0}));
  // Another window's page cannot read or close it.
  EXPECT_EQ(core(app, "plugin:image|size", {{"rid", rid}}, "menubar")["error"],
            "resource id " + rid.dump() + " is invalid");
  // The failed close from the other window must leave the image alone: the owner's close on the
  // next line still succeeds, and only after it does the id become invalid for the owner too.
  EXPECT_TRUE(core(app, "plugin:resources|close", {{"rid", rid}}, "menubar").contains("error"));
  EXPECT_EQ(core(app, "plugin:resources|close", {{"rid", rid}}), Json());
  EXPECT_EQ(core(app, "plugin:image|size", {{"rid", rid}})["error"], "resource id " + rid.dump() + " is invalid");

  const Json made = core(app, "plugin:image|new", {{"rgba", Bytes{1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(core(app, "plugin:image|rgba", {{"rid", made}})["bytes"], Json(Bytes{1, 2, 3, 4}));
  EXPECT_EQ(core(app, "plugin:image|new", {{"rgba", Bytes{1, 2, 3}}, {"width", 1}, {"height", 1}})["error"],
            "the RGBA data holds 3 bytes, not width × height × 4");
  // Forty bytes keep the PNG signature and the header chunk, 8 + 25 = 33 bytes, but stop before
  // any pixel data. The file is recognisable as a PNG and still cannot be decoded. Only the start
  // of the message is compared, as the rest is the decoder's reason.
  Bytes broken(kPng.begin(), kPng.begin() + 40);
  EXPECT_EQ(core(app, "plugin:image|from_bytes", {{"bytes", broken}})["error"].get<std::string>().rfind(
                "could not decode the image: ", 0),
            0u);
  EXPECT_TRUE(core(app, "plugin:image|from_path", {{"path", "/nonexistent/icon.png"}}).contains("error"));
}

TEST(CorePlugins, MenusAreModelsOfTheirWindow) {
  App::Impl app;
  // Takes the resource id out of a reference. `new` answers [rid, id] and the listing commands
  // answer [rid, id, kind], so the id is first in both. When items are passed in, the form is
  // [rid, kind].
  auto rid = [](const Json& ref) { return ref.at(0); };
  const Json copy =
      core(app, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "copy"}, {"text", "Copy"}}}});
  const Json wrap = core(app, "plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  ASSERT_TRUE(copy.is_array()) << copy;
  EXPECT_EQ(copy.at(1), "copy");
  const Json menu =
      core(app, "plugin:menu|new",
           {{"kind", "Menu"}, {"options", {{"items", Json::array({Json::array({rid(copy), "MenuItem"})})}}}});
  ASSERT_TRUE(menu.is_array()) << menu;
  const Json m = {{"rid", rid(menu)}, {"kind", "Menu"}};
  auto with = [&](Json extra) {
    Json a = m;
    a.update(extra);
    return a;
  };
  // `copy` is already in the menu, so position 0 puts `wrap` in front of it; the listing below
  // depends on that order.
  EXPECT_EQ(core(app, "plugin:menu|insert",
                 with({{"items", Json::array({Json::array({rid(wrap), "Check"})})}, {"position", 0}})),
            Json());
  EXPECT_EQ(core(app, "plugin:menu|items", m),
            Json::array({Json::array({rid(wrap), "wrap", "Check"}), Json::array({rid(copy), "copy", "MenuItem"})}));
  EXPECT_EQ(core(app, "plugin:menu|get", with({{"id", "copy"}})), Json::array({rid(copy), "copy", "MenuItem"}));
  EXPECT_EQ(core(app, "plugin:menu|get", with({{"id", "none"}})), Json());
  const Json w = {{"rid", rid(wrap)}, {"kind", "Check"}};
  EXPECT_EQ(core(app, "plugin:menu|set_checked", {{"rid", rid(wrap)}, {"kind", "Check"}, {"checked", true}}), Json());
  EXPECT_EQ(core(app, "plugin:menu|is_checked", w), true);
  EXPECT_EQ(core(app, "plugin:menu|set_text", {{"rid", rid(wrap)}, {"kind", "Check"}, {"text", "Wrap lines"}}), Json());
  EXPECT_EQ(core(app, "plugin:menu|text", w), "Wrap lines");
  EXPECT_EQ(core(app, "plugin:menu|remove_at", with({{"position", 0}})), Json::array({rid(wrap), "wrap", "Check"}));
  // A position past the end answers null and removes nothing. The size of 1 on the next line is
  // the `copy` item left after `wrap` was taken out.
  EXPECT_EQ(core(app, "plugin:menu|remove_at", with({{"position", 5}})), Json());
  EXPECT_EQ(core(app, "plugin:menu|items", m).size(), 1u);
  // Refusals: a wrong kind, an item of another window, a menu inside a menu.
  EXPECT_TRUE(core(app, "plugin:menu|is_checked", {{"rid", rid(copy)}, {"kind", "MenuItem"}}).contains("error"));
  // The kind in the request must match the kind of the resource: `copy` is a MenuItem, so asking
  // for it as a Check fails even for `text`, which a check item does support.
  EXPECT_TRUE(core(app, "plugin:menu|text", {{"rid", rid(copy)}, {"kind", "Check"}}).contains("error"));
  EXPECT_TRUE(core(app, "plugin:menu|items", m, "menubar").contains("error"));
  EXPECT_TRUE(core(app, "plugin:menu|append", with({{"items", Json::array({Json::array({rid(menu), "Menu"})})}}))
                  .contains("error"));
  const Json def = core(app, "plugin:menu|create_default");
  ASSERT_TRUE(def.is_array()) << def;
  EXPECT_EQ(core(app, "plugin:menu|items", {{"rid", def.at(0)}, {"kind", "Menu"}}).size(), 2u);
  for (const char* shown : {"set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp"})
    EXPECT_EQ(core(app, std::string("plugin:menu|") + shown, m)["error"],
              std::string("plugin:menu|") + shown + " is not available on Linux");
}

namespace {
// Keeps what it was asked to show, and the hook a user's choice goes to.
struct PopupWindow : FakeWindow {
  // Instead of drawing a menu, the window stores the entries and the callback and returns nullopt,
  // meaning it has nothing to report. The test then calls `choose` with an item's resource id to
  // play the user's click.
  std::vector<PopupMenuEntry> shown;
  std::function<void(std::uint32_t)> choose;
  std::optional<std::string> popup_menu(std::vector<PopupMenuEntry> entries,
                                        std::function<void(std::uint32_t)> activated) override {
    shown = std::move(entries);
    choose = std::move(activated);
    return std::nullopt;
  }
};
struct SentFrames : ChannelSink {
  std::vector<std::pair<std::uint32_t, std::string>> sent;
  bool send(std::uint32_t id, std::string text) override {
    sent.emplace_back(id, std::move(text));
    return true;
  }
  void close(std::uint32_t) override {}
};
}  // namespace

TEST(CorePlugins, PoppedMenusAreShownByTheCallingWindowAndReportChoices) {
  App::Impl app;
  auto view = std::make_shared<FakeWebview>("main");
  auto window = std::make_shared<PopupWindow>();
  auto frames = std::make_shared<SentFrames>();
  view->win = window;
  view->sink = frames;
  auto call = [&](const std::string& cmd, Json args) {
    // The label is left empty because `view` already names the caller. Resources belong to a
    // window, so every call has to go through the same label for the ids to stay valid.
    return core(app, "plugin:menu|" + cmd, std::move(args), "", view);
  };
  auto make = [&](const char* kind, Json options) { return call("new", {{"kind", kind}, {"options", options}}).at(0); };
  const Json open = make("MenuItem", {{"id", "open"}, {"text", "Open"}, {"handler", "__CHANNEL__:5"}});
  const Json wrap = make("Check", {{"id", "wrap"}, {"text", "Wrap"}});
  const Json off = make("MenuItem", {{"id", "off"}, {"text", "Off"}, {"enabled", false}});
  const Json sep = make("Predefined", {{"item", "Separator"}});
  const Json copy = make("Predefined", {{"item", "Copy"}});
  const Json deep = make("MenuItem", {{"id", "deep"}, {"text", "Deep"}});
  const Json sub = make("Submenu", {{"text", "More"}, {"items", Json::array({Json::array({deep, "MenuItem"})})}});
  const Json menu =
      make("Menu", {{"handler", "__CHANNEL__:9"},
                    {"items", Json::array({Json::array({open, "MenuItem"}), Json::array({wrap, "Check"}),
                                           Json::array({off, "MenuItem"}), Json::array({sep, "Predefined"}),
                                           Json::array({copy, "Predefined"}), Json::array({sub, "Submenu"})})}});
  const Json m = {{"rid", menu}, {"kind", "Menu"}};
  ASSERT_EQ(call("popup", m), Json());

  using K = PopupMenuEntry::Kind;
  // Six entries, because the item inside the submenu is not counted at the top level; it is found
  // in the items of the sixth entry.
  ASSERT_EQ(window->shown.size(), 6u);
  const K kinds[] = {K::item, K::check, K::item, K::separator, K::predefined, K::submenu};
  for (std::size_t i = 0; i < 6; i++) EXPECT_EQ(window->shown[i].kind, kinds[i]) << i;
  EXPECT_EQ(window->shown[0].text, "Open");
  EXPECT_TRUE(window->shown[0].enabled);
  EXPECT_FALSE(window->shown[2].enabled);
  EXPECT_EQ(window->shown[4].text, "Copy");
  ASSERT_EQ(window->shown[5].items.size(), 1u);
  EXPECT_EQ(window->shown[5].items[0].rid, deep.get<std::uint32_t>());
  EXPECT_EQ(window->shown[5].items[0].text, "Deep");

  // A choice goes to the item's own handler, else to the menu's; a check
  // item changes its state as it is chosen.
  window->choose(open.get<std::uint32_t>());
  // `wrap` and `deep` have no handler, so their choices go to channel 9 of the menu, while `open`
  // uses its own channel 5. For `deep` the search passes through a submenu that has no handler
  // either. The frame's text is the item's id as a JSON string, hence the inner quotes.
  window->choose(wrap.get<std::uint32_t>());
  window->choose(deep.get<std::uint32_t>());
  EXPECT_EQ(frames->sent,
            (std::vector<std::pair<std::uint32_t, std::string>>{{5, "\"open\""}, {9, "\"wrap\""}, {9, "\"deep\""}}));
  EXPECT_EQ(call("is_checked", {{"rid", wrap}, {"kind", "Check"}}), true);
  // An item released while the menu is open reports nothing.
  EXPECT_EQ(core(app, "plugin:resources|close", {{"rid", open}}, "", view), Json());
  // The window still holds the old callback and the old id, but the resource behind it is gone.
  // The count stays at 3, and the late choice must not fail.
  window->choose(open.get<std::uint32_t>());
  EXPECT_EQ(frames->sent.size(), 3u);

  // Appending a submenu to itself is accepted; the loop is noticed only when the menu is to be
  // shown. Building the entries has to stop there, since following the loop would never end.
  const Json loop = make("Submenu", {{"text", "Loop"}});
  ASSERT_EQ(
      call("append", {{"rid", loop}, {"kind", "Submenu"}, {"items", Json::array({Json::array({loop, "Submenu"})})}}),
      Json());
  // It has the label "main" like `view`, so the menu is found and belongs to the caller. The
  // missing window is then the only reason left for refusing.
  auto windowless = std::make_shared<FakeWebview>("main");
  windowless->win = nullptr;
  struct Refusal {
    const char* what;
    Json args;
    std::string label;
    std::shared_ptr<FakeWebview> through;
    std::string error;
  };
  // Where `through` is null, `core` makes a webview from the label instead, which is how the
  // menubar row asks as another window. That row gets the same message as an id that does not
  // exist, so the answer does not reveal that the menu belongs to someone else.
  const Refusal refusals[] = {
      {"an item is no menu",
       {{"rid", wrap}, {"kind", "Check"}},
       "",
       view,
       "plugin:menu|popup needs a menu or a submenu"},
      {"another window's menu", m, "menubar", nullptr, "resource id " + menu.dump() + " is invalid"},
      {"over another window",
       {{"rid", menu}, {"kind", "Menu"}, {"window", "menubar"}},
       "",
       view,
       "plugin:menu|popup: a page shows menus over its own window only"},
      {"a submenu inside itself",
       {{"rid", loop}, {"kind", "Submenu"}},
       "",
       view,
       "plugin:menu|popup: submenu " + loop.dump() + " holds itself"},
      {"no window to show it over", m, "", windowless, "plugin:menu|popup needs a window to show the menu over"},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(core(app, "plugin:menu|popup", r.args, r.label, r.through)["error"], r.error) << r.what;
  // Messages about arguments name the short command, "new", and not the full "plugin:menu|new"
  // that the popup refusals use.
  EXPECT_EQ(call("new", {{"kind", "MenuItem"}, {"options", {{"handler", "nope"}}}})["error"],
            "invalid args `options` for command `new`: handler must be a channel");
}

TEST(CorePlugins, TrayRequestsOfThePageAnswerThatTheTrayIsTheApplications) {
  App::Impl app;
  // Looking up or removing a tray icon is answered as if there were none, with null and false.
  // Only the commands that would create or change one, in the loop below, are errors.
  EXPECT_EQ(core(app, "plugin:tray|get_by_id", {{"id", "main"}}), Json());
  EXPECT_EQ(core(app, "plugin:tray|remove_by_id", {{"id", "main"}}), false);
  for (const char* cmd : {"new", "set_icon", "set_tooltip", "set_visible", "set_menu"}) {
    const Json r = core(app, std::string("plugin:tray|") + cmd, {{"rid", 1}});
    ASSERT_TRUE(r.contains("error")) << cmd;
    // Only part of the message is compared, so the text may say more around it. The id 1 belongs
    // to nothing here, yet the answer must speak of the tray and not of an invalid resource.
    EXPECT_NE(r["error"].get<std::string>().find("the tray icon is the application's own"), std::string::npos) << r;
  }
  // No application plugin may take a core plugin's name.
  for (const char* name : {"webview", "menu", "tray", "image", "resources"}) {
    Builder b;
    b.assets(no_assets()).plugin({name, {}, [](Invocation) { return true; }, nullptr});
    EXPECT_THROW(b.build(), BuildError) << name;
  }
}
