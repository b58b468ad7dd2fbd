// Argument reading for the command table: each binding lists its arguments in
// reading order with their kinds; the dispatcher reads them before the body
// runs and answers the first failure with the exact error text the page's
// command client matches on.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "core/json.hpp"
#include "core/state.hpp"

namespace wendral::shell {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

enum class ArgKind {
  text,
  boolean,
  number,        // any JSON number (f64)
  u32,           // 0 ..= 4,294,967,295
  unsigned_int,  // 0 ..= 2^64-1
  json,          // any JSON value
  channel,       // "__CHANNEL__:<u32>"
  record,        // checked by `check`
  variant,       // one of `variants`
  text_map,      // object of text to text
  state,         // a managed state, looked up by type
  request,       // the whole payload and headers
  window,        // the calling web view, which must be a window's own
};

// Answers nullopt when the value is acceptable, else the reader's detail
// ("missing field `widthPt`", "invalid type: ..., expected ...").
using RecordCheck = std::function<std::optional<std::string>(const Json&)>;
using StateLookup = std::function<std::shared_ptr<void>(const StateManager&)>;

struct ArgSpec {
  std::string key;
  ArgKind kind = ArgKind::text;
  bool optional = false;
  std::string type_name;              // records: "PrintPage"; states: the type
  std::vector<std::string> variants;  // variant kind
  RecordCheck check;                  // record kind
  StateLookup lookup;                 // state kind
};

// The failure of one argument: its answer is this JSON value.
struct ArgFailure : std::runtime_error {
  explicit ArgFailure(Json e) : std::runtime_error("argument error"), error(std::move(e)) {}
  Json error;
};

// Error texts.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);
std::string invalid_channel(std::string_view received);
std::string state_not_managed(std::string_view key, std::string_view command);
inline constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// How the JSON reader names a value it did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string invalid_type(const Json& found, std::string_view expected);

// Parses "__CHANNEL__:<u32>" (an optional "+" before the digits).
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

// Checks a JSON value against a kind; nullopt when it reads, else the detail.
std::optional<std::string> check_value(const ArgSpec& spec, const Json& v);

// A record of named fields, read as the JSON reader reads a struct: an object
// (other members ignored; a missing one is "missing field `x`") or an array
// with exactly one element per field.
struct FieldSpec {
  std::string name;
  ArgKind kind;
  bool optional = false;
};
RecordCheck struct_check(std::string name, std::vector<FieldSpec> fields);
RecordCheck list_check(RecordCheck element);

// Spec builders, one per kind.
namespace arg {
ArgSpec text(std::string key);
ArgSpec opt_text(std::string key);
ArgSpec boolean(std::string key);
ArgSpec opt_boolean(std::string key);
ArgSpec number(std::string key);
ArgSpec u32(std::string key);
ArgSpec opt_u32(std::string key);
ArgSpec unsigned_int(std::string key);
ArgSpec json(std::string key);
ArgSpec opt_json(std::string key);
ArgSpec channel(std::string key);
ArgSpec record(std::string key, std::string type_name, RecordCheck check);
ArgSpec opt_record(std::string key, std::string type_name, RecordCheck check);
ArgSpec variant(std::string key, std::vector<std::string> variants);
ArgSpec opt_text_map(std::string key);
ArgSpec request();
ArgSpec window();
template <class T>
ArgSpec state(std::string key) {
  ArgSpec s;
  s.key = std::move(key);
  s.kind = ArgKind::state;
  s.type_name = StateManager::type_name<T>();
  s.lookup = [](const StateManager& m) -> std::shared_ptr<void> { return m.try_get<T>(); };
  return s;
}
}  // namespace arg

// The arguments of one call, read and checked. Accessors of a key that the
// binding does not list throw std::logic_error (a binding bug, not a page error).
class Args {
 public:
  bool has(std::string_view key) const { return values_.count(std::string(key)) > 0; }
  const Json& json(std::string_view key) const;
  const Json* opt_json(std::string_view key) const;
  std::string text(std::string_view key) const { return json(key).get<std::string>(); }
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const { return json(key).get<bool>(); }
  std::optional<bool> opt_boolean(std::string_view key) const;
  double number(std::string_view key) const { return json(key).get<double>(); }
  std::uint32_t u32(std::string_view key) const { return json(key).get<std::uint32_t>(); }
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::uint64_t unsigned_int(std::string_view key) const { return json(key).get<std::uint64_t>(); }
  Channel channel(std::string_view key) const;
  template <class T>
  std::shared_ptr<T> state(std::string_view key) const {
    auto it = states_.find(std::string(key));
    if (it == states_.end()) throw std::logic_error("state not read: " + std::string(key));
    return std::static_pointer_cast<T>(it->second);
  }

  // Filled by read_args.
  std::map<std::string, Json, std::less<>> values_;
  std::map<std::string, Channel, std::less<>> channels_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> states_;
};

// Reads every argument in order; throws ArgFailure with the first failure.
Args read_args(const std::vector<ArgSpec>& specs, const Invocation& inv, const StateManager* states);

}  // namespace wendral::shell
