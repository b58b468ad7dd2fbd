// The relay's WebSocket client over Boost.Beast and OpenSSL, behind a small
// interface so that only websocket.cpp compiles Beast. TLS checks the chain
// against the system's trust store and the host name, sends SNI and speaks
// TLS 1.2 or newer; an extra CA file is honoured in loopback-cloud (test)
// builds only. Frames from the server must be unmasked (RFC 6455); a masked
// one fails the connection.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "local_mcp/abort_signal.hpp"

namespace wendral::relay {

struct WsLimits {
  std::size_t max_message = 1'048'576;  // also the largest frame
  std::size_t buffer = 131'072;         // read and write buffers
  std::chrono::milliseconds connect_timeout{15'000};  // resolve, TCP, TLS and upgrade together
  std::chrono::milliseconds close_timeout{2'000};     // our closing handshake
  std::string ca_file;  // extra trusted CA (PEM); loopback-cloud builds only
};

struct WsMessage {
  enum class Kind { text, binary, close, eof, error };
  Kind kind = Kind::eof;
  std::string data;                       // text, binary; error: the description
  std::optional<std::uint16_t> close_code;  // close: absent when the frame had none
  std::string reason;                     // close
};

class WsClient {
 public:
  virtual ~WsClient() = default;
  // One read at a time; WebSocket pings are answered while it waits.
  virtual boost::asio::awaitable<WsMessage> read() = 0;
  // One write at a time, beside a read; the error text, or nothing.
  virtual boost::asio::awaitable<std::optional<std::string>> write_text(std::string text) = 0;
  // Our closing handshake, bounded by close_timeout; the outcome is ignored.
  virtual boost::asio::awaitable<void> close() = 0;
  // Drops the connection: a pending read or write ends at once.
  virtual void drop() = 0;
  // Called for every control frame that arrives (ping, pong, close).
  virtual void on_control(std::function<void()> seen) = 0;
};

struct WsConnectFailure {
  enum class Kind { failed, timed_out, aborted };
  Kind kind = Kind::failed;
  std::string message;
};

// Connects to a ws:// or wss:// URL. Every operation of the client runs on
// `ex`, which must be a strand (or single-threaded); callers run their read
// and write coroutines there too. Firing `abort` ends a connect in progress.
boost::asio::awaitable<Result<std::unique_ptr<WsClient>, WsConnectFailure>> ws_connect(
    boost::asio::any_io_executor ex, std::string url, WsLimits limits, std::string user_agent,
    std::shared_ptr<local_mcp::AbortSignal> abort);

}  // namespace wendral::relay
