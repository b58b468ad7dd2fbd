// Tests of chat frames: written forms, the read-and-write table, reader messages.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "streams/chat_events.hpp"
#include "streams/chat_frame.hpp"

using namespace wendral::streams;

namespace {
// Reads an envelope given as JSON text; answers the written frame or "ERR:" + message.
std::string roundtrip(const std::string& envelope) {
  // The reader answers a variant: a string holds the failure message, anything else is the frame.
  // The "ERR:" prefix keeps the two apart in one return value, since a written frame starts with a
  // brace.
  auto r = chat_frame_from_value(wendral::json::parse_canonical(envelope));
  if (auto* err = std::get_if<std::string>(&r)) return "ERR:" + *err;
  // std::get throws if the variant does not hold a ChatFrame, so the string case has to be ruled
  // out first.
  return chat_frame_text(std::get<ChatFrame>(r));
}
}  // namespace

TEST(ChatFrame, ExactWrittenForms) {
  // A done frame still carries its data member, as an empty object; the reader below rejects a
  // done frame without one.
  EXPECT_EQ(chat_frame_text(done_frame()), R"({"kind":"done","data":{}})");
  // The comparison is on the exact text, so member order and explicit nulls count. The two cache
  // counts are written as null when unset, while stoppedReason, citations and costUsdMicros are
  // left out altogether.
  EXPECT_EQ(chat_frame_text(empty_final_frame()),
            R"({"kind":"final","data":{"text":"","usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":null,"cacheCreationTokens":null}}})");
  // The message travels as one text: the part before the colon is not split off into a member of
  // its own.
  EXPECT_EQ(chat_frame_text(error_frame("503:busy")), R"({"kind":"error","data":{"message":"503:busy"}})");
}

// Each row reads one envelope and writes it again. Unknown members are dropped, as are a reasoning
// frame's gatewayKind and a null integrations. Snake-case names such as stopped_reason and
// read_tokens are accepted but leave in camel case. Usage may also be an array in field order:
// [5,7,null,null,null] gives 5 input and 7 output tokens, null cache counts and no cost member.
// The kind may be a map with a single key whose value is null.
TEST(ChatFrame, ReadAndWriteTable) {
  struct {
    // Members may come in any order here: the second row puts data before kind and reads the same.
    const char* in;
    // Absent members come out in different ways, and the page sees the difference: gatewayKind,
    // args, result and channelId become null, the confirm, progress and proposal texts become "",
    // and count becomes 0. Null citations vanish while an empty list stays, and a ratio given as 1
    // is written as 1.0.
    const char* out;
  } cases[] = {
      {R"({"kind":"token","data":{"text":"Hi"}})", R"({"kind":"token","data":{"text":"Hi","gatewayKind":null}})"},
      {R"({"data":{"text":"a"},"kind":"token","id":9})", R"({"kind":"token","data":{"text":"a","gatewayKind":null}})"},
      {R"({"kind":"reasoning","data":{"text":"t","gatewayKind":"x"}})", R"({"kind":"reasoning","data":{"text":"t"}})"},
      {R"({"kind":"done","data":{"x":1}})", R"({"kind":"done","data":{}})"},
      {R"({"kind":"artifact_revision","data":null})", R"({"kind":"artifact_revision","data":null})"},
      {R"({"kind":"artifact_revision","data":{"b":[1,2.5],"a":"s"}})", R"({"kind":"artifact_revision","data":{"a":"s","b":[1,2.5]}})"},
      {R"({"kind":"final","data":{"text":"x","usage":{"inputTokens":1,"outputTokens":2},"stopped_reason":"end","citations":null}})",
       R"({"kind":"final","data":{"text":"x","usage":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":null,"cacheCreationTokens":null},"stoppedReason":"end"}})"},
      {R"({"kind":"final","data":{"text":"x","usage":{"inputTokens":1,"outputTokens":2,"cost_usd_micros":7},"citations":[]}})",
       R"({"kind":"final","data":{"text":"x","usage":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":null,"cacheCreationTokens":null,"costUsdMicros":7},"citations":[]}})"},
      {R"({"kind":"final","data":{"text":"","usage":[5,7,null,null,null]}})",
       R"({"kind":"final","data":{"text":"","usage":{"inputTokens":5,"outputTokens":7,"cacheReadTokens":null,"cacheCreationTokens":null}}})"},
      {R"({"kind":"step_start","data":{"toolName":"t","callId":"c","integrations":null}})",
       R"({"kind":"step_start","data":{"toolName":"t","args":null,"callId":"c"}})"},
      {R"({"kind":"step_finish","data":{"callId":"c"}})", R"({"kind":"step_finish","data":{"callId":"c","result":null,"error":null}})"},
      {R"({"kind":"confirm_resolved","data":{}})", R"({"kind":"confirm_resolved","data":{"confirmId":"","approved":false,"by":""}})"},
      {R"({"kind":"progress","data":{}})", R"({"kind":"progress","data":{"toolUseId":"","text":""}})"},
      {R"({"kind":"memory_proposal","data":{}})",
       R"({"kind":"memory_proposal","data":{"proposalId":"","initiatorHumanId":"","content":"","status":"","createdAt":""}})"},
      {R"({"kind":"tool_search","data":{"query":"q"}})", R"({"kind":"tool_search","data":{"query":"q","count":0,"tools":[]}})"},
      {R"({"kind":"space_ask","data":{"threadId":"t","conversationId":"c"}})",
       R"({"kind":"space_ask","data":{"threadId":"t","conversationId":"c","channelId":null}})"},
      {R"({"kind":"text_retract","data":{"keep":0}})", R"({"kind":"text_retract","data":{"keep":0}})"},
      {R"({"kind":"cache","data":{"read_tokens":1200,"writeTokens":300,"ratio":0.8}})",
       R"({"kind":"cache","data":{"readTokens":1200,"writeTokens":300,"ratio":0.8}})"},
      {R"({"kind":"cache","data":{"readTokens":1,"writeTokens":2,"ratio":1}})", R"({"kind":"cache","data":{"readTokens":1,"writeTokens":2,"ratio":1.0}})"},
      {R"({"kind":"question","data":{"questionId":"q","question":"?","options":{"b":1,"a":2}}})",
       R"({"kind":"question","data":{"questionId":"q","question":"?","options":{"a":2,"b":1}}})"},
      {R"({"kind":{"token":null},"data":{"text":"k"}})", R"({"kind":"token","data":{"text":"k","gatewayKind":null}})"},
      {R"({"kind":"token","data":{"text":"q\"\n\u0001é/","zzz":{"anything":[]}}})",
       "{\"kind\":\"token\",\"data\":{\"text\":\"q\\\"\\n\\u0001é/\",\"gatewayKind\":null}}"},
  };
  // EXPECT lets the remaining rows run after a failure, and the input is printed because the rows
  // have no names.
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

// These rows fix the limits of what the table above tolerates. A done frame ignores the members of
// its data, yet null or an array there is an error. A snake-case name and its camel-case twin
// count as one field, so giving both is a duplicate, reported under the camel-case name. Usage
// given as an array needs all five elements, so [5,7] fails although the last three could have
// been null.
TEST(ChatFrame, ReaderMessages) {
  struct {
    const char* in;
    // Written without the "ERR:" prefix, which the loop below adds. The wording tells -1 (an
    // invalid value) from 2.5 (an invalid type) for the same unsigned field.
    const char* err;
  } cases[] = {
      {R"({"data":{}})", "missing field `kind`"},
      {R"({"kind":"done"})", "missing field `data`"},
      {R"({"kind":"done","data":null})", "invalid type: null, expected struct variant ChatFrame::Done"},
      {R"({"kind":"done","data":[1]})", "invalid type: sequence, expected struct variant ChatFrame::Done"},
      {R"({"kind":"token","data":"s"})", "invalid type: string \"s\", expected struct variant ChatFrame::Token"},
      {R"({"kind":7,"data":{}})", "invalid type: integer `7`, expected string or map"},
      {R"({"kind":{},"data":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":{"token":1},"data":{}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":"final","data":{"text":"x","stopped_reason":"a","stoppedReason":"b","usage":[1,2,null,null,null]}})",
       "duplicate field `stoppedReason`"},
      {R"({"kind":"final","data":{"text":"x"}})", "missing field `usage`"},
      {R"({"kind":"final","data":{"text":"x","usage":{"outputTokens":1}}})", "missing field `inputTokens`"},
      {R"({"kind":"final","data":{"text":"x","usage":[5,7]}})", "invalid length 2, expected struct TokenUsage with 5 elements"},
      {R"({"kind":"final","data":{"text":"x","usage":"u"}})", "invalid type: string \"u\", expected struct TokenUsage"},
      {R"({"kind":"step_start","data":{}})", "missing field `toolName`"},
      {R"({"kind":"tool_search","data":{}})", "missing field `query`"},
      {R"({"kind":"text_retract","data":{"keep":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"text_retract","data":{"keep":2.5}})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"kind":"cache","data":{"readTokens":1,"writeTokens":2}})", "missing field `ratio`"},
      {R"({"kind":"cache","data":{"read_tokens":1,"readTokens":1,"writeTokens":2,"ratio":1}})", "duplicate field `readTokens`"},
      {R"({"kind":"token","data":{"text":true}})", "invalid type: boolean `true`, expected a string"},
      {R"({"kind":"step_start","data":{"toolName":"t","callId":"c","integrations":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"confirm_resolved","data":{"approved":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), std::string("ERR:") + c.err) << c.in;
  // Kind names are case-sensitive: "Token" is not taken for "token".
  auto unknown = roundtrip(R"({"kind":"Token","data":{}})");
  // Only both ends of the list of kinds are compared. A kind added in the middle leaves the test
  // passing; one added before the first three or after the last three breaks it.
  EXPECT_TRUE(unknown.starts_with("ERR:unknown variant `Token`, expected one of `token`, `reasoning`, `step_start`"));
  EXPECT_TRUE(unknown.ends_with("`compaction`, `error`, `done`"));
  // The gateway's own names are no frame kinds here. chat_frame_from_event is what turns
  // agent-text into token, as the next test shows.
  EXPECT_TRUE(roundtrip(R"({"kind":"agent-text","data":{}})").starts_with("ERR:unknown variant `agent-text`"));
}

// Values the page gets unchanged leave with their members sorted and a repeated
// name keeping its last value, whatever order the gateway wrote them in.
TEST(ChatFrame, EventValuesLeaveSorted) {
  // The payload wrapper is stripped and its members become the frame's data. In the first row args
  // names z twice, with 1 and then 4, so 4 remains; a sorts before z, and inside it b before y.
  // Array elements keep their places, but objects inside an array are sorted too.
  struct {
    const char* data;
    const char* out;
  } cases[] = {
      {R"({"kind":"agent-tool-call","data":{"payload":{"toolName":"t","callId":"c","args":{"z":1,"a":{"y":2,"b":3},"z":4}}}})",
       R"({"kind":"step_start","data":{"toolName":"t","args":{"a":{"b":3,"y":2},"z":4},"callId":"c"}})"},
      {R"({"kind":"agent-text","data":{"payload":{"text":"x","_gateway_kind":"agent-text"}}})",
       R"({"kind":"token","data":{"text":"x","gatewayKind":"agent-text"}})"},
      {R"({"kind":"artifact_revision","data":{"payload":{"v":2,"id":"a","meta":{"n":[{"q":1,"p":0}]}}}})",
       R"({"kind":"artifact_revision","data":{"id":"a","meta":{"n":[{"p":0,"q":1}]},"v":2}})"},
  };
  for (const auto& c : cases) {
    wendral::sse::SseEvent ev;
    // Only the data field is filled, so the kind has to come from the JSON and not from the event
    // name.
    ev.data = c.data;
    auto got = chat_frame_from_event(ev);
    // This is an ASSERT because the frame is compared only for a frame outcome; for another one
    // the outcome's text is printed to tell why.
    ASSERT_EQ(got.what, ChatEventOutcome::What::frame) << c.data << " " << got.text;
    // Comparing text and not parsed values is what makes the member order visible.
    EXPECT_EQ(chat_frame_text(got.frame), c.out);
  }
}
