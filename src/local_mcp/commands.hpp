// The page's local MCP commands built here: listing, the relay status and
// adding a server (checked input, a probe, a stored record whatever the
// probe found). Failures are plain sentences for the user.
#pragma once
#include <optional>
#include <string>

#include "core/result.hpp"
#include "local_mcp/state.hpp"

namespace wendral::local_mcp {

struct AddArgs {
  std::string name;
  std::string url;
  std::optional<std::string> static_token;
  std::optional<std::string> transport;
  HeaderPairs headers;  // the members of the page's `headers` object
};

// The pure checks of local_mcp_add (no list, no probe): the cleaned input or
// the first problem's sentence.
struct CheckedAdd {
  std::string name;  // trimmed
  std::string url;   // as the URL parser writes it
  std::optional<std::string> static_token;
  TransportChoice choice = TransportChoice::automatic;
  HeaderPairs headers;  // sorted, checked
};
Result<CheckedAdd, std::string> check_add_args(const AddArgs& args);
Result<TransportChoice, std::string> transport_choice_of(const std::optional<std::string>& text);

// "lm_" and 32 lowercase hexadecimal digits of a fresh random UUID (v4).
std::string new_server_id();
// Unicode default lower-case mapping of trimmed text (duplicate names).
std::string folded_name(std::string_view name);

rt::awaitable<Json> local_mcp_list(LocalMcpState& state);
Json local_mcp_relay_status(const LocalMcpState& state);
rt::awaitable<Result<Json, std::string>> local_mcp_add(LocalMcpState& state, AddArgs args);

// The start-up task: loads the store (the relay joins it later).
rt::awaitable<void> local_mcp_startup(std::shared_ptr<LocalMcpState> state);

}  // namespace wendral::local_mcp
