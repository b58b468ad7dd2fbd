// What the cloud stream tasks share: their tuning (pauses, clocks, budgets),
// the copy of the API upstream and token, and the stop-aware waits on the
// HTTP layer.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "gateway/request.hpp"
#include "gateway/state.hpp"
#include "net/http.hpp"
#include "streams/registry.hpp"

namespace wendral::streams {

// The API upstream and bearer token, copied under the gateway's locks and
// released before any request.
struct ApiCopy {
  std::string origin;
  net::Client client;
  std::string token;
};
std::optional<ApiCopy> copy_api(const gateway::GatewayState& state);

// A stop-aware wait: the stop signal is looked at first, and a stop raised
// while the request or read is pending cancels it.
enum class Waited { done, stopped };

struct Opened {
  Waited waited = Waited::done;
  std::optional<net::ResponseStream> stream;
  std::optional<net::Error> error;
};
rt::awaitable<Opened> open_racing_stop(StopReceiver& rx, const net::Client& client, net::Request request);

struct Chunk {
  Waited waited = Waited::done;
  std::optional<std::string> bytes;  // none at the end of the body
  std::optional<net::Error> error;
};
rt::awaitable<Chunk> next_chunk_racing_stop(StopReceiver& rx, net::ResponseStream& stream, const net::CancelToken& cancel);

// GET <origin><path> with the bearer token, "accept: text/event-stream" and,
// when given, "last-event-id". Fails (as a transport error would) when the
// token or the id cannot travel in a header.
net::Result<net::Request> event_stream_request(const ApiCopy& api, const std::string& path,
                                               const std::optional<std::string>& last_event_id);

// One connection attempt of an event-stream loop: builds the request, opens
// it racing the stop signal. A request that cannot be built comes back as
// the error, as a failed send would; `cancel` aborts the body reads.
struct Connected {
  Waited waited = Waited::done;
  std::optional<net::ResponseStream> stream;
  std::optional<net::Error> error;
  net::CancelToken cancel;
};
rt::awaitable<Connected> connect_event_stream(StopReceiver& rx, const ApiCopy& api, std::string path,
                                              std::optional<std::string> last_event_id);

// Debug form of an optional text: None, or Some("...") with escapes.
std::string debug_optional(const std::optional<std::string>& v);

// Removes the task's registry entry when the task ends, however it ends.
class RegistrationGuard {
 public:
  RegistrationGuard(StreamRegistry& r, std::string sub_id, std::uint64_t generation)
      : r_(r), sub_id_(std::move(sub_id)), generation_(generation) {}
  ~RegistrationGuard() { r_.remove(sub_id_, generation_); }
  RegistrationGuard(const RegistrationGuard&) = delete;
  RegistrationGuard& operator=(const RegistrationGuard&) = delete;

 private:
  StreamRegistry& r_;
  std::string sub_id_;
  std::uint64_t generation_;
};

}  // namespace wendral::streams
