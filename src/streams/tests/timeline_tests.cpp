// Tests of the timeline readers and the subscription frames built from them.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "streams/timeline.hpp"

using namespace wendral::streams;

namespace {
// Takes one delta through the whole path, from text to record to event to frame JSON. A record the
// reader refuses gives the marker "UNREADABLE", so the table below can list refusals next to
// conversions.
std::string delta_frame(const std::string& delta_json) {
  auto d = read_stream_delta(wendral::json::parse_canonical(delta_json));
  if (!d) return "UNREADABLE";
  return sub_frame_to_json(read_agent_event(*d));
}
// The same for timeline entries. "agent-A" is the agent id to fall back on, and the flag says
// whether the frame is meant for a thread.
std::string entry_frame(const std::string& entry_json, bool thread) {
  auto e = read_timeline_entry(wendral::json::parse_canonical(entry_json));
  if (!e) return "UNREADABLE";
  return sub_frame_to_json(message_frame(*e, "agent-A", thread));
}
}  // namespace

TEST(Timeline, EmptyFramesAreCompact) {
  EXPECT_EQ(sub_frame_to_json(sub_done()), R"({"kind":"sub_done","data":{}})");
  EXPECT_EQ(sub_frame_to_json(sub_gap()), R"({"kind":"sub_gap","data":{}})");
}

// Compares whole frames as text, so the order of members and the choice between leaving a value
// out and sending it empty are both fixed here.
TEST(Timeline, AgentEventConversions) {
  // An empty runId is left out of a sub_delta but kept in a sub_status. Integrations keep their
  // strings only: [1,"a",null,"b"] gives ["a","b"], and [1] leaves nothing, so the member goes. An
  // external of false stays. A durationMs of 12.5 or -1 is dropped while 40 is kept. A seq must be
  // an integer within 64 signed bits, so 5.0 and 9223372036854775808, one past the maximum, make
  // the delta unreadable, as does a missing runId.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"threadId":"t","runId":"r","seq":3,"text":"hi"})", R"({"kind":"sub_delta","data":{"seq":3,"text":"hi","runId":"r"}})"},
      {R"({"threadId":"t","runId":"","seq":3,"text":"hi","frame":{"kind":"text"}})", R"({"kind":"sub_delta","data":{"seq":3,"text":"hi"}})"},
      {R"({"threadId":"t","runId":"","seq":1,"text":"","frame":{"kind":"status","status":"running"}})",
       R"({"kind":"sub_status","data":{"status":"running","runId":""}})"},
      {R"({"threadId":"t","runId":"r","seq":1,"text":"","frame":{"kind":"thinking","text":"hm"}})",
       R"({"kind":"sub_reasoning","data":{"seq":1,"text":"hm","runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":2,"text":"","frame":{"kind":"tool_start","toolName":"x","toolUseId":"u","integrations":[1,"a",null,"b"],"detail":""}})",
       R"({"kind":"sub_tool_start","data":{"seq":2,"toolName":"x","toolUseId":"u","integrations":["a","b"],"runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":2,"text":"","frame":{"kind":"tool_start","integrations":[1],"external":false}})",
       R"({"kind":"sub_tool_start","data":{"seq":2,"toolName":"","toolUseId":"","external":false,"runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":4,"text":"","frame":{"kind":"tool_finish","toolUseId":"u","status":"ok","durationMs":12.5}})",
       R"({"kind":"sub_tool_finish","data":{"seq":4,"toolUseId":"u","status":"ok","runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":4,"text":"","frame":{"kind":"tool_finish","durationMs":-1,"error":"bad"}})",
       R"({"kind":"sub_tool_finish","data":{"seq":4,"toolUseId":"","status":"","error":"bad","runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":4,"text":"","frame":{"kind":"tool_finish","durationMs":40}})",
       R"({"kind":"sub_tool_finish","data":{"seq":4,"toolUseId":"","status":"","durationMs":40,"runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":5,"text":"","frame":{"kind":"question","questionId":"q","question":"?"}})",
       R"({"kind":"sub_question","data":{"runId":"r","questionId":"q","question":"?","options":null,"createdAt":""}})"},
      {R"({"threadId":"t","runId":"r","seq":6,"text":"","frame":{"kind":"sandbox","stream":"stdout","text":"ls"}})",
       R"({"kind":"sub_sandbox","data":{"seq":6,"stream":"stdout","text":"ls","runId":"r"}})"},
      {R"({"threadId":"t","runId":"r","seq":6,"text":"","frame":{"kind":"effort","effort":"high"}})", R"({"kind":"sub_effort","data":{"effort":"high"}})"},
      {R"({"threadId":"t","runId":"r","seq":5.0,"text":""})", "UNREADABLE"},
      {R"({"threadId":"t","runId":"r","seq":9223372036854775808,"text":""})", "UNREADABLE"},
      {R"({"threadId":"t","seq":1,"text":""})", "UNREADABLE"},
  };
  for (const auto& c : cases) EXPECT_EQ(delta_frame(c.in), c.out) << c.in;
}

TEST(Timeline, MessageAndApprovalBuilders) {
  // A payload that is not an object counts as having no text. The entry names no author, so the
  // fallback id is used, and the missing channel is sent as null.
  EXPECT_EQ(entry_frame(R"({"id":"e1","payload":"nope","createdAt":"c"})", true),
            R"({"kind":"sub_message","data":{"entryId":"e1","agentId":"agent-A","text":"","channel":null,"createdAt":"c"}})");
  // The entry's own authorId wins over the fallback. An empty reasoning is passed on as it is,
  // while attachments of null are left out.
  EXPECT_EQ(entry_frame(R"({"id":"e1","authorId":"ag","runId":"r","channel":"web","payload":{"text":"hi","reasoning":"","toolCalls":[1],"attachments":null,"conversationId":"cv"}})", true),
            R"({"kind":"sub_message","data":{"entryId":"e1","agentId":"ag","text":"hi","channel":"web","reasoning":"","toolCalls":[1],"createdAt":"","runId":"r","conversationId":"cv"}})");
  // With the thread flag off, the runId and the conversationId are dropped although the entry has
  // both.
  EXPECT_EQ(entry_frame(R"({"id":"e1","runId":"r","payload":{"conversationId":"cv"}})", false),
            R"({"kind":"sub_message","data":{"entryId":"e1","agentId":"agent-A","text":"","channel":null,"createdAt":""}})");
  auto e = read_timeline_entry(wendral::json::parse_canonical(R"({"id":"a","entryType":"approval_request","payload":{"runId":"","gateId":"g","summary":3}})"));
  ASSERT_TRUE(e);
  // An empty runId is kept here, and the summary is left out because it is a number and not text.
  EXPECT_EQ(sub_frame_to_json(approval_frame(*e)), R"({"kind":"sub_approval","data":{"entryId":"a","runId":"","gateId":"g","createdAt":""}})");
}

TEST(Timeline, DispatchByEnvelopeTypeAndStrictRecords) {
  using W = DispatchedEvent::What;
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"entry","data":{"id":"1","authorKind":"agent","entryType":"message"}})").what, W::message);
  // A type the dispatcher does not know is still read as a timeline entry, so the entryType
  // decides.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"whatever","data":{"id":"1","entryType":"approval_request"}})").what, W::approval);
  // Messages written by people give nothing; the entry above differs in its author kind.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"entry","data":{"id":"1","authorKind":"human","entryType":"message"}})").what, W::none);
  EXPECT_EQ(dispatch_timeline_event(R"({"data":{"id":"1"}})").what, W::none);
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"run_lifecycle","data":{"runId":"r","status":"failed","data":{"startedAt":"s","entryId":""}}})").what,
            W::lifecycle);
  auto l = dispatch_timeline_event(R"({"type":"run_lifecycle","data":{"runId":"r","status":"failed","data":{"startedAt":"s","entryId":""}}})");
  // The startedAt from the nested data moves up into the frame, while the empty entryId is left
  // out.
  EXPECT_EQ(sub_frame_to_json(status_frame(*l.lifecycle)), R"({"kind":"sub_status","data":{"status":"failed","runId":"r","startedAt":"s"}})");
  // A key given twice in the record makes it unreadable; deeper duplicates do not.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"run_lifecycle","data":{"runId":"r","runId":"s","status":"x"}})").what, W::none);
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"run_lifecycle","type":"x","data":{"runId":"r","status":"x"}})").what, W::none);
  // The repeated "a" sits one level below the record itself, so the event is still read.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"run_lifecycle","data":{"runId":"r","status":"x","data":{"a":1,"a":2}}})").what, W::lifecycle);
  // A null does not count as a runId, so the record is unreadable.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"run_lifecycle","data":{"runId":null,"status":"x"}})").what, W::none);
  // Text after the closing brace spoils the whole event, while the white space around the next one
  // does no harm.
  EXPECT_EQ(dispatch_timeline_event(R"({"type":"entry","data":{"id":"1"}} trailing)").what, W::none);
  EXPECT_EQ(dispatch_timeline_event("  {\"type\":\"entry\",\"data\":{\"id\":\"1\",\"authorKind\":\"agent\",\"entryType\":\"message\"}}\n").what, W::message);
  // Payload values passed on keep no writer's order: members sorted, the last of a repeated name.
  auto m = dispatch_timeline_event(
      R"({"type":"entry","data":{"id":"1","authorKind":"agent","entryType":"message","payload":{"toolCalls":[{"name":"n","args":{"b":1,"a":2,"b":3}}]}}})");
  ASSERT_EQ(m.what, W::message);
  // The args {"b":1,"a":2,"b":3} come out as {"a":2,"b":3}, and "args" now stands before "name".
  // The frame's own members keep their fixed order and are not sorted.
  EXPECT_EQ(
      sub_frame_to_json(message_frame(*m.entry, "ag", false)),
      R"({"kind":"sub_message","data":{"entryId":"1","agentId":"ag","text":"","channel":null,"toolCalls":[{"args":{"a":2,"b":3},"name":"n"}],"createdAt":""}})");
  auto q = dispatch_timeline_event(
      R"({"type":"stream_delta","data":{"threadId":"t","runId":"r","seq":1,"text":"","frame":{"kind":"question","options":[{"label":"L","id":"x"}]}}})");
  ASSERT_EQ(q.what, W::delta);
  // Question options are treated the same way: "label" came first in the input, and "id" comes
  // first in the frame.
  EXPECT_EQ(
      sub_frame_to_json(read_agent_event(*q.delta)),
      R"({"kind":"sub_question","data":{"runId":"r","questionId":"","question":"","options":[{"id":"x","label":"L"}],"createdAt":""}})");
}
