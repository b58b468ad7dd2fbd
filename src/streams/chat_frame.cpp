// Chat frames: the reader that filters gateway envelopes and the exact writer.
#include "streams/chat_frame.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace wendral::streams {
namespace {

using json = Json;

// Reads and writes chat frames from one table that lists each kind's members with their type,
// their default and how they are written. The reader checks a JSON envelope against the table and
// stores the values by position, so a frame's member list lines up with its kind's row. The writer
// walks the same row, which makes the table's order the order of the output. Token usage is the
// exception: it is checked as a nested record and then moved to a list of its own. Frames built by
// hand must follow the same positions.
enum class Type { text, u64, f64, boolean, any, text_list, usage };
// What the reader takes when a member is absent (or null when optional).
enum class Absent { required, none, null_value, empty_text, zero, no, empty_list };
// How the writer treats a member that holds none.
enum class Write { always, null_when_none, left_out };

// The alias is accepted when reading only; output and error messages use the name. An absent value
// of none is what makes a member optional, and then an explicit null counts as absent.
struct Member {
  const char* name;
  const char* alias;
  Type type;
  Absent absent;
  Write write;
};

// The alternative name appears only in the error for data of the wrong type; it is not accepted as
// a kind.
struct Kind {
  const char* name;
  const char* alternative;
  std::vector<Member> members;
};

constexpr Absent REQ = Absent::required;
constexpr Absent NONE = Absent::none;
constexpr Write ALWAYS = Write::always;
constexpr Write NULLW = Write::null_when_none;
constexpr Write OUT = Write::left_out;

// The order is relied on in three places: the array form of usage, the unpacked usage list of a
// frame, and the hand-built empty final frame.
const std::vector<Member>& usage_members() {
  static const std::vector<Member> m = {
      {"inputTokens", nullptr, Type::u64, REQ, ALWAYS},
      {"outputTokens", nullptr, Type::u64, REQ, ALWAYS},
      {"cacheReadTokens", nullptr, Type::u64, NONE, NULLW},
      {"cacheCreationTokens", nullptr, Type::u64, NONE, NULLW},
      {"costUsdMicros", "cost_usd_micros", Type::u64, NONE, OUT},
  };
  return m;
}

// A row is found by using the FrameKind value as index, so the rows must stand in the order of
// that enum. Moving one would pair a kind with another kind's members.
const std::array<Kind, kFrameKindCount>& kinds() {
  static const std::array<Kind, kFrameKindCount> k = {{
      {"token", "Token", {{"text", nullptr, Type::text, REQ, ALWAYS}, {"gatewayKind", nullptr, Type::text, NONE, NULLW}}},
      {"reasoning", "Reasoning", {{"text", nullptr, Type::text, REQ, ALWAYS}}},
      {"step_start", "StepStart",
       {{"toolName", nullptr, Type::text, REQ, ALWAYS},
        {"args", nullptr, Type::any, Absent::null_value, ALWAYS},
        {"callId", nullptr, Type::text, REQ, ALWAYS},
        {"serverId", nullptr, Type::text, NONE, OUT},
        {"serverSlug", nullptr, Type::text, NONE, OUT},
        {"integrations", nullptr, Type::text_list, NONE, OUT}}},
      {"step_finish", "StepFinish",
       {{"callId", nullptr, Type::text, REQ, ALWAYS},
        {"result", nullptr, Type::any, Absent::null_value, ALWAYS},
        {"error", nullptr, Type::text, NONE, NULLW}}},
      {"plan", "Plan",
       {{"intent", nullptr, Type::text, REQ, ALWAYS},
        {"plan", nullptr, Type::any, REQ, ALWAYS},
        {"threadId", nullptr, Type::text, NONE, NULLW}}},
      {"confirm", "Confirm",
       {{"confirmId", nullptr, Type::text, REQ, ALWAYS},
        {"summary", nullptr, Type::text, REQ, ALWAYS},
        {"toolName", nullptr, Type::text, NONE, NULLW}}},
      {"confirm_resolved", "ConfirmResolved",
       {{"confirmId", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"approved", nullptr, Type::boolean, Absent::no, ALWAYS},
        {"by", nullptr, Type::text, Absent::empty_text, ALWAYS}}},
      {"question", "Question",
       {{"questionId", nullptr, Type::text, REQ, ALWAYS},
        {"question", nullptr, Type::text, REQ, ALWAYS},
        {"options", nullptr, Type::any, Absent::null_value, ALWAYS},
        {"actorLabel", nullptr, Type::text, NONE, OUT}}},
      {"clarify", "Clarify", {{"reason", nullptr, Type::text, REQ, ALWAYS}}},
      {"refused", "Refused", {{"reason", nullptr, Type::text, REQ, ALWAYS}}},
      {"handoff", "Handoff",
       {{"agentId", nullptr, Type::text, REQ, ALWAYS},
        {"taskId", nullptr, Type::text, NONE, OUT},
        {"threadId", nullptr, Type::text, NONE, NULLW}}},
      {"agent_addressed", "AgentAddressed",
       {{"agentId", nullptr, Type::text, REQ, ALWAYS},
        {"channel", nullptr, Type::text, NONE, NULLW},
        {"senderHumanId", nullptr, Type::text, NONE, NULLW}}},
      {"agent_working", "AgentWorking",
       {{"agentId", nullptr, Type::text, REQ, ALWAYS},
        {"agentName", nullptr, Type::text, REQ, ALWAYS},
        {"threadId", nullptr, Type::text, REQ, ALWAYS},
        {"taskId", nullptr, Type::text, NONE, OUT}}},
      {"accepted", "Accepted", {{"requestId", nullptr, Type::text, NONE, NULLW}}},
      {"space_ask", "SpaceAsk",
       {{"threadId", nullptr, Type::text, REQ, ALWAYS},
        {"entryId", nullptr, Type::text, NONE, OUT},
        {"conversationId", nullptr, Type::text, REQ, ALWAYS},
        {"spaceId", nullptr, Type::text, NONE, OUT},
        {"channelId", nullptr, Type::text, NONE, NULLW},
        {"replayed", nullptr, Type::boolean, NONE, OUT}}},
      {"final", "Final",
       {{"text", nullptr, Type::text, REQ, ALWAYS},
        {"usage", nullptr, Type::usage, REQ, ALWAYS},
        {"stoppedReason", "stopped_reason", Type::text, NONE, OUT},
        {"model", nullptr, Type::text, NONE, OUT},
        {"autoRouted", nullptr, Type::boolean, NONE, OUT},
        {"citations", nullptr, Type::any, NONE, OUT}}},
      {"cache", "Cache",
       {{"readTokens", "read_tokens", Type::u64, REQ, ALWAYS},
        {"writeTokens", "write_tokens", Type::u64, REQ, ALWAYS},
        {"ratio", nullptr, Type::f64, REQ, ALWAYS}}},
      {"text_retract", "TextRetract", {{"keep", nullptr, Type::u64, REQ, ALWAYS}}},
      {"progress", "Progress",
       {{"toolUseId", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"text", nullptr, Type::text, Absent::empty_text, ALWAYS}}},
      {"memory_proposal", "MemoryProposal",
       {{"proposalId", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"initiatorHumanId", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"content", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"status", nullptr, Type::text, Absent::empty_text, ALWAYS},
        {"createdAt", nullptr, Type::text, Absent::empty_text, ALWAYS}}},
      {"artifact_revision", "ArtifactRevision", {}},
      {"tool_search", "ToolSearch",
       {{"query", nullptr, Type::text, REQ, ALWAYS},
        {"count", nullptr, Type::u64, Absent::zero, ALWAYS},
        {"tools", nullptr, Type::text_list, Absent::empty_list, ALWAYS},
        {"error", nullptr, Type::text, NONE, OUT}}},
      {"compaction", "Compaction", {{"summary", nullptr, Type::text, NONE, NULLW}}},
      {"error", "Error", {{"message", nullptr, Type::text, REQ, ALWAYS}}},
      {"done", "Done", {}},
  }};
  return k;
}

// A type of its own, so that a variant can tell a failure from a value that happens to be text.
struct Fail {
  std::string message;
};

std::string invalid_type(const json& found, std::string_view what) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), what);
}

bool is_optional(const Member& m) { return m.absent == Absent::none; }

// Checks one member value against its type; returns the value to keep, none
// for an optional null, or a failure message.
std::variant<std::optional<json>, Fail> read_value(const Member& m, json&& v);

// Returns one slot per table member, in table order, whatever order the object had. Keys the table
// does not know are ignored. A default is used only for an absent member: a confirm_resolved
// without "by" gets empty text, but one with a null "by" fails as not a string.
std::variant<std::vector<std::optional<json>>, Fail> read_record(const std::vector<Member>& spec, json&& obj) {
  std::vector<std::optional<json>> out(spec.size());
  std::vector<bool> seen(spec.size(), false);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < spec.size(); i++) {
      const Member& m = spec[i];
      if (key != m.name && !(m.alias && key == m.alias)) continue;
      // Catches a name and its alias together: "readTokens" next to "read_tokens" fails as a
      // duplicate. The separate flags are needed because an optional null leaves its slot empty
      // although it was seen.
      if (seen[i]) return Fail{fmt::format("duplicate field `{}`", m.name)};
      seen[i] = true;
      auto r = read_value(m, std::move(it.value()));
      if (auto* f = std::get_if<Fail>(&r)) return *f;
      out[i] = std::move(std::get<0>(r));
      break;
    }
  }
  for (std::size_t i = 0; i < spec.size(); i++) {
    // An optional member stays none here, and the writer decides whether that becomes null or is
    // left out.
    if (out[i] || is_optional(spec[i])) continue;
    switch (spec[i].absent) {
      case Absent::required: return Fail{fmt::format("missing field `{}`", spec[i].name)};
      case Absent::null_value: out[i] = json(nullptr); break;
      case Absent::empty_text: out[i] = json(""); break;
      case Absent::zero: out[i] = json(std::uint64_t{0}); break;
      case Absent::no: out[i] = json(false); break;
      case Absent::empty_list: out[i] = json::array(); break;
      case Absent::none: break;
    }
  }
  return out;
}

// Takes usage as an object or as an array in table order. The array needs all five places, so [10,
// 5, null, null, null] is accepted while [10, 5] fails on its length.
std::variant<std::vector<std::optional<json>>, Fail> read_usage(json&& v) {
  const auto& spec = usage_members();
  if (v.is_object()) return read_record(spec, std::move(v));
  if (v.is_array()) {
    if (v.size() != spec.size())
      return Fail{fmt::format("invalid length {}, expected struct TokenUsage with 5 elements", v.size())};
    std::vector<std::optional<json>> out(spec.size());
    for (std::size_t i = 0; i < spec.size(); i++) {
      auto r = read_value(spec[i], std::move(v[i]));
      if (auto* f = std::get_if<Fail>(&r)) return *f;
      out[i] = std::move(std::get<0>(r));
    }
    return out;
  }
  return Fail{invalid_type(v, "struct TokenUsage")};
}

std::variant<std::optional<json>, Fail> read_value(const Member& m, json&& v) {
  // Must come before the type check, which would reject null for an optional text or number.
  if (v.is_null() && is_optional(m)) return std::optional<json>();
  switch (m.type) {
    case Type::any:
      return std::optional<json>(std::move(v));
    case Type::text:
      if (!v.is_string()) return Fail{invalid_type(v, "a string")};
      return std::optional<json>(std::move(v));
    case Type::boolean:
      if (!v.is_boolean()) return Fail{invalid_type(v, "a boolean")};
      return std::optional<json>(std::move(v));
    case Type::u64:
      if (v.is_number_unsigned()) return std::optional<json>(std::move(v));
      // Reached by integers stored as signed: 7 is converted to unsigned, -1 fails as an invalid
      // value. A fraction, or a number held as floating point, falls through to the type error.
      if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return Fail{fmt::format("invalid value: {}, expected u64", describe_found(v))};
        return std::optional<json>(json(v.get<std::uint64_t>()));
      }
      return Fail{invalid_type(v, "u64")};
    case Type::f64:
      if (!v.is_number()) return Fail{invalid_type(v, "f64")};
      // Whole numbers are accepted too and stored as a double, so the writer can rely on one
      // representation.
      return std::optional<json>(json(v.get<double>()));
    case Type::text_list:
      if (!v.is_array()) return Fail{invalid_type(v, "a sequence")};
      // The first element that is not a string fails the whole list.
      for (auto& e : v)
        if (!e.is_string()) return Fail{invalid_type(e, "a string")};
      return std::optional<json>(std::move(v));
    case Type::usage: {
      auto r = read_usage(std::move(v));
      if (auto* f = std::get_if<Fail>(&r)) return *f;
      // Held as an array of the five values; the writer knows their rules.
      json arr = json::array();
      // An absent value is pushed as null rather than skipped, so the later ones keep their
      // positions.
      for (auto& e : std::get<0>(r)) arr.push_back(e ? std::move(*e) : json());
      return std::optional<json>(std::move(arr));
    }
  }
  return Fail{"unreachable"};
}

void write_value(std::string& out, Type t, const json& v) {
  if (t == Type::f64) {
    wendral::json::append_f64(out, v.get<double>());  // null when not finite
    return;
  }
  wendral::json::append(out, v);
}

// Appends one object in table order. A member list shorter than the table is allowed; the members
// beyond its end are treated as absent.
void write_record(std::string& out, const std::vector<Member>& spec, const std::vector<std::optional<json>>& vals,
                  const std::vector<std::optional<json>>* usage) {
  // Both arms are lvalues, so `v` binds without copying the member's value.
  static const std::optional<json> kAbsent;
  out.push_back('{');
  // Commas follow the members actually written, not the index, since a left-out member at the
  // start would otherwise leave a stray comma.
  bool first = true;
  for (std::size_t i = 0; i < spec.size(); i++) {
    const Member& m = spec[i];
    const std::optional<json>& v = i < vals.size() ? vals[i] : kAbsent;
    // Handled before the slot is looked at, because the reader empties that slot when it moves the
    // values to the usage list. The usage table has no usage member itself, so the nested call
    // goes no deeper.
    if (m.type == Type::usage) {
      if (!first) out.push_back(',');
      first = false;
      wendral::json::append_string(out, m.name);
      out.push_back(':');
      static const std::vector<std::optional<json>> empty;
      write_record(out, usage_members(), usage ? *usage : empty, nullptr);
      continue;
    }
    bool has = v.has_value() && !(is_optional(m) && v->is_null());
    if (!has && m.write == Write::left_out) continue;
    if (!first) out.push_back(',');
    first = false;
    wendral::json::append_string(out, m.name);
    out.push_back(':');
    // Null is written for an absent member with null_when_none, and also for an "always" member
    // whose slot was never filled.
    if (has) write_value(out, m.type, *v);
    else out += "null";
  }
  out.push_back('}');
}

// The kind is used as an index without a range check, so it must be one of the enum's values.
const Kind& spec_of(FrameKind k) { return kinds()[static_cast<std::size_t>(k)]; }

}  // namespace

std::string describe_found(const json& v) { return wendral::json::describe_unexpected(v); }

std::string_view frame_kind_name(FrameKind k) { return spec_of(k).name; }

// Matches the exact frame name only: "step_start" is found, "StepStart" is not.
std::optional<FrameKind> frame_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFrameKindCount; i++)
    if (name == kinds()[i].name) return static_cast<FrameKind>(i);
  return std::nullopt;
}

// Null means the kind has no such member, or the list is too short to hold it; a pointer to an
// empty optional means the member is there without a value. The pointer refers into the frame and
// is valid only while its member list is unchanged. For "usage" on a frame from the reader the
// slot is empty, as the values are in the usage list.
const std::optional<Json>* ChatFrame::get(std::string_view member) const {
  const auto& spec = spec_of(kind).members;
  for (std::size_t i = 0; i < spec.size() && i < members.size(); i++)
    if (member == spec[i].name) return &members[i];
  return nullptr;
}

// Returns the frame, or the error text as a string. An unknown kind is reported before missing
// data, because the kind is resolved inside the loop and data is checked after it.
std::variant<ChatFrame, std::string> chat_frame_from_value(json envelope) {
  if (!envelope.is_object()) return invalid_type(envelope, "struct ChatFrame");
  std::optional<FrameKind> kind;
  std::optional<json> data;
  // A read object holds each name once; "data" may come before "kind", so
  // it is held until the kind is known.
  for (auto it = envelope.begin(); it != envelope.end(); ++it) {
    if (it.key() == "data") {
      data = std::move(it.value());
    } else if (it.key() == "kind") {
      json& k = it.value();
      std::string name;
      if (k.is_string()) {
        name = k.get<std::string>();
      } else if (k.is_object()) {
        // The kind may also be a map with one key and a null value: {"token": null} reads like
        // "token", while {"token": 1} fails.
        if (k.size() != 1) return std::string("invalid value: map, expected map with a single key");
        name = k.begin().key();
        if (!k.begin().value().is_null()) return invalid_type(k.begin().value(), "unit");
      } else {
        return invalid_type(k, "string or map");
      }
      kind = frame_kind_from_name(name);
      if (!kind) {
        std::string names;
        for (std::size_t i = 0; i < kFrameKindCount; i++) {
          if (i) names += ", ";
          names += fmt::format("`{}`", kinds()[i].name);
        }
        return fmt::format("unknown variant `{}`, expected one of {}", name, names);
      }
    }
  }
  if (!kind) return std::string("missing field `kind`");
  if (!data) return std::string("missing field `data`");
  ChatFrame f;
  f.kind = *kind;
  // This kind has no member table: its data is kept whole, whatever its JSON type, and written
  // back the same way.
  if (*kind == FrameKind::artifact_revision) {
    f.any = std::move(*data);
    return f;
  }
  const Kind& spec = spec_of(*kind);
  // Applies to kinds without members as well, so "done" needs an object such as {} and fails on
  // null.
  if (!data->is_object())
    return invalid_type(*data, fmt::format("struct variant ChatFrame::{}", spec.alternative));
  auto r = read_record(spec.members, std::move(*data));
  if (auto* fail = std::get_if<Fail>(&r)) return fail->message;
  f.members = std::move(std::get<0>(r));
  // Unpack the usage array into its own member list.
  for (std::size_t i = 0; i < spec.members.size(); i++) {
    if (spec.members[i].type != Type::usage || !f.members[i]) continue;
    // Turns the nulls that stood for absent values back into none, so the writer can leave out
    // costUsdMicros.
    for (auto& e : *f.members[i])
      f.usage.push_back(e.is_null() ? std::optional<json>() : std::optional<json>(std::move(e)));
    // Emptied because its elements have been moved out; the usage list is now the only holder.
    f.members[i].reset();
  }
  return f;
}

// Appends to the text without clearing it. A done frame adds {"kind":"done","data":{}}, and an
// accepted frame without a request id adds {"kind":"accepted","data":{"requestId":null}}.
void chat_frame_to_json(const ChatFrame& f, std::string& out) {
  const Kind& spec = spec_of(f.kind);
  out += "{\"kind\":";
  wendral::json::append_string(out, spec.name);
  out += ",\"data\":";
  if (f.kind == FrameKind::artifact_revision) wendral::json::append(out, f.any);
  else write_record(out, spec.members, f.members, &f.usage);
  out.push_back('}');
}

// Built without the reader, so nothing checks it against the table: position 0 must be "text" and
// the usage list must follow the usage table.
ChatFrame empty_final_frame() {
  ChatFrame f;
  f.kind = FrameKind::final_;
  f.members.resize(spec_of(f.kind).members.size());
  f.members[0] = json("");
  // Written as inputTokens and outputTokens 0 and both cache counts null, with costUsdMicros left
  // out.
  f.usage = {json(std::uint64_t{0}), json(std::uint64_t{0}), std::nullopt, std::nullopt, std::nullopt};
  return f;
}

// The single member fills position 0, which is "message" in the error row.
ChatFrame error_frame(std::string message) {
  ChatFrame f;
  f.kind = FrameKind::error;
  f.members = {json(std::move(message))};
  return f;
}

// The row for this kind has no members, so the empty list is complete and the data is written as
// {}.
ChatFrame done_frame() {
  ChatFrame f;
  f.kind = FrameKind::done;
  return f;
}

}  // namespace wendral::streams
