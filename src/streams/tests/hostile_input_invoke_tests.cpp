// Hostile JSON through the command interface, as the page meets it: answers
// and event streams of a loopback cloud, and the page's own arguments, driven
// through wendral-invoke. Each session is one driver process; a crash shows as
// its exit status.
#include <gtest/gtest.h>

#include <map>

#include "core/json.hpp"
#include "shell/tests/process.hpp"
#include "streams/tests/script_server.hpp"

using namespace wendral;
using wendral::testing::ScriptServer;
using wendral::testing::SeenRequest;
using wendral::testing::sse_event;
using wendral::testing::Step;

namespace {

// Gives balanced brackets around nothing: arrays(3) is "[[[]]]", which is three levels deep.
std::string arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One finished driver run. The status starts at -1, so a session that was never filled in cannot
// pass for a clean exit.
struct Session {
  int status = -1;
  // The key is the input line's number counted from 1, and a wait_ms line takes a number too: with
  // two set-up calls and a wait in front, the first request is 4.
  std::map<long, std::vector<Json>> by_seq;  // answers and frames per input line
  std::string err;
};

// Lines are raw text: values nested this deep cannot be built as Json here.
Session invoke(const std::vector<std::string>& lines) {
  // The driver's home and XDG directories all lie under this temporary directory, so a run neither
  // reads nor changes the user's own. It has to stay alive until the process has ended.
  shell::test::TempDir home;
  std::string input;
  // One command per line, so the text of a command must not contain a line feed.
  for (const auto& l : lines) input += l + "\n";
  auto res = shell::test::run_process({WENDRAL_INVOKE_PATH}, input,
                                      {{"HOME", home.path},
                                       {"XDG_DATA_HOME", home.path + "/data"},
                                       {"XDG_CACHE_HOME", home.path + "/cache"},
                                       {"XDG_CONFIG_HOME", home.path + "/config"},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  Session s;
  s.status = res.status;
  s.err = res.err;
  for (const auto& line : shell::test::lines(res.out)) {
    // With exceptions turned off, text that is not JSON parses to a discarded value. That is no
    // object, so stray output is skipped and does not end the test.
    Json j = Json::parse(line, nullptr, false);
    // A chat stream yields several lines under one number, kept in the order they were written.
    if (j.is_object() && j.contains("seq")) s.by_seq[j["seq"].get<long>()].push_back(j);
  }
  return s;
}

// The arguments are pasted in as they are and must already be valid JSON text.
std::string call(const std::string& cmd, const std::string& args_text) {
  return R"({"cmd":")" + cmd + R"(","args":)" + args_text + "}";
}
std::string request(const std::string& path, const std::string& body = "null") {
  return call("gateway_request", R"({"host":"api","method":"POST","path":")" + path + R"(","body":)" + body + "}");
}
// The conversation name doubles as the subscription id. It also reaches the server in the request
// body, where the handler looks for it to choose the depth of its answer.
std::string chat(const std::string& conversation, int channel) {
  return call("chat_stream", R"({"body":{"text":"hi","conversationId":")" + conversation + R"("},"subId":")" +
                                 conversation + R"(","onFrame":"__CHANNEL__:)" + std::to_string(channel) + "\"}");
}

// A step-start event whose args are `levels` arrays deep: the event itself
// nests three levels more (event, data, payload).
std::string step_start_event(std::size_t levels) {
  return sse_event(R"({"kind":"step-start","data":{"payload":{"toolName":"t","callId":"c","args":)" + arrays(levels) +
                   "}}}");
}

std::vector<Json> frames_of(const std::vector<Json>& lines) {
  std::vector<Json> out;
  // The command's own answer shares the number with its frames but has no frame member, so it is
  // left out here.
  for (const auto& l : lines)
    if (l.contains("frame")) out.push_back(l["frame"]);
  return out;
}

}  // namespace

TEST(HostileInput, DeepJsonFromTheCloudIsAnErrorNotACrash) {
  ScriptServer cloud([](const SeenRequest& r, int) {
    const std::string json = "content-type: application/json\r\n";
    if (r.path == "/deep") return std::vector<Step>{Step::Head(200, json), Step::Bytes(arrays(100'000))};
    if (r.path == "/at-cap") return std::vector<Step>{Step::Head(200, json), Step::Bytes(arrays(512))};
    if (r.path == "/echo") return std::vector<Step>{Step::Head(200, json), Step::Bytes(r.body)};
    if (r.path == "/v2/assistant/turns") {
      // The quotes are part of the search, so only a whole JSON string "deep" matches.
      bool deep = r.body.find("\"deep\"") != std::string::npos;
      // At 509 levels of args the event reaches 509 + 3 = 512, exactly the cap.
      return std::vector<Step>{Step::Head(200), Step::Bytes(step_start_event(deep ? 100'000 : 509)),
                               Step::Bytes(sse_event(R"({"kind":"done","data":{"payload":{}}})"))};
    }
    return std::vector<Step>{Step::Head(404)};
  });
  const std::string o = cloud.origin();
  // The order of these lines fixes the numbers checked below: /deep is 4, /at-cap 5, the two chats
  // 6 and 7, the two echoes 8 and 9, and host_os 10.
  auto s = invoke({
      call("gateway_init", R"({"authUrl":")" + o + R"(","apiUrl":")" + o + "\"}"),
      call("gateway_set_auth", R"({"token":"t"})"),
      R"({"wait_ms":300})",
      request("/deep"),
      request("/at-cap"),
      chat("deep", 1),
      chat("cap", 2),
      // The page's own arguments: far past the cap, and at it (the line and
      // its args take two of the 512 levels).
      request("/echo", arrays(100'000)),
      request("/echo", arrays(510)),
      call("host_os", "{}"),
  });
  // This is the crash check: a driver killed by deep recursion would not exit with 0.
  ASSERT_EQ(s.status, 0) << s.err.substr(0, 2000);

  ASSERT_EQ(s.by_seq[4].size(), 1u);
  // Column 513 is the first bracket past the cap, so parsing stops there and not after the whole
  // body.
  EXPECT_EQ(s.by_seq[4][0]["err"],
            Json::parse(R"({"kind":"network","message":"error decoding response body: nesting deeper than 512 levels at line 1 column 513"})"));
  ASSERT_EQ(s.by_seq[5].size(), 1u);
  EXPECT_EQ(s.by_seq[5][0]["ok"], Json::parse(arrays(512)));

  auto deep = frames_of(s.by_seq[6]);
  ASSERT_EQ(deep.size(), 3u) << Json(s.by_seq[6]).dump().substr(0, 2000);
  EXPECT_EQ(deep[0]["kind"], "final");
  // With three levels used by the envelope, 509 brackets of args still fit. The 510th is the one
  // refused, at column 75 + 510 = 585.
  EXPECT_EQ(deep[1]["kind"], "error");
  // The args start after 75 bytes of envelope, which holds three of the levels.
  EXPECT_EQ(deep[1]["data"]["message"], "decode_failed:nesting deeper than 512 levels at line 1 column 585");
  EXPECT_EQ(deep[2]["kind"], "done");
  // At the cap there is neither a final nor an error frame: both belong to the failed stream
  // above.
  auto cap = frames_of(s.by_seq[7]);
  ASSERT_EQ(cap.size(), 2u);
  EXPECT_EQ(cap[0]["kind"], "step_start");
  EXPECT_EQ(cap[0]["data"]["args"], Json::parse(arrays(509)));
  EXPECT_EQ(cap[1]["kind"], "done");

  ASSERT_EQ(s.by_seq[8].size(), 1u);
  // Refused arguments answer with a plain string, unlike the error object that a bad answer from
  // the cloud gives.
  EXPECT_TRUE(s.by_seq[8][0]["err"].is_string()) << s.by_seq[8][0].dump().substr(0, 500);
  EXPECT_NE(s.by_seq[8][0]["err"].get<std::string>().find("nest deeper than 512 levels"), std::string::npos)
      << s.by_seq[8][0]["err"];
  ASSERT_EQ(s.by_seq[9].size(), 1u);
  EXPECT_EQ(s.by_seq[9][0]["ok"], Json::parse(arrays(510))) << "what passes the cap reaches the cloud whole";
  // A command sent after all the hostile ones still gets its answer, so the driver kept working.
  // Here at(0) throws if the answer is absent, where [0] would read out of bounds.
  EXPECT_EQ(s.by_seq[10].at(0)["ok"], "linux");
  // The five are /deep, /at-cap, one turn for each of the two chats and the single /echo at the
  // cap. A retry of the failed stream would also show up here.
  EXPECT_EQ(cloud.requests().size(), 5u) << "the refused arguments sent nothing";
}

TEST(HostileInput, AnswersThatAreNotUtf8StayErrorObjects) {
  ScriptServer cloud([](const SeenRequest& r, int) {
    // The byte 0xFF cannot occur in UTF-8, so this body is broken inside an otherwise well-formed
    // object.
    if (r.path == "/bad-json")
      return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"), Step::Bytes("{\"a\":\"\xFF\"}")};
    // The byte 0xE9 opens a multi-byte UTF-8 sequence that never continues.
    return std::vector<Step>{Step::Head(409, "content-type: text/plain\r\n"), Step::Bytes("caf\xE9")};
  });
  const std::string o = cloud.origin();
  auto s = invoke({
      call("gateway_init", R"({"authUrl":")" + o + R"(","apiUrl":")" + o + "\"}"),
      call("gateway_set_auth", R"({"token":"t"})"),
      R"({"wait_ms":300})",
      request("/bad-json"),
      call("gate_decision", R"({"gateId":"g","decision":"accept"})"),
  });
  ASSERT_EQ(s.status, 0) << s.err.substr(0, 2000);
  Json bad = s.by_seq[4].at(0)["err"];
  ASSERT_TRUE(bad.is_object()) << bad;
  EXPECT_EQ(bad["kind"], "network");
  // rfind with position 0 tests for a prefix; the parser's own wording after it is left open.
  EXPECT_EQ(bad["message"].get<std::string>().rfind("error decoding response body: ", 0), 0u) << bad;
  // The body of an HTTP error is kept as text, with the bad byte replaced by U+FFFD, whereas the
  // same kind of damage in a JSON answer makes the whole answer an error.
  EXPECT_EQ(s.by_seq[5].at(0)["err"], Json::parse(R"({"kind":"http","status":409,"body":"caf\ufffd"})"));
}
