// Argument readers of the command table and their exact error texts.
#include "shell/args.hpp"
#include "core/json_writer.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace wendral::shell {

// The outer wrapper of most argument errors: read_args puts the detail from check_value,
// missing_key_detail or bytes_payload_detail inside it. The texts of invalid_channel and
// state_not_managed go out without it.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}
std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}
std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}
std::string invalid_channel(std::string_view received) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", received,
                     kChannelPrefix);
}
std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      key, command);
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_unexpected(found), expected);
}

// Takes the prefix, at most one plus sign, then decimal digits up to 4294967295. After the prefix,
// "7", "+7" and "007" all give 7, while an empty rest, "-7", "++7" and "4294967296" give nullopt.
std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  // substr clamps its length, so a text shorter than the prefix compares unequal here instead of
  // throwing, and the substr below starts within the text.
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  // from_chars accepts no leading plus, so one is taken off by hand; a second one fails the digit
  // loop.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t id = 0;
  // Only digits are left at this point, so the failure to expect here is a number too large for 32
  // bits.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

namespace {
// Separates a wrong type from a wrong value: for u32, 4294967296 and -1 are an "invalid value",
// but 1.0 is an "invalid type" because a float is never converted.
std::optional<std::string> check_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  // Tested before the signed branch, since is_number_integer also holds for unsigned numbers and
  // one above the int64 maximum would turn negative when read there.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max)
      return fmt::format("invalid value: {}, expected {}", json::describe_unexpected(v), name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to 64 unsigned bits is the largest u64 and would
    // pass that kind's limit.
    if (i < 0 || static_cast<std::uint64_t>(i) > max)
      return fmt::format("invalid value: {}, expected {}", json::describe_unexpected(v), name);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string expected_variants(const std::vector<std::string>& vs) {
  if (vs.empty()) return "no variants";
  if (vs.size() == 1) return fmt::format("`{}`", vs[0]);
  if (vs.size() == 2) return fmt::format("`{}` or `{}`", vs[0], vs[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < vs.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", vs[i]);
  return out;
}
}  // namespace

// Returns nullopt when the value fits, otherwise a detail naming neither key nor command, which
// read_args adds. struct_check calls it for the fields of a record too, so a new kind handled here
// also works there.
std::optional<std::string> check_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case ArgKind::text:
    // Only the JSON type is checked for a channel; read_args parses the id afterwards and reports
    // a bad one with a text of its own.
    case ArgKind::channel:
      if (!v.is_string()) return invalid_type(v, "a string");
      return std::nullopt;
    case ArgKind::boolean:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return std::nullopt;
    case ArgKind::number:
      if (!v.is_number()) return invalid_type(v, "f64");
      return std::nullopt;
    case ArgKind::u32: return check_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgKind::unsigned_int: return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgKind::json: return std::nullopt;
    // A record spec without a check accepts any value.
    case ArgKind::record: return spec.check ? spec.check(v) : std::nullopt;
    case ArgKind::variant: {
      if (!v.is_string()) return invalid_type(v, "variant identifier");
      const auto& s = v.get_ref<const std::string&>();
      for (const auto& name : spec.variants)
        if (name == s) return std::nullopt;
      return fmt::format("unknown variant `{}`, expected {}", s, expected_variants(spec.variants));
    }
    case ArgKind::text_map: {
      if (!v.is_object()) return invalid_type(v, "a map");
      // Stops at the first member that is not a string; an empty map passes.
      for (const auto& [k, member] : v.items())
        if (!member.is_string()) return invalid_type(member, "a string");
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The returned check owns its name and fields, so it can outlive the caller's. It accepts a struct
// in two shapes, an object matched by field name or an array matched by position, and returns the
// first fault in field order. Object members that no field names are ignored.
RecordCheck struct_check(std::string name, std::vector<FieldSpec> fields) {
  return [name = std::move(name), fields = std::move(fields)](const Json& v) -> std::optional<std::string> {
    // Only the name and kind reach check_value, so whatever else an ArgSpec can hold, such as a
    // nested check, plays no part for a field.
    auto check_field = [](const FieldSpec& f, const Json& member) {
      ArgSpec s;
      s.key = f.name;
      s.kind = f.kind;
      return check_value(s, member);
    };
    if (v.is_object()) {
      for (const auto& f : fields) {
        auto it = v.find(f.name);
        // Null counts as absent only for an optional field; for a required one it goes on to
        // check_field, where a text field refuses it and a json field takes it.
        if (it == v.end() || (f.optional && it->is_null())) {
          if (f.optional) continue;
          return fmt::format("missing field `{}`", f.name);
        }
        if (auto e = check_field(f, *it)) return e;
      }
      return std::nullopt;
    }
    if (v.is_array()) {
      // Positions carry no names, so the array needs one element per field, optional ones
      // included; this also keeps v[i] below in range.
      if (v.size() != fields.size())
        return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name,
                           fields.size());
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (auto e = check_field(fields[i], v[i])) return e;
      return std::nullopt;
    }
    return invalid_type(v, "struct " + name);
  };
}

// Applies one check to each element and returns the first detail as it is, without the element's
// index. An empty array passes.
RecordCheck list_check(RecordCheck element) {
  return [element = std::move(element)](const Json& v) -> std::optional<std::string> {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    for (const auto& e : v)
      if (auto d = element(e)) return d;
    return std::nullopt;
  };
}

namespace arg {
namespace {
ArgSpec make(std::string key, ArgKind kind, bool optional) {
  ArgSpec s;
  s.key = std::move(key);
  s.kind = kind;
  s.optional = optional;
  return s;
}
}  // namespace
ArgSpec text(std::string key) { return make(std::move(key), ArgKind::text, false); }
ArgSpec opt_text(std::string key) { return make(std::move(key), ArgKind::text, true); }
ArgSpec boolean(std::string key) { return make(std::move(key), ArgKind::boolean, false); }
ArgSpec opt_boolean(std::string key) { return make(std::move(key), ArgKind::boolean, true); }
ArgSpec number(std::string key) { return make(std::move(key), ArgKind::number, false); }
ArgSpec u32(std::string key) { return make(std::move(key), ArgKind::u32, false); }
ArgSpec opt_u32(std::string key) { return make(std::move(key), ArgKind::u32, true); }
ArgSpec unsigned_int(std::string key) { return make(std::move(key), ArgKind::unsigned_int, false); }
ArgSpec json(std::string key) { return make(std::move(key), ArgKind::json, false); }
ArgSpec opt_json(std::string key) { return make(std::move(key), ArgKind::json, true); }
ArgSpec channel(std::string key) { return make(std::move(key), ArgKind::channel, false); }
ArgSpec record(std::string key, std::string type_name, RecordCheck check) {
  auto s = make(std::move(key), ArgKind::record, false);
  s.type_name = std::move(type_name);
  s.check = std::move(check);
  return s;
}
ArgSpec opt_record(std::string key, std::string type_name, RecordCheck check) {
  auto s = record(std::move(key), std::move(type_name), std::move(check));
  s.optional = true;
  return s;
}
ArgSpec variant(std::string key, std::vector<std::string> variants) {
  auto s = make(std::move(key), ArgKind::variant, false);
  s.variants = std::move(variants);
  return s;
}
ArgSpec opt_text_map(std::string key) { return make(std::move(key), ArgKind::text_map, true); }
// The key is only a label here: read_args skips this kind before it looks into the payload.
ArgSpec request() { return make("request", ArgKind::request, false); }
ArgSpec window() { return make("window", ArgKind::window, false); }
}  // namespace arg

// For arguments that must be there. A key that was not declared, or an optional one the call left
// out, is a mistake in the command's code, hence a logic_error and not an ArgFailure. The
// reference points into this Args and must not outlive it.
const Json& Args::json(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error("argument not read: " + std::string(key));
  return it->second;
}
// Null means the call omitted the argument or gave null, but an undeclared or misspelt key looks
// the same. The other optional readers build on this one.
const Json* Args::opt_json(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}
// The conversion relies on check_value having passed the value as a string, so the key must have
// been declared with a text-like kind.
std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (auto* v = opt_json(key)) return v->get<std::string>();
  return std::nullopt;
}
std::optional<bool> Args::opt_boolean(std::string_view key) const {
  if (auto* v = opt_json(key)) return v->get<bool>();
  return std::nullopt;
}
// get does not check the range itself: 4294967296 would become 0. The u32 kind's check in
// read_args is what rules that out.
std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  if (auto* v = opt_json(key)) return v->get<std::uint32_t>();
  return std::nullopt;
}
Channel Args::channel(std::string_view key) const {
  auto it = channels_.find(key);
  if (it == channels_.end()) throw std::logic_error("channel not read: " + std::string(key));
  return it->second;
}

// Reads the specs in order and throws ArgFailure at the first fault, so their order decides which
// error a call with several faults gets. State, request and window arguments are settled without
// the payload; the others are looked up in it by key, checked, and copied into the result.
Args read_args(const std::vector<ArgSpec>& specs, const Invocation& inv, const StateManager* states) {
  Args out;
  const std::string& cmd = inv.command;
  for (const auto& spec : specs) {
    switch (spec.kind) {
      case ArgKind::state: {
        // No state manager, no lookup and a lookup that finds nothing all end in the same failure.
        std::shared_ptr<void> value = states && spec.lookup ? spec.lookup(*states) : nullptr;
        if (!value) throw ArgFailure(Json(state_not_managed(spec.key, cmd)));
        out.states_[spec.key] = std::move(value);
        continue;
      }
      case ArgKind::request: continue;  // bodies read inv.payload and inv.headers
      case ArgKind::window:
        // Only a condition on the caller; nothing is stored for a window argument.
        if (!inv.webview || !inv.webview->is_window_webview())
          throw ArgFailure(Json(std::string(kNotAWebviewWindow)));
        continue;
      default: break;
    }
    // Tested per argument, after the kinds that need no payload: a command with only those accepts
    // a bytes payload, while a single payload argument, even an optional one, refuses it.
    if (inv.payload.is_raw())
      throw ArgFailure(Json(invalid_args(spec.key, cmd, bytes_payload_detail(cmd, spec.key))));
    const Json* payload = inv.payload.json();
    const Json* member = nullptr;
    // A payload that is absent or not an object leaves member null, so required arguments are
    // reported missing and optional ones skipped.
    if (payload && payload->is_object()) {
      auto it = payload->find(spec.key);
      if (it != payload->end()) member = &*it;
    }
    // Nothing is stored for an omitted or null optional, which is how the opt_ readers come to
    // answer nothing. A required argument given as null is not missing: it goes on to check_value.
    if (spec.optional && (!member || member->is_null())) continue;
    if (!member) throw ArgFailure(Json(invalid_args(spec.key, cmd, missing_key_detail(cmd, spec.key))));
    // A record is read as the JSON reader reads a struct: a member given
    // twice is refused, though the parsed object kept only its last value.
    if (spec.kind == ArgKind::record && member->is_object())
      for (const auto& r : inv.payload.repeated)
        if (r.member == spec.key)
          throw ArgFailure(Json(invalid_args(spec.key, cmd, fmt::format("duplicate field `{}`", r.name))));
    // Must come before the channel branch, whose get_ref throws on anything but a string.
    if (auto detail = check_value(spec, *member)) throw ArgFailure(Json(invalid_args(spec.key, cmd, *detail)));
    if (spec.kind == ArgKind::channel) {
      const auto& text = member->get_ref<const std::string&>();
      auto id = parse_channel_id(text);
      if (!id) throw ArgFailure(Json(invalid_channel(text)));
      // Without a webview the channel still gets its id, but a null channel registry.
      out.channels_[spec.key] = Channel(inv.webview ? inv.webview->channels() : nullptr, *id);
    }
    // A copy, so the result does not depend on the invocation's payload. A channel's text is kept
    // here as well as in channels_.
    out.values_[spec.key] = *member;
  }
  return out;
}

}  // namespace wendral::shell
