// The loopback endpoint behind the sign-in's redirect URI
// "http://127.0.0.1:{port}/callback" (RFC 8252): a TCP listener on
// 127.0.0.1, port chosen by the system, that waits for the browser's
// redirect, answers it with a short page and hands the code, state and
// issuer to the sign-in.
//
// Any local process can connect to it, so it trusts nothing it is sent:
// connections are served side by side (a silent one cannot hold up the
// redirect), each with a time limit on its request head; only a GET of
// exactly "/callback" carrying this sign-in's state can end the wait (an
// "error" parameter included); everything else is answered and forgotten.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace wendral::local_mcp {

struct CallbackParams {
  std::string code;
  std::string state;
  std::optional<std::string> iss;
  bool operator==(const CallbackParams&) const = default;
};

struct ListenerTuning {
  net::Millis head_limit{10'000};  // per connection, from accept to the end of its head
  std::size_t max_connections = 32;  // served at once; more are closed at once
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and listens; the error is the I/O error's text.
  static Result<std::shared_ptr<LoopbackListener>, std::string> open(ListenerTuning tuning = {});
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

  // Waits for the callback of the sign-in whose state is `expected_state`.
  // Failure texts: "callback listener failed: {}", "authorization server
  // returned {}: {}", "authorization server returned {}", "malformed
  // callback: {}". Cancellable (racing the sign-in's deadline and cancel).
  rt::awaitable<Result<CallbackParams, std::string>> accept_callback(std::string expected_state);

  // Stops accepting and drops every open connection.
  void close();

  struct Impl;

 private:
  explicit LoopbackListener(std::shared_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// What one request head means for the sign-in: keep waiting (after the
// answer), or end with the params or a failure text. Pure; exposed for tests.
struct CallbackDecision {
  std::string status;  // "200 OK", "400 Bad Request", "404 Not Found"
  std::string body;
  bool ends = false;
  std::optional<Result<CallbackParams, std::string>> outcome;  // when it ends
};
CallbackDecision decide_callback(std::string_view head, std::string_view expected_state);

}  // namespace wendral::local_mcp
