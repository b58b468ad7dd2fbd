// The wire side of the IPC transport that needs no GTK: command names in
// request paths, the caller check, and the script text that hands frames and
// events to a page. The GTK layer and the unit tests share it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace wendral::platform::wire {

// Writes text as a JSON string literal (quotes included). Invalid UTF-8
// becomes U+FFFD; U+2028 and U+2029 are escaped so the literal is also a
// valid script literal.
void append_json_string(std::string& out, std::string_view text);

// What the layer knows about one IPC request.
struct Caller {
  std::string_view page_uri;              // the calling web view's main-frame URI
  std::optional<std::string_view> origin;   // Origin header
  std::optional<std::string_view> referer;  // Referer header
  std::optional<std::string_view> key;      // invoke key header (or message field)
};

// Empty when the call comes from the top frame of the application origin
// with the right key; otherwise why it was refused (for the log).
std::optional<std::string> refuse_caller(const Caller& caller, std::string_view app_origin,
                                         std::string_view invoke_key);

// Compares invoke keys in time independent of where they differ.
bool same_key(std::string_view a, std::string_view b);

// True when uri is on origin ("<origin>/..." or exactly "<origin>").
bool on_origin(std::string_view uri, std::string_view origin);

// Where any frame of an application window may go: the application origin,
// the localhost origin of one of its own schemes, a frame's own empty or
// srcdoc document, and blobs of the application. Everything else (other
// hosts, data: documents, other schemes) is refused, so a framed view
// cannot take its frame anywhere its policy does not reach.
bool may_navigate(std::string_view uri, std::string_view app_origin, const std::vector<std::string>& schemes);

// Splits "plugin:<name>|<command>"; nothing for other names.
struct PluginCall {
  std::string_view plugin, command;
};
std::optional<PluginCall> split_plugin_call(std::string_view key);

// One entry of a delivery batch: a channel frame, a channel's end marker, or
// an event. Entries are joined with "," inside one call of the page's
// internal delivery function.
void append_frame_entry(std::string& out, std::uint32_t channel, std::uint64_t seq,
                        std::string_view json_text);
void append_end_entry(std::string& out, std::uint32_t channel, std::uint64_t seq);
void append_event_entry(std::string& out, std::string_view event, std::string_view json_text);
// The script that delivers joined entries.
std::string delivery_script(std::string_view joined_entries);

// A call's JSON arguments (an empty text is null), read with the capped
// reader, with the names repeated in each argument's object: on failure, the
// refusal the page gets ("the body is not valid JSON", "the arguments nest
// deeper than 512 levels"); `what` names the text.
struct CallArguments {
  Json value;
  std::vector<json::RepeatedName> repeated;
};
Result<CallArguments, std::string> read_call_arguments(std::string_view text, std::string_view what = "body");

}  // namespace wendral::platform::wire
