// What every cloud transfer of the file commands shares: the signed-in API
// upstream copied out of the gateway state, the size cap of whole-file
// transfers, one request with the bearer token, and reading its answer as
// bytes or as JSON.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ipc.hpp"
#include "core/runtime.hpp"
#include "gateway/error.hpp"
#include "gateway/state.hpp"
#include "net/http.hpp"

namespace wendral::files {

using gateway::GatewayError;
template <class T>
using Result = gateway::Result<T>;
using wendral::Unit;

// Files travel whole in memory; a body past this is refused rather than
// grown without bound.
inline constexpr std::uint64_t kMaxTransferBytes = std::uint64_t(2) << 30;  // 2 GiB

// The API origin, its client and the bearer token, copied under the gateway's
// locks (upstreams first, then the token) and released before anything is sent.
struct SignedInApi {
  std::string origin;
  net::Client client;
  std::string token;
};

// not_initialized before gateway_init and when signed out.
Result<SignedInApi> signed_in_api(const gateway::GatewayState& state);

// A request to origin + `path_and_query` with the bearer header, the
// transfer cap and no time limit of its own (the client's apply).
Result<net::Request> cloud_request(const SignedInApi& api, std::string method, std::string_view path_and_query);

// Sends the request. A 2xx answer is handed back open; any other status
// becomes http {status, body as text, "" when unreadable}; a failure to
// build or send becomes the converted HTTP error.
rt::awaitable<Result<net::ResponseStream>> send_for_success(const SignedInApi& api, net::Request request);

// The rest of the body as bytes, reserved to its declared length.
rt::awaitable<Result<Bytes>> read_body_bytes(net::ResponseStream& stream);

// The rest of a 2xx body as one JSON value; "network" with the decoder's
// description when it is not JSON (an empty body included).
rt::awaitable<Result<Json>> read_json_answer(net::ResponseStream& stream);

// A whole file held in memory is first touched one 4 KiB page fault at a
// time, which costs more than reading it: the 2 MiB-aligned middle of a large
// buffer asks for huge pages. Only advice.
void advise_huge_pages(const void* data, std::size_t bytes);

// "Permission denied (os error 13)": how a system error reads in the
// commands' messages.
std::string os_error(int err);

}  // namespace wendral::files
