// A relay for tests: a WebSocket server on 127.0.0.1 (ws, or wss with the
// test CA's certificate) on a thread of its own, driven from the test thread
// with blocking calls. It can also accept TCP and never upgrade, or upgrade
// by hand and then send a masked frame, which no compliant server does.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace wendral::relay::testing {

using namespace std::chrono_literals;

class FakePeer {
 public:
  virtual ~FakePeer() = default;
  // The request target of the upgrade ("/relay/connect?org=...").
  virtual std::string target() const = 0;
  // The next text message from the client, or nothing after `wait`.
  virtual std::optional<std::string> next_text(std::chrono::milliseconds wait = 5s) = 0;
  // The next frame whose "type" is `type`, skipping others (keepalive pings
  // are answered or dropped as set below).
  virtual std::optional<Json> next_of(std::string_view type, std::chrono::milliseconds wait = 5s) = 0;
  virtual void send_text(std::string text) = 0;
  virtual void send_close(std::optional<std::uint16_t> code, std::string reason) = 0;
  virtual void send_ws_ping() = 0;
  // Closes the TCP connection without a close frame.
  virtual void drop() = 0;
  // Whether the client's side has ended (a close frame or EOF) within `wait`.
  virtual bool ended(std::chrono::milliseconds wait = 5s) = 0;
  // Answer the client's JSON keepalive pings with {"type":"pong"}.
  virtual void set_auto_pong(bool on) = 0;
  // Stop reading from the socket (a slow relay); resume with false.
  virtual void pause_reading(bool on) = 0;
  virtual int pings_seen() const = 0;
  virtual int ws_pongs_seen() const = 0;
  virtual std::size_t bytes_read() const = 0;
};

class FakeRelay {
 public:
  enum class Mode { websocket, never_upgrade, masked_frame };
  struct Options {
    bool tls = false;
    Mode mode = Mode::websocket;
  };
  explicit FakeRelay(Options options);
  FakeRelay() : FakeRelay(Options{}) {}
  ~FakeRelay();

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" or "wss://localhost:<port>".
  std::string url() const;
  void set_mode(Mode mode);
  std::shared_ptr<FakePeer> accept(std::chrono::milliseconds wait = 5s);
  int tcp_accepts() const;

  // The test CA the client must trust for wss.
  static std::string ca_file();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendral::relay::testing
