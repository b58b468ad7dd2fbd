// Timeline event readers and the subscription frames built from them.
#include "streams/timeline.hpp"

#include <set>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_writer.hpp"

namespace wendral::streams {
namespace {

// Parses text into a value with sorted members and tells whether any object
// at depth <= 2 (the envelope and the record in its data) names a key twice:
// such records are unreadable, while duplicates deeper inside payloads keep
// their last value.
std::optional<Json> parse_strict(std::string_view text) {
  // The key pairs n.object with the name, so the same name under two different n.object values is
  // no repeat: "type" in the envelope and "type" in its data can stand together.
  std::set<std::pair<std::size_t, std::string>, std::less<>> names;
  bool duplicate = false;
  json::ReadOptions o;
  o.on_name = [&](const json::NameSeen& n) {
    // The depth test comes first, so deeper names are neither stored nor compared. A repeat only
    // raises the flag; the verdict falls once the whole text has been read.
    if (n.depth <= 2 && !names.emplace(n.object, std::string(n.name)).second) duplicate = true;
  };
  auto v = json::read_sorted(text, o);
  if (!v || duplicate) return std::nullopt;
  return std::move(v.value());
}

// Field readers over an object: nullopt (in the outer optional) = unreadable.
using Obj = const Json&;
// True means "not unreadable", not "found": an absent or null member succeeds and leaves out as it
// was. Only a value of another type fails.
bool opt_text(Obj o, const char* k, std::optional<std::string>& out) {
  auto it = o.find(k);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
// Null fails here like a missing member, but an empty string is accepted.
bool req_text(Obj o, const char* k, std::string& out) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
// Sits between the two readers above: an absent member keeps the caller's value, yet an explicit
// null is refused.
bool text_or_empty(Obj o, const char* k, std::string& out) {
  auto it = o.find(k);
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
// Absent and null become the same null value. The result is a copy, so the DTO does not depend on
// the parsed text's tree.
Json any_or_null(Obj o, const char* k) {
  auto it = o.find(k);
  return it == o.end() ? Json() : *it;
}

// Payload helpers of the builders.
const Json* member(const Json& o, const char* k) {
  // Payloads and frames come from any_or_null and may be null or not objects at all; this test
  // lets the builders ask them for members anyway. The pointer returned points into o.
  if (!o.is_object()) return nullptr;
  auto it = o.find(k);
  return it == o.end() ? nullptr : &*it;
}
// A member of the wrong type reads as absent. The builders thus drop or blank an odd field where
// the readers above would refuse the whole record.
std::optional<std::string> str_of(const Json& o, const char* k) {
  auto* v = member(o, k);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}
std::optional<std::string> nonempty_str_of(const Json& o, const char* k) {
  auto s = str_of(o, k);
  if (s && !s->empty()) return s;
  return std::nullopt;
}
// For members that must appear in the frame: a missing text is written as "" instead of being left
// out as put would do.
std::string text_of(const Json& o, const char* k) { return str_of(o, k).value_or(""); }

template <class T>
void put(Json& d, const char* k, const std::optional<T>& v) {
  if (v) d[k] = *v;
}
}  // namespace

std::optional<TimelineEventDto> read_timeline_event(std::string_view text) {
  auto v = parse_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  TimelineEventDto e;
  if (!req_text(*v, "type", e.type)) return std::nullopt;
  // The data is taken whatever its type; dispatch_timeline_event hands it to the reader for its
  // type, which refuses non-objects.
  e.data = any_or_null(*v, "data");
  return e;
}

std::optional<RunLifecycleDto> read_run_lifecycle(const Json& d) {
  if (!d.is_object()) return std::nullopt;
  RunLifecycleDto l;
  if (!req_text(d, "runId", l.run_id) || !opt_text(d, "agentId", l.agent_id) || !req_text(d, "status", l.status))
    return std::nullopt;
  // The inner data stays raw, as status_frame later picks startedAt and entryId out of it.
  l.data = any_or_null(d, "data");
  return l;
}

std::optional<StreamDeltaDto> read_stream_delta(const Json& d) {
  if (!d.is_object()) return std::nullopt;
  StreamDeltaDto s;
  if (!req_text(d, "threadId", s.thread_id) || !req_text(d, "runId", s.run_id) || !opt_text(d, "agentId", s.agent_id) ||
      !req_text(d, "text", s.text))
    return std::nullopt;
  auto seq = d.find("seq");
  // seq is required. A null or a fractional number such as 1.0 ends in the last branch below and
  // makes the delta unreadable.
  if (seq == d.end()) return std::nullopt;
  // (nlohmann counts unsigned numbers as integers too: test unsigned first)
  if (seq->is_number_unsigned()) {
    // INT64_MAX itself passes; one more would turn negative in the cast, so it is refused.
    if (seq->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    s.seq = static_cast<std::int64_t>(seq->get<std::uint64_t>());
  } else if (seq->is_number_integer()) {
    // Reached by negative numbers such as -1, which are stored signed and kept as they are.
    s.seq = seq->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  auto done = d.find("done");
  // Absent and null leave done unset, which stays distinct from an explicit false.
  if (done != d.end() && !done->is_null()) {
    if (!done->is_boolean()) return std::nullopt;
    s.done = done->get<bool>();
  }
  s.frame = any_or_null(d, "frame");
  return s;
}

std::optional<TimelineEntryDto> read_timeline_entry(const Json& d) {
  if (!d.is_object()) return std::nullopt;
  TimelineEntryDto e;
  // Only id is required. authorKind, entryType and createdAt fall back to "", but a null in one of
  // them makes the entry unreadable, while the optional ids and the channel accept null.
  if (!req_text(d, "id", e.id) || !opt_text(d, "threadId", e.thread_id) || !opt_text(d, "runId", e.run_id) ||
      !text_or_empty(d, "authorKind", e.author_kind) || !opt_text(d, "authorId", e.author_id) ||
      !text_or_empty(d, "entryType", e.entry_type) || !opt_text(d, "channel", e.channel) ||
      !text_or_empty(d, "createdAt", e.created_at))
    return std::nullopt;
  e.payload = any_or_null(d, "payload");
  return e;
}

SubFrame sub_done() { return SubFrame{"sub_done", Json::object()}; }
SubFrame sub_gap() { return SubFrame{"sub_gap", Json::object()}; }

SubFrame status_frame(const RunLifecycleDto& l) {
  // The data starts as null and becomes an object at the first assignment. The assignments follow
  // the order in which the members are to be written, so moving one changes the frame.
  SubFrame f{"sub_status", {}};
  f.data["status"] = l.status;
  f.data["runId"] = l.run_id;
  put(f.data, "startedAt", nonempty_str_of(l.data, "startedAt"));
  put(f.data, "entryId", nonempty_str_of(l.data, "entryId"));
  return f;
}

SubFrame approval_frame(const TimelineEntryDto& e) {
  SubFrame f{"sub_approval", {}};
  f.data["entryId"] = e.id;
  // The run id comes from the payload, not from the entry's own run_id, and an empty text is kept.
  put(f.data, "runId", str_of(e.payload, "runId"));
  put(f.data, "gateId", str_of(e.payload, "gateId"));
  put(f.data, "action", str_of(e.payload, "action"));
  put(f.data, "summary", str_of(e.payload, "summary"));
  f.data["createdAt"] = e.created_at;
  return f;
}

SubFrame message_frame(const TimelineEntryDto& e, std::string_view fallback_agent_id, bool run_and_conv) {
  SubFrame f{"sub_message", {}};
  f.data["entryId"] = e.id;
  // The fallback serves only an entry without an author id; an empty author id is still used.
  f.data["agentId"] = e.author_id ? *e.author_id : std::string(fallback_agent_id);
  f.data["text"] = text_of(e.payload, "text");
  // Unlike the optional members put handles, channel is written as null when there is none.
  f.data["channel"] = e.channel ? Json(*e.channel) : Json();
  put(f.data, "reasoning", str_of(e.payload, "reasoning"));
  // These are passed on as they came, whatever their type; an explicit null counts as absent.
  for (const char* k : {"toolCalls", "attachments", "relayedFrom"}) {
    auto* v = member(e.payload, k);
    if (v && !v->is_null()) f.data[k] = *v;
  }
  f.data["createdAt"] = e.created_at;
  if (run_and_conv) {
    put(f.data, "runId", e.run_id);
    put(f.data, "conversationId", str_of(e.payload, "conversationId"));
  }
  return f;
}

SubFrame read_agent_event(const StreamDeltaDto& d) {
  const Json& F = d.frame;
  std::string kind = F.is_object() ? text_of(F, "kind") : "";
  bool has_kind = F.is_object() && str_of(F, "kind").has_value();
  // An empty run id becomes nullopt so that put leaves runId out. The status branch writes
  // d.run_id directly and so keeps the empty text.
  std::optional<std::string> run = d.run_id.empty() ? std::nullopt : std::optional<std::string>(d.run_id);
  SubFrame f;
  // Called right after the kind is set, so that seq is the first member of the data. The status,
  // effort and question frames carry no seq.
  auto seq = [&] { f.data["seq"] = d.seq; };
  if (has_kind && kind == "status") {
    f.kind = "sub_status";
    f.data["status"] = text_of(F, "status");
    f.data["runId"] = d.run_id;
  } else if (has_kind && kind == "effort") {
    f.kind = "sub_effort";
    f.data["effort"] = text_of(F, "effort");
  } else if (has_kind && kind == "sandbox") {
    f.kind = "sub_sandbox";
    seq();
    f.data["stream"] = text_of(F, "stream");
    f.data["text"] = text_of(F, "text");
    put(f.data, "runId", run);
  } else if (has_kind && (kind == "reasoning" || kind == "thinking")) {
    f.kind = "sub_reasoning";
    seq();
    f.data["text"] = text_of(F, "text");
    put(f.data, "runId", run);
  } else if (has_kind && kind == "question") {
    f.kind = "sub_question";
    put(f.data, "entryId", nonempty_str_of(F, "entryId"));
    auto r = nonempty_str_of(F, "runId");
    // The frame's own run id wins; the delta's serves when that is missing or empty.
    put(f.data, "runId", r ? r : run);
    f.data["questionId"] = text_of(F, "questionId");
    f.data["question"] = text_of(F, "question");
    auto* o = member(F, "options");
    f.data["options"] = o ? *o : Json();
    f.data["createdAt"] = text_of(F, "createdAt");
  } else if (has_kind && kind == "tool_start") {
    f.kind = "sub_tool_start";
    seq();
    f.data["toolName"] = text_of(F, "toolName");
    f.data["toolUseId"] = text_of(F, "toolUseId");
    if (auto* x = member(F, "external"); x && x->is_boolean()) f.data["external"] = x->get<bool>();
    put(f.data, "detail", nonempty_str_of(F, "detail"));
    put(f.data, "serverSlug", nonempty_str_of(F, "serverSlug"));
    // Items that are not strings are dropped: ["a", 3, "b"] gives ["a", "b"], and [3] leaves the
    // member out altogether.
    if (auto* x = member(F, "integrations"); x && x->is_array()) {
      std::vector<std::string> names;
      for (const auto& e : *x)
        if (e.is_string()) names.push_back(e.get<std::string>());
      if (!names.empty()) f.data["integrations"] = names;
    }
    put(f.data, "runId", run);
  } else if (has_kind && kind == "tool_finish") {
    f.kind = "sub_tool_finish";
    seq();
    f.data["toolUseId"] = text_of(F, "toolUseId");
    f.data["status"] = text_of(F, "status");
    // Only whole numbers from 0 up pass, so the conversion to unsigned cannot wrap: 40 is kept,
    // while -5 and 12.5 leave the member out.
    if (auto* x = member(F, "durationMs"); x && (x->is_number_unsigned() || (x->is_number_integer() && x->get<std::int64_t>() >= 0)))
      f.data["durationMs"] = x->get<std::uint64_t>();
    put(f.data, "error", nonempty_str_of(F, "error"));
    put(f.data, "runId", run);
  } else {
    // The fallback for a delta with no frame, a frame without a text kind, or a kind not listed
    // above. It forwards the delta's text and nothing of the frame.
    f.kind = "sub_delta";
    seq();
    f.data["text"] = d.text;
    put(f.data, "runId", run);
  }
  return f;
}

std::string sub_frame_to_json(const SubFrame& f) {
  std::string out;
  out.reserve(128);
  // The envelope is put together by hand, so kind stands before data: sub_done gives
  // {"kind":"sub_done","data":{}}.
  out += "{\"kind\":";
  wendral::json::append_string(out, f.kind);
  out += ",\"data\":";
  wendral::json::append(out, f.data);
  out.push_back('}');
  return out;
}

bool send_sub_frame(const Channel& channel, const SubFrame& f) { return channel.send_text(sub_frame_to_json(f)); }

DispatchedEvent dispatch_timeline_event(std::string_view text) {
  DispatchedEvent out;
  auto env = read_timeline_event(text);
  if (!env) return out;
  if (env->type == "run_lifecycle") {
    // The assignment is also the test: an unreadable record leaves the optional empty and what at
    // none.
    if ((out.lifecycle = read_run_lifecycle(env->data))) out.what = DispatchedEvent::What::lifecycle;
  } else if (env->type == "stream_delta") {
    if ((out.delta = read_stream_delta(env->data))) out.what = DispatchedEvent::What::delta;
  } else if ((out.entry = read_timeline_entry(env->data))) {
    // Any other type is read as an entry. An entry that is neither an approval request nor an
    // agent's message leaves what at none though out.entry is filled, so callers must go by what.
    if (out.entry->entry_type == "approval_request") out.what = DispatchedEvent::What::approval;
    else if (out.entry->author_kind == "agent" && out.entry->entry_type == "message") out.what = DispatchedEvent::What::message;
  }
  return out;
}

}  // namespace wendral::streams
