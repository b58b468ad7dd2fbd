// Custom URL schemes served by the application (besides the page scheme and
// the IPC scheme the layer owns). A handler gets the whole request and answers
// once through its responder, from any thread, now or later.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::platform {

struct SchemeRequest {
  std::string method;  // upper case as sent: "GET", "HEAD", "POST", ...
  std::string uri;     // the full URI
  std::string path;    // URI path without query or fragment; "/" when empty
  std::string query;   // without the "?"
  Headers headers;     // names lower-cased
  Bytes body;
  std::string window_label;  // label of the calling window; empty when unknown
};

// Writer of a streamed body. Thread-safe; write blocks while the web view is
// behind, so call it from the blocking pool or a task, not the main thread.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // False once the reader is gone (the fetch was aborted, the view closed).
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
  bool write(const Bytes& b) { return write(b.data(), b.size()); }
  bool write(std::string_view s) {
    return write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // Ends the body. Also done when the writer is destroyed.
  virtual void close() = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  // Further response headers, in order ("Content-Type" comes from content_type).
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // When set, the body is streamed: the layer hands the writer to this
  // function (on the blocking pool) once the response has started; body is
  // then ignored.
  std::function<void(std::shared_ptr<BodyWriter>)> stream;

  static SchemeResponse text(int status, std::string text,
                             std::string type = "text/plain; charset=utf-8") {
    SchemeResponse r;
    r.status = status;
    r.content_type = std::move(type);
    r.body.assign(text.begin(), text.end());
    return r;
  }
};

// One-shot: the first call answers, later calls are dropped. Callable from any
// thread; the layer finishes the request on the main thread. A responder
// dropped without an answer answers 500.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}
  bool respond(SchemeResponse response) const {
    if (!slot_) return false;
    Sink s;
    {
      std::lock_guard lock(slot_->mu);
      if (!slot_->sink) return false;
      s = std::move(slot_->sink);
      slot_->sink = nullptr;
    }
    s(std::move(response));
    return true;
  }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    ~Slot() {
      if (sink) sink(SchemeResponse::text(500, ""));
    }
    std::mutex mu;
    Sink sink;
  };
  std::shared_ptr<Slot> slot_;
};

using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

struct SchemeOptions {
  bool secure = true;        // a secure context, like https
  bool cors_enabled = true;  // fetch from the page origin allowed (with CORS headers)
};

}  // namespace wendral::platform
