// One hop of a request inside the HTTP client: building its transfer and
// looking at its answer without holding a lock across a suspension.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/transfer.hpp"

namespace wendral::net {

struct HopPlan {
  std::string method;
  Url url;
  HeaderList headers;  // request headers after redirect rewrites
  std::shared_ptr<const std::string> body;
  bool cross_origin = false;  // Authorization and cookies left behind
};

// The checks every URL we send passes, first request and redirects alike.
Result<Unit> check_sendable(const Url& url);

// A curl handle for the hop, its headers merged over the client's defaults
// and checked; the Error says what cannot be sent.
Result<std::shared_ptr<Transfer>> build_transfer(const ClientOptions& o, curl_slist* resolve, const HopPlan& hop,
                                                 const Request& req, std::optional<Clock::time_point> deadline);

// The body length when the server declared it and no content coding applies.
std::optional<std::uint64_t> declared_length(const HeaderList& h);

bool is_redirect(int status);

// One look at a transfer's body, outside any coroutine so no lock is ever
// alive across a suspension.
struct BodyPoll {
  enum { chunk, end, wait, failed } what = wait;
  std::string data;
  std::uint64_t seen = 0;
  Error error;  // failed
};
BodyPoll poll_body(Transfer& t, Client::Engine& engine);

// Each answers the version to wait past, or nullopt once its state arrived;
// the first two answer the transfer's failure as their Error.
Result<std::optional<std::uint64_t>> poll_head(Transfer& t);   // the head of the answer
Result<std::optional<std::uint64_t>> poll_whole(Transfer& t);  // whole-answer mode: the end
std::optional<std::uint64_t> poll_finished(Transfer& t);

std::pair<int, HeaderList> head_of(Transfer& t);

// Drops the rest of the body (drained up to kDrainCap to keep the connection).
void start_discard(Transfer& t);

}  // namespace wendral::net
