// A driver line for tests of stored server credentials: lists a server's
// tools with the credential a relayed request would carry, refreshing the
// token before it expires and once after a 401, and marking the server as
// needing sign-in when neither works, the way the relay's forwarder does.
#pragma once
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/state.hpp"

namespace wendral::shell {

// {"tools": <count>, "retried": <a 401 led to a refresh>} or the failure text.
rt::awaitable<Result<Json, std::string>> signed_in_probe(local_mcp::LocalMcpState& state, std::string server_id);

}  // namespace wendral::shell
