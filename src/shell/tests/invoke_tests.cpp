// The dispatcher over the whole command table, driven through wendral-invoke
// as other subsystems' integration tests drive it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "shell/dispatcher.hpp"
#include "shell/tests/loopback.hpp"
#include "shell/tests/process.hpp"

namespace wendral::shell {
namespace {

using test::run_process;
using test::TempDir;

struct Session {
  int status = -1;
  std::map<long, std::vector<Json>> by_seq;  // answers and frames per input line
  std::vector<Json> all;
  std::string err;
};

using Env = std::map<std::string, std::optional<std::string>>;

Session invoke(const std::vector<Json>& requests, const std::vector<std::string>& options = {}, Env env = {}) {
  TempDir home;
  std::string input;
  for (const auto& r : requests) input += (r.is_string() ? r.get<std::string>() : r.dump()) + "\n";
  std::vector<std::string> argv = {WENDRAL_INVOKE_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  // Unless the test says otherwise every folder lies in a fresh one.
  env.emplace("HOME", home.path);
  env.emplace("XDG_DATA_HOME", home.path + "/data");
  env.emplace("XDG_CACHE_HOME", home.path + "/cache");
  env.emplace("XDG_CONFIG_HOME", home.path + "/config");
  auto res = run_process(argv, input, env);
  Session s;
  s.status = res.status;
  s.err = res.err;
  for (const auto& line : test::lines(res.out)) {
    Json j = Json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("seq")) << "not a protocol line: " << line;
    if (!j.is_object() || !j.contains("seq")) continue;
    s.by_seq[j["seq"].get<long>()].push_back(j);
    s.all.push_back(j);
  }
  return s;
}

// The call reached its body: whatever it answered, it was no argument error.
template <class Ctx>
void expect_no_error_with(const Json& a, const std::string& marker, const Ctx& ctx) {
  ASSERT_TRUE(a.contains("ok") || a.contains("ok_base64") || a.contains("err")) << a;
  if (a.contains("err") && a["err"].is_string()) {
    EXPECT_EQ(a["err"].get<std::string>().find(marker), std::string::npos) << ctx << " " << a;
  }
}

Json call(std::string cmd, Json args) { return {{"cmd", std::move(cmd)}, {"args", std::move(args)}}; }

std::string missing(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
}

// The first required keyed argument of each command (empty: none), as the
// command table of the client fixes it.
const std::map<std::string, std::string>& first_required_key() {
  static const std::map<std::string, std::string> m = {
      {"agent_upload_avatar", ""}, {"apps_for_file", "extension"}, {"artifact_download_file", "fileId"},
      {"artifact_print", "html"}, {"artifact_save_file", "fileId"}, {"artifact_save_pdf", "html"},
      {"artifact_save_to_files", "html"}, {"artifact_strip_hint_links", "html"}, {"artifact_view_register", "id"},
      {"artifact_view_release", "id"}, {"auth_refresh_token_get", ""}, {"auth_status", ""},
      {"auth_token_clear", ""}, {"auth_token_persist", "token"}, {"auth_token_restore", ""},
      {"cache_file_for_open", ""}, {"chat_download_artifact", "runId"},
      {"chat_download_attachment", "conversationId"}, {"chat_download_file", "conversationId"},
      {"chat_put_docx_reviewed", ""}, {"chat_run_replay", "runId"}, {"chat_save_artifact", "runId"},
      {"chat_save_attachment", "conversationId"}, {"chat_save_file", "conversationId"}, {"chat_stream", "body"},
      {"chat_stream_unsubscribe", "subId"}, {"chat_thread_subscribe", "agentId"}, {"chat_upload_attachment", ""},
      {"claude_auth_begin", ""}, {"claude_auth_complete", "code"}, {"deep_link_scheme", ""},
      {"device_id_elect", "candidate"}, {"email_view_register", "id"}, {"email_view_release", "id"},
      {"extract_document", ""}, {"fetch_image", "url"}, {"gate_decision", "gateId"},
      {"gateway_get_base_urls", ""}, {"gateway_init", "authUrl"}, {"gateway_request", "host"},
      {"gateway_set_auth", ""}, {"hide_menubar_window", ""}, {"host_os", ""}, {"inbox_subscribe", "subId"},
      {"inbox_unsubscribe", "subId"}, {"ipc_raw_body_probe", ""}, {"local_mcp_add", "name"},
      {"local_mcp_authorize", "id"}, {"local_mcp_connect", "id"}, {"local_mcp_list", ""},
      {"local_mcp_relay_status", ""}, {"local_mcp_remove", "id"}, {"mask_extracted_document", "text"},
      {"mask_lease_release", "vaultId"}, {"mask_text", "text"}, {"mask_vault_close", "vaultId"},
      {"mask_vault_status", "vaultId"}, {"mcp_app_register", "id"}, {"mcp_app_release", "id"},
      {"members_upload_avatar", ""}, {"open_external", "url"}, {"open_file_with", "path"},
      {"org_upload_logo", ""}, {"present_main_window", ""}, {"reveal_in_finder", "path"},
      {"save_bytes_file", ""}, {"save_text_file", "suggestedName"}, {"set_pick_folder", ""},
      {"set_upload_file", ""}, {"set_upload_path", "collectionId"}, {"space_stream_subscribe", "spaceId"},
      {"space_stream_unsubscribe", "subId"}, {"space_thread_download_attachment", "spaceId"},
      {"thread_stream_subscribe", "threadId"}, {"thread_stream_unsubscribe", "subId"},
      {"unmask_text", "vaultId"}, {"updater_is_enabled", ""}, {"window_maximize_button_rect", ""}};
  return m;
}

TEST(Invoke, EveryCommandIsBoundAndAnswersAnEmptyObjectExactlyOnce) {
  const auto& expected = first_required_key();
  ASSERT_EQ(expected.size(), 78u);
  ASSERT_EQ(command_table().size(), 78u);
  std::vector<Json> reqs;
  std::vector<std::string> names;
  for (const auto& [name, key] : expected) {
    reqs.push_back(call(name, Json::object()));
    names.push_back(name);
  }
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  const std::map<std::string, Json> shell_answers = {
      {"deep_link_scheme", "wendral"}, {"host_os", "linux"},           {"updater_is_enabled", true},
      {"ipc_raw_body_probe", false},   {"hide_menubar_window", nullptr}, {"present_main_window", nullptr},
      {"window_maximize_button_rect", nullptr}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    const auto& answers = s.by_seq[static_cast<long>(i + 1)];
    ASSERT_EQ(answers.size(), 1u) << name;
    const Json& a = answers[0];
    const std::string& key = expected.at(name);
    if (!key.empty()) {
      EXPECT_EQ(a.value("err", Json()), Json(missing(name, key))) << name;
    } else if (auto it = shell_answers.find(name); it != shell_answers.end()) {
      EXPECT_EQ(a.value("ok", Json("<none>")), it->second) << name;
    } else {
      // A body of another subsystem (or its stand-in) ran: no argument error.
      ASSERT_TRUE(a.contains("ok") || a.contains("ok_base64") || a.contains("err")) << a;
      expect_no_error_with(a, "invalid args", name);
    }
  }
}

TEST(Invoke, NamesMatchExactlyAndUnknownNamesAreRefusedBeforeTheDispatcher) {
  const std::vector<std::string> unknown = {"HOST_OS", "Host_os", "host_os ", "host_o", " host_os",
                                            "abcdefgh", std::string(30, 'a'), "plugin:nothing|x", ""};
  std::vector<Json> reqs;
  for (const auto& n : unknown) reqs.push_back({{"cmd", n}});
  reqs.push_back({{"cmd", "host_os"}});
  reqs.push_back({{"cmd", "plugin:window|close"}});  // granted, but there is no window to close
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  for (std::size_t i = 0; i < unknown.size(); ++i)
    EXPECT_EQ(s.by_seq[static_cast<long>(i + 1)].at(0)["err"], "Command " + unknown[i] + " not allowed by ACL");
  EXPECT_EQ(s.by_seq[static_cast<long>(unknown.size() + 1)].at(0)["ok"], "linux");
  EXPECT_EQ(s.by_seq[static_cast<long>(unknown.size() + 2)].at(0)["err"],
            "plugin:window|close needs a window, and wendral-invoke runs none");
}

// Plugins that need no window answer through the driver as in the client;
// the rest say that they need one. Lines run in order, so the first resource
// made is resource 1.
TEST(Invoke, WindowFreePluginsAnswerAndTheRestNeedAWindow) {
  struct Case {
    Json request;
    Json ok;   // expected answer, or
    Json err;  // expected error
  };
  const Json menu_item = {{"kind", "MenuItem"}, {"options", {{"id", "a"}, {"text", "A"}}}};
  const std::vector<Case> cases = {
      {call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}}), 1, nullptr},
      {call("plugin:image|size", {{"rid", 1}}), {{"width", 2}, {"height", 1}}, nullptr},
      {call("plugin:resources|close", {{"rid", 1}}), nullptr, nullptr},
      {call("plugin:image|size", {{"rid", 1}}), nullptr, "resource id 1 is invalid"},
      {call("plugin:menu|new", menu_item), Json::array({2, "a"}), nullptr},
      {call("plugin:menu|new",
            {{"kind", "Menu"}, {"options", {{"id", "m"}, {"items", Json::array({Json::array({2, "MenuItem"})})}}}}),
       Json::array({3, "m"}), nullptr},
      {call("plugin:menu|items", {{"rid", 3}, {"kind", "Menu"}}), Json::array({Json::array({2, "a", "MenuItem"})}),
       nullptr},
      {call("plugin:menu|popup", {{"rid", 3}, {"kind", "Menu"}}), nullptr,
       "plugin:menu|popup needs a window to show the menu over"},
      {call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 9}}), nullptr, nullptr},
      {call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}), nullptr,
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {call("plugin:path|join", {{"paths", {"a", "b/", "c.txt"}}}), "a/b/c.txt", nullptr},
      {call("plugin:path|resolve_directory", {{"directory", 13}}), "/srv/conf/ai.wendral.desktop", nullptr},
      {call("plugin:path|extname", {{"path", "noext"}}), nullptr, "Couldn't get the extension of the file"},
      {call("plugin:app|name", Json::object()), "Wendral", nullptr},
      {call("plugin:app|identifier", Json::object()), "ai.wendral.desktop", nullptr},
      {call("plugin:window|get_all_windows", Json::object()), Json::array(), nullptr},
      {call("plugin:window|inner_size", Json::object()), nullptr,
       "plugin:window|inner_size needs a window, and wendral-invoke runs none"},
      {call("plugin:opener|open_url", {{"url", "https://example.com/"}}), nullptr,
       "plugin:opener|open_url needs a window, and wendral-invoke runs none"},
      {call("plugin:store|load", {{"path", "s.json"}}), nullptr,
       "plugin:store|load needs a window, and wendral-invoke runs none"},
  };
  std::vector<Json> reqs;
  for (const auto& c : cases) reqs.push_back(c.request);
  auto s = invoke(reqs, {}, {{"XDG_CONFIG_HOME", "/srv/conf"}});
  ASSERT_EQ(s.status, 0) << s.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& answers = s.by_seq[static_cast<long>(i + 1)];
    ASSERT_EQ(answers.size(), 1u) << cases[i].request;
    if (!cases[i].err.is_null()) EXPECT_EQ(answers[0].value("err", Json()), cases[i].err) << cases[i].request;
    else EXPECT_EQ(answers[0].value("ok", Json("<none>")), cases[i].ok) << cases[i].request << " " << answers[0];
  }
  // The page's listener ids are the driver's, one after another.
  auto l = invoke({call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}),
                   call("plugin:event|listen", {{"event", "y"}, {"handler", 2}})});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.by_seq[1].at(0)["ok"], 1);
  EXPECT_EQ(l.by_seq[2].at(0)["ok"], 2);
}

TEST(Invoke, ArgumentErrorForms) {
  struct Case {
    Json request;
    Json err;  // null: the call must not fail on its arguments
  };
  const std::string cdf = "chat_download_file";
  auto dl = [&](Json width) { return call(cdf, {{"conversationId", "c"}, {"fileId", "f"}, {"width", width}}); };
  auto wdetail = [&](const std::string& d) { return "invalid args `width` for command `chat_download_file`: " + d; };
  const std::vector<Case> cases = {
      {dl(-1), wdetail("invalid value: integer `-1`, expected u32")},
      {dl(4294967296LL), wdetail("invalid value: integer `4294967296`, expected u32")},
      {dl(1.5), wdetail("invalid type: floating point `1.5`, expected u32")},
      {dl("12"), wdetail("invalid type: string \"12\", expected u32")},
      {dl(4294967295LL), nullptr},
      {dl(nullptr), nullptr},
      {call("gateway_request", {{"host", "AUTH"}, {"method", "GET"}, {"path", "/x"}}),
       "invalid args `host` for command `gateway_request`: unknown variant `AUTH`, expected `auth` or `api`"},
      {call("gateway_request", {{"host", "api"}, {"method", "GET"}, {"path", "/x"}}), nullptr},
      {call("gateway_init", Json::array({"https://a", "https://b"})), missing("gateway_init", "authUrl")},
      {{{"cmd", "gateway_init"}}, missing("gateway_init", "authUrl")},
      {call("device_id_elect", {{"candidate", nullptr}}),
       "invalid args `candidate` for command `device_id_elect`: invalid type: null, expected a string"},
      {call("device_id_elect", {{"candidate", 5}}),
       "invalid args `candidate` for command `device_id_elect`: invalid type: integer `5`, expected a string"},
      {call("device_id_elect", {{"candidate", true}}),
       "invalid args `candidate` for command `device_id_elect`: invalid type: boolean `true`, expected a string"},
      {call("device_id_elect", {{"candidate", Json::array()}}),
       "invalid args `candidate` for command `device_id_elect`: invalid type: sequence, expected a string"},
      {call("gateway_set_auth", {{"token", nullptr}}), nullptr},
      {call("gateway_set_auth", Json::object()), nullptr},
      {call("mask_text", {{"text", "hello"}}), missing("mask_text", "unmaskedAttachments")},
      {call("mask_text", {{"text", "hello"}, {"unmaskedAttachments", -2}}),
       "invalid args `unmaskedAttachments` for command `mask_text`: invalid value: integer `-2`, expected u64"},
      {call("mask_text", {{"text", "t"}, {"unmaskedAttachments", 0}, {"mentions", {{{"id", "m"}, {"start", 0}}}}}),
       "invalid args `mentions` for command `mask_text`: missing field `end`"},
      {call("mask_text", {{"text", "t"}, {"unmaskedAttachments", 0}}), nullptr},
      {call("email_view_register", {{"id", "a"}, {"html", "<p>"}}), missing("email_view_register", "remoteImages")},
      {call("artifact_print", {{"html", "h"}, {"title", "t"}, {"page", {{"widthPt", 595}}}}),
       "invalid args `page` for command `artifact_print`: missing field `heightPt`"},
      {call("artifact_print", {{"html", "h"}, {"title", "t"}, {"page", "A4"}}),
       "invalid args `page` for command `artifact_print`: invalid type: string \"A4\", expected struct PrintPage"},
      {call("local_mcp_add", {{"name", "n"}, {"url", "u"}, {"headers", {{"a", 1}}}}),
       "invalid args `headers` for command `local_mcp_add`: invalid type: integer `1`, expected a string"},
      {call("window_maximize_button_rect", {{"rect", {{"right", 10}}}}),
       "invalid args `rect` for command `window_maximize_button_rect`: missing field `top`"},
      {call("window_maximize_button_rect", {{"rect", Json::array({10, 0, 46})}}),
       "invalid args `rect` for command `window_maximize_button_rect`: invalid length 3, expected struct "
       "ButtonRect with 4 elements"},
      {call("window_maximize_button_rect", {{"rect", "wide"}}),
       "invalid args `rect` for command `window_maximize_button_rect`: invalid type: string \"wide\", expected "
       "struct ButtonRect"},
      {{{"cmd", "host_os"}, {"args", {{"unused", 1}}}}, nullptr},
      // A record's member given twice is refused (the parsed object alone
      // would keep the last one); elsewhere a repeat keeps its last value.
      {Json(R"({"cmd":"window_maximize_button_rect","args":{"rect":{"right":1,"top":0,"width":4,"height":4,"top":9}}})"),
       "invalid args `rect` for command `window_maximize_button_rect`: duplicate field `top`"},
      {Json(R"({"cmd":"window_maximize_button_rect","args":{"rect":{"right":1,"top":0,"width":4,"height":4,"x":1,"x":2}}})"),
       "invalid args `rect` for command `window_maximize_button_rect`: duplicate field `x`"},
      {Json(R"({"cmd":"chat_stream","args":{"body":{"text":"a","conversationId":"c1","text":"b"},"subId":"s","onFrame":"__CHANNEL__:1"}})"),
       "invalid args `body` for command `chat_stream`: duplicate field `text`"},
      {Json(R"({"cmd":"chat_stream","args":{"body":{"text":"a","conversationId":"c1"},"body":{"conversationId":"c2"},"subId":"s"}})"),
       "invalid args `body` for command `chat_stream`: missing field `text`"},
      {Json(R"({"cmd":"window_maximize_button_rect","args":{"rect":"wide","rect":{"right":1,"top":0,"width":4,"height":4}}})"),
       nullptr},
  };
  std::vector<Json> reqs;
  for (const auto& c : cases) reqs.push_back(c.request);
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& answers = s.by_seq[static_cast<long>(i + 1)];
    ASSERT_EQ(answers.size(), 1u) << cases[i].request;
    const Json& a = answers[0];
    if (cases[i].err.is_null()) {
      expect_no_error_with(a, "invalid args", cases[i].request);
    } else {
      EXPECT_EQ(a.value("err", Json()), cases[i].err) << cases[i].request;
    }
  }
}

TEST(Invoke, ShellCommandAnswersAndWindowMaximizeRectForms) {
  std::vector<Json> reqs = {
      call("window_maximize_button_rect", {{"rect", nullptr}}),
      call("window_maximize_button_rect", Json::object()),
      call("window_maximize_button_rect", {{"rect", {{"right", 10}, {"top", 0}, {"width", 46}, {"height", 44}, {"x", 1}}}}),
      call("window_maximize_button_rect", {{"rect", Json::array({10, 0, 46, 44})}}),
      {{"cmd", "host_os"}, {"window", "main"}},
      {{"cmd", "deep_link_scheme"}},
      {{"cmd", "updater_is_enabled"}},
  };
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  for (long i = 1; i <= 4; ++i) EXPECT_EQ(s.by_seq[i].at(0), Json({{"seq", i}, {"ok", nullptr}}));
  EXPECT_EQ(s.by_seq[5].at(0)["ok"], "linux");
  EXPECT_EQ(s.by_seq[6].at(0)["ok"], "wendral");
  EXPECT_EQ(s.by_seq[7].at(0)["ok"], true);
}

TEST(Invoke, RawBodiesOfKeyedAndUnkeyedCommands) {
  std::vector<Json> reqs = {
      {{"cmd", "ipc_raw_body_probe"}, {"raw_base64", "AA=="}},
      {{"cmd", "ipc_raw_body_probe"}, {"args", Json::object()}},
      {{"cmd", "ipc_raw_body_probe"}, {"args", Json::array()}},
      {{"cmd", "ipc_raw_body_probe"}},
      {{"cmd", "gateway_set_auth"}, {"raw_base64", "AQID"}},
      {{"cmd", "device_id_elect"}, {"raw_base64", "AQID"}},
      {{"cmd", "auth_status"}, {"raw_base64", "AQID"}},
      {{"cmd", "set_upload_file"}, {"raw_base64", "aGVsbG8="}, {"headers", {{"X-Wendral-Upload", "%7B%7D"}}}},
      {{"cmd", "save_bytes_file"}, {"args", {{"base64", "aGVsbG8="}}}},
      {{"cmd", "ipc_raw_body_probe"}, {"raw_base64", "not base64!"}},
  };
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.by_seq[1].at(0)["ok"], true);
  EXPECT_EQ(s.by_seq[2].at(0)["ok"], false);
  EXPECT_EQ(s.by_seq[3].at(0)["ok"], false);
  EXPECT_EQ(s.by_seq[4].at(0)["ok"], false);
  EXPECT_EQ(s.by_seq[5].at(0)["err"],
            "invalid args `token` for command `gateway_set_auth`: command gateway_set_auth expected a value for key "
            "token but the IPC call used a bytes payload");
  EXPECT_EQ(s.by_seq[6].at(0)["err"],
            "invalid args `candidate` for command `device_id_elect`: command device_id_elect expected a value for "
            "key candidate but the IPC call used a bytes payload");
  for (long i : {7L, 8L, 9L}) {
    ASSERT_EQ(s.by_seq[i].size(), 1u);
    const Json& a = s.by_seq[i][0];
    expect_no_error_with(a, "invalid args", a);
  }
  EXPECT_TRUE(s.by_seq[10].at(0)["err"].get<std::string>().find("raw_base64") != std::string::npos);
}

TEST(Invoke, ChannelArgumentForms) {
  auto stream = [](Json on_frame) {
    return call("chat_stream", {{"body", {{"text", "hi"}, {"conversationId", "c1"}}}, {"subId", "s1"}, {"onFrame", on_frame}});
  };
  auto bad = [](const std::string& t) {
    return "invalid channel value `" + t + "`, expected a string in the `__CHANNEL__:ID` format";
  };
  const std::vector<std::pair<Json, Json>> cases = {
      {"__CHANNEL__:12", nullptr},
      {"__CHANNEL__:+12", nullptr},
      {"__CHANNEL__:4294967295", nullptr},
      {"__CHANNEL__:1a", bad("__CHANNEL__:1a")},
      {"__CHANNEL__:", bad("__CHANNEL__:")},
      {"__CHANNEL__:-1", bad("__CHANNEL__:-1")},
      {"__CHANNEL__:4294967296", bad("__CHANNEL__:4294967296")},
      {"__CHANEL__:12", bad("__CHANEL__:12")},
      {"12", bad("12")},
      {12, "invalid args `onFrame` for command `chat_stream`: invalid type: integer `12`, expected a string"},
  };
  std::vector<Json> reqs;
  for (const auto& c : cases) reqs.push_back(stream(c.first));
  reqs.push_back(call("chat_stream", {{"body", {{"text", "hi"}, {"conversationId", "c1"}}}, {"subId", "s1"}}));
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& answers = s.by_seq[static_cast<long>(i + 1)];
    ASSERT_FALSE(answers.empty());
    const Json& a = answers.back();
    if (cases[i].second.is_null()) {
      ASSERT_TRUE(a.contains("ok") || a.contains("err"));
      expect_no_error_with(a, "invalid", a);
    } else {
      EXPECT_EQ(a.value("err", Json()), cases[i].second) << cases[i].first;
    }
  }
  EXPECT_EQ(s.by_seq[static_cast<long>(cases.size() + 1)].at(0)["err"], missing("chat_stream", "onFrame"));
}

TEST(Invoke, DeviceIdElectionIgnoresEmptyCandidates) {
  auto s = invoke({call("device_id_elect", {{"candidate", ""}}),
                   call("device_id_elect", {{"candidate", "dev_0123456789abcdef0123456789abcdef"}}),
                   call("device_id_elect", {{"candidate", "dev_ffffffffffffffffffffffffffffffff"}}),
                   {{"window", "menubar"}, {"cmd", "device_id_elect"}, {"args", {{"candidate", ""}}}}});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.by_seq[1].at(0)["ok"], "");
  EXPECT_EQ(s.by_seq[2].at(0)["ok"], "dev_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(s.by_seq[3].at(0)["ok"], "dev_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(s.by_seq[4].at(0)["ok"], "dev_0123456789abcdef0123456789abcdef");
}

TEST(Invoke, WindowGrantsAndDriverLines) {
  auto s = invoke({{{"window", "menubar"}, {"cmd", "chat_stream"}, {"args", Json::object()}},
                   {{"window", "menubar"}, {"cmd", "hide_menubar_window"}},
                   {{"window", "artifact-print-0123"}, {"cmd", "host_os"}},
                   "",
                   {{"wait_ms", 5}},
                   "this is not json",
                   {{"cmd", "host_os"}, {"headers", {{"a", 1}}}},
                   {{"cmd", "host_os"}}});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.by_seq[1].at(0)["err"], "Command chat_stream not allowed by ACL");
  EXPECT_EQ(s.by_seq[2].at(0)["ok"], nullptr);
  EXPECT_EQ(s.by_seq[3].at(0)["err"], "Command host_os not allowed by ACL");
  EXPECT_EQ(s.by_seq.count(4), 0u);
  EXPECT_EQ(s.by_seq.count(5), 0u);
  EXPECT_TRUE(s.by_seq[6].at(0).contains("err"));
  EXPECT_TRUE(s.by_seq[7].at(0).contains("err"));
  EXPECT_EQ(s.by_seq[8].at(0)["ok"], "linux");
  EXPECT_EQ(s.all.size(), 6u);
}

// Lines that are not one request are answered with an error under their own
// seq and run nothing; the lines after them still run.
TEST(Invoke, LinesThatAreNotOneRequest) {
  using namespace std::string_literals;
  const std::string not_object = "invoke: a line must be a JSON object";
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json({{"wait_ms", 5}, {"cmd", "host_os"}}), "invoke: a line holds either wait_ms or cmd, not both"},
      {Json({{"cmd", "device_id_elect"}, {"args", {{"candidate", "dev_a"}}}, {"wait_ms", 0}}),
       "invoke: a line holds either wait_ms or cmd, not both"},
      {Json("{\"cmd\":\"device_id_elect\",\"args\":{\"candidate\":\"dev_b\"}}\0"s), not_object},
      {Json("{\"cmd\":\"host_os\"}\0{\"cmd\":\"host_os\"}"s), not_object},
      {Json("\0{\"cmd\":\"host_os\"}"s), not_object},
      {Json("{\"cmd\":\"host_os\"} {}"), not_object},
      {Json("[{\"cmd\":\"host_os\"}]"), not_object},
      {Json({{"wait_ms", -1}}), "invoke: wait_ms must be a number of milliseconds"},
      {Json({{"wait_ms", "5"}}), "invoke: wait_ms must be a number of milliseconds"},
  };
  std::vector<Json> reqs;
  for (const auto& c : cases) reqs.push_back(c.first);
  // None of the lines above elected a device id: this candidate wins.
  reqs.push_back(call("device_id_elect", {{"candidate", "dev_c"}}));
  auto s = invoke(reqs);
  ASSERT_EQ(s.status, 0) << s.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& answers = s.by_seq[static_cast<long>(i + 1)];
    ASSERT_EQ(answers.size(), 1u) << cases[i].first;
    EXPECT_EQ(answers[0].value("err", Json()), cases[i].second) << cases[i].first;
  }
  EXPECT_EQ(s.by_seq[static_cast<long>(cases.size() + 1)].at(0)["ok"], "dev_c");
  EXPECT_EQ(s.all.size(), cases.size() + 1);
}

TEST(Invoke, OptionsOfTheDriver) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--max-wait", "5"}, 0}, {{"--max-wait=0.25"}, 0}, {{"--max-wait", "0"}, 0},
      {{"--max-wait"}, 2},      {{"--max-wait", "-1"}, 2}, {{"--max-wait=soon"}, 2},
      {{"--wait", "5"}, 2},     {{"host_os"}, 2},
  };
  for (const auto& [options, status] : cases) {
    auto s = invoke({{{"cmd", "host_os"}}}, options);
    EXPECT_EQ(s.status, status) << options.at(0) << ": " << s.err;
    if (status == 0) {
      EXPECT_EQ(s.by_seq[1].at(0)["ok"], "linux") << options.at(0);
    } else {
      EXPECT_TRUE(s.all.empty()) << options.at(0);
      EXPECT_NE(s.err.find("wendral-invoke: "), std::string::npos) << s.err;
    }
  }
}

// Without a home folder or XDG variables the data folder is unknown: the
// session store answers unavailable instead of writing under "/".
TEST(Invoke, NoHomeFolderMeansTheSessionStoreIsUnavailable) {
  const Json unknown = {{"kind", "unavailable"}, {"message", "unknown path"}};
  for (const Env& env : {Env{{"HOME", std::nullopt}}, Env{{"HOME", ""}}, Env{{"HOME", "relative/home"}}}) {
    Env e = env;
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) e[v] = std::nullopt;
    auto s = invoke({call("auth_token_persist", {{"token", "secret-token"}}), {{"cmd", "auth_token_restore"}}}, {}, e);
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.by_seq[1].at(0).value("err", Json()), unknown) << s.by_seq[1].at(0);
    EXPECT_EQ(s.by_seq[2].at(0).value("err", Json()), unknown) << s.by_seq[2].at(0);
  }
}

// The sign-in with Claude hands its link to the desktop's openers in their
// order: with no xdg-open, "gio open" takes it; with none, the last failure.
TEST(Invoke, ClaudeSignInOpensItsLinkThroughTheDesktopOpeners) {
  TempDir bin;
  const std::string gio = bin.path + "/gio";
  {
    std::ofstream script(gio);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
  }
  ASSERT_EQ(::chmod(gio.c_str(), 0755), 0);
  auto s = invoke({{{"cmd", "claude_auth_begin"}}}, {}, {{"PATH", bin.path}});
  ASSERT_EQ(s.status, 0) << s.err;
  const Json& a = s.by_seq[1].at(0);
  ASSERT_TRUE(a.contains("ok") && a["ok"].is_string()) << a;
  std::ifstream args(gio + ".args");
  std::string verb, link;
  std::getline(args, verb);
  std::getline(args, link);
  EXPECT_EQ(verb, "open");
  EXPECT_EQ(link, a["ok"].get<std::string>());

  TempDir empty;
  auto none = invoke({{{"cmd", "claude_auth_begin"}}}, {}, {{"PATH", empty.path}});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.by_seq[1].at(0).value("err", Json()), "kde-open: No such file or directory");
}

// An image host on 127.0.0.1 that holds its answer to "/slow" until a
// request for "/release" has arrived; every other path is answered at once.
class HoldingImageHost {
 public:
  HoldingImageHost() {
    fd_ = test::listen_loopback(port_);
    accept_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) conns_.emplace_back([this, c] { serve(c); });
    });
  }
  ~HoldingImageHost() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t k = ::read(c, buf, sizeof buf);
      if (k <= 0) break;
      head.append(buf, static_cast<std::size_t>(k));
    }
    std::unique_lock lock(mu_);
    if (head.rfind("GET /release ", 0) == 0) {
      released_ = true;
      cv_.notify_all();
    } else if (head.rfind("GET /slow ", 0) == 0) {
      cv_.wait(lock, [&] { return released_; });
    }
    lock.unlock();
    const std::string body = "\x89PNG\r\n\x1a\n";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    ssize_t ignored = ::write(c, reply.data(), reply.size());
    (void)ignored;
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::vector<std::thread> conns_;  // touched by the accepting thread only, until it is joined
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The answer to line 1 can only come after line 3's request reached the
// host, so the answer to line 2 leaves first; each answer keeps its own seq.
TEST(Invoke, AsyncAnswersArriveOutOfOrder) {
  HoldingImageHost host;
  auto s = invoke({call("fetch_image", {{"url", host.url("/slow")}}), {{"cmd", "host_os"}},
                   call("fetch_image", {{"url", host.url("/release")}})});
  ASSERT_EQ(s.status, 0) << s.err;
  std::vector<long> order;
  for (const auto& a : s.all) order.push_back(a["seq"].get<long>());
  ASSERT_EQ(order.size(), 3u) << Json(s.all).dump();
  EXPECT_EQ(order[0], 2) << Json(s.all).dump();
  for (long seq : {1L, 3L}) {
    const Json& a = s.by_seq[seq].at(0);
    ASSERT_TRUE(a.contains("ok")) << a;
    EXPECT_TRUE(a["ok"].is_string() && a["ok"].get<std::string>().rfind("data:image/png;base64,", 0) == 0) << a;
  }
  EXPECT_EQ(s.by_seq[2].at(0)["ok"], "linux");
}

// An answer still owed at the end of input is waited for up to --max-wait;
// one that never comes makes the driver say which line it waited on and end
// with status 1, after every answer that did come.
TEST(Invoke, EndOfInputWaitsForOutstandingAnswersUpToMaxWait) {
  HoldingImageHost host;  // "/slow" is held until the host goes away
  auto s = invoke({call("fetch_image", {{"url", host.url("/slow")}}), {{"cmd", "host_os"}},
                   call("fetch_image", {{"url", host.url("/fast")}})},
                  {"--max-wait", "0.3"});
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("wendral-invoke: gave up after 0.300 s waiting for lines 1\n"), std::string::npos) << s.err;
  EXPECT_EQ(s.by_seq.count(1), 0u);
  EXPECT_EQ(s.by_seq[2].at(0)["ok"], "linux");
  EXPECT_TRUE(s.by_seq[3].at(0).contains("ok")) << s.by_seq[3].at(0);
}

}  // namespace
}  // namespace wendral::shell
