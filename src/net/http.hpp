// Pooled HTTP clients over the libcurl multi interface. Each client's engine
// runs on a strand of the shared runtime (curl's socket and timer callbacks
// on Asio descriptors and timers, no thread of its own); a reader waiting on
// an answer is resumed on the runtime thread that saw the data.
//
// A `Client` is a cheap handle: copies share one connection pool. Every
// request is built from our own parsed `Url`; methods, header names and
// values are validated before anything is handed to libcurl (which would send
// CR/LF and odd methods as given). Redirects are never followed by libcurl:
// each hop is decided by the client's `RedirectPolicy`.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "net/url.hpp"

namespace wendral::net {

using Millis = std::chrono::milliseconds;

enum class ErrorKind {
  connect,          // no connection (refused, unresolvable, unreachable)
  connect_timeout,  // connection not made within the connect limit
  read_timeout,     // no byte arrived within the read-idle limit
  overall_timeout,  // the request's whole-request limit passed
  reset,            // the peer closed or reset the connection mid-exchange
  tls,              // handshake or certificate failure
  too_large,        // the body passed the size cap
  invalid_url,      // not http(s), authority tricks, or curl reads it otherwise
  invalid_header,   // header name or value refused
  invalid_method,   // not an RFC 9110 token
  invalid_body,     // multipart or media type refused
  redirect,         // the redirect policy failed the request, or a bad Location
  decoding,         // gzip/br body that does not decode
  cancelled,        // cancelled by the caller
  other,
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // human readable; names the URL where one is known

  bool is_timeout() const {
    return kind == ErrorKind::connect_timeout || kind == ErrorKind::read_timeout ||
           kind == ErrorKind::overall_timeout;
  }
  bool is_connect() const {
    return kind == ErrorKind::connect || kind == ErrorKind::connect_timeout;
  }
};

// Every failure of this layer is an Error value: fallible calls answer
// Result<T> (a value or the Error), none of them throws for a failed request.
template <class T>
using Result = wendral::Result<T, Error>;
using wendral::Unit;

// Header list in order; names compare case-insensitively.
struct HeaderList {
  std::vector<std::pair<std::string, std::string>> items;

  // The first value of `name`, any case.
  std::optional<std::string> get(std::string_view name) const;
  // Replaces every value of `name` with one.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value) { items.emplace_back(std::move(name), std::move(value)); }
  void remove(std::string_view name);
  bool contains(std::string_view name) const { return get(name).has_value(); }
};

// RFC 9110 token (methods, header names).
bool is_token(std::string_view s);
// A header value we send: horizontal tab, 0x20-0x7E and bytes from 0x80;
// no other control byte (so no CR, LF, NUL) and no DEL.
bool is_valid_header_value(std::string_view s);

// ---- redirects -------------------------------------------------------------

enum class RedirectAction { follow, stop, fail };

struct RedirectDecision {
  RedirectAction action = RedirectAction::stop;
  std::string message;  // for fail: the error text
  static RedirectDecision follow() { return {RedirectAction::follow, {}}; }
  static RedirectDecision stop() { return {RedirectAction::stop, {}}; }
  static RedirectDecision fail(std::string m) { return {RedirectAction::fail, std::move(m)}; }
};

// Consulted before each redirect. `chain` holds every URL requested so far
// (the first one and the one whose answer is this redirect); `next` is the
// resolved Location; `status` the redirect's status. "stop" hands the
// redirect answer itself to the caller.
using RedirectPolicy =
    std::function<RedirectDecision(const std::vector<Url>& chain, const Url& next, int status)>;

// Follows at most `max_hops` redirects, then fails "too many redirects".
RedirectPolicy redirect_limit(std::size_t max_hops);
// Never follows: every redirect answer goes to the caller.
RedirectPolicy redirect_none();
// Like redirect_limit, and a target that is not https fails the request
// ("redirect to non-https url refused: ...").
RedirectPolicy redirect_https_only(std::size_t max_hops);

// Whatever the policy, the client itself: turns a 303 (and a 301/302 answer
// to POST) into a GET without body; drops Authorization, Cookie and
// Proxy-Authorization when a hop leaves the origin; refuses targets that are
// not http(s) or whose authority carries user information.

// ---- requests --------------------------------------------------------------

// Cancels a request or a stream from any thread. Cheap to copy; all copies
// share one flag.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Request {
  std::string method = "GET";  // sent in the case given
  Url url;
  HeaderList headers;  // override the client's default headers of the same name
  std::optional<std::string> body;  // bytes, sent with a Content-Length
  std::optional<Millis> timeout;    // whole request incl. body; overrides the client's
  std::optional<std::size_t> max_body;  // overrides the client's cap
  std::optional<RedirectPolicy> redirect;  // overrides the client's policy
  CancelToken cancel;
};

// A whole answer.
struct Response {
  int status = 0;
  HeaderList headers;
  std::string body;
  Url url;  // the URL that answered (after followed redirects)
};

struct ClientOptions {
  HeaderList default_headers;
  std::string user_agent;
  std::optional<Millis> connect_timeout;
  std::optional<Millis> read_idle_timeout;  // restarts after every received byte
  std::optional<Millis> overall_timeout;    // per request; Request::timeout overrides
  std::chrono::seconds pool_idle{90};       // idle pooled connection lifetime
  long max_idle_per_host = 8;
  // Whole-answer requests (send) open at most this many connections to one
  // host and queue the rest until one is free; 0: no bound. Over HTTP/2 the
  // requests share connections as streams. Streamed answers (open) are
  // long-lived and keep a pool of their own without the bound, so they never
  // wait behind, or hold up, the requests.
  long max_connections_per_host = 0;
  bool http2 = true;     // HTTP/2 over TLS when the server offers it
  bool decode = true;    // gzip and Brotli
  RedirectPolicy redirect = redirect_limit(10);
  std::optional<std::size_t> max_body;  // response body cap in bytes

  // Test and tooling seams, never set from the page or the environment:
  std::vector<std::string> resolve;  // CURLOPT_RESOLVE entries "host:port:addr"
  std::string ca_file;               // extra CA bundle to trust (PEM)
};

class Client;

// A streamed answer: status and headers first, then the body in chunks.
// Dropping the stream (or cancelling) aborts the transfer.
class ResponseStream {
 public:
  ResponseStream();
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const;
  const HeaderList& headers() const;
  const Url& url() const;
  // The body length when the server declared it and no content coding applies.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body; std::nullopt at its end; the Error when the
  // transfer failed (read_timeout, reset, too_large, cancelled, ...).
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();
  // Reads the rest of the body (at most `cap` bytes, else too_large).
  boost::asio::awaitable<Result<std::string>> read_all(std::optional<std::size_t> cap = std::nullopt);
  void cancel();

  struct Impl;
  explicit ResponseStream(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

class Client {
 public:
  // invalid_header for a bad default header or user agent.
  static Result<Client> build(ClientOptions options);

  // The whole answer, body included. Non-2xx statuses are answers, not errors.
  boost::asio::awaitable<Result<Response>> send(Request request) const;
  // Status and headers, then the body as a stream.
  boost::asio::awaitable<Result<ResponseStream>> open(Request request) const;
  // As open, but under the requests' connection bound and pool: for an answer
  // read to its end straight away, not a long-lived stream (which would hold
  // one of the bounded connections).
  boost::asio::awaitable<Result<ResponseStream>> open_pooled(Request request) const;

  const ClientOptions& options() const;

  struct Engine;

 private:
  Client(std::shared_ptr<Engine> requests, std::shared_ptr<Engine> streams)
      : engine_(std::move(requests)), stream_engine_(std::move(streams)) {}
  boost::asio::awaitable<Result<std::shared_ptr<ResponseStream::Impl>>> exchange(Request request, bool whole,
                                                                                 bool pooled) const;
  std::shared_ptr<Engine> engine_;         // send
  std::shared_ptr<Engine> stream_engine_;  // open; the same engine when requests are not bounded
};

// ---- multipart/form-data ---------------------------------------------------

struct MediaType {
  std::string type;     // lower case
  std::string subtype;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case
  std::string essence() const { return type + "/" + subtype; }
};

// "type/subtype *(; name=value)"; an invalid_body Error describes the fault.
Result<MediaType> parse_media_type(std::string_view text);

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty: no Content-Type header in the part
  std::string data;
};

// An RFC 7578 body with a random boundary, built by us: in the name and
// filename parameters a backslash and a double quote get a backslash before
// them, and CR and LF become %0D and %0A, so no part header can be forged.
class Multipart {
 public:
  Multipart();
  explicit Multipart(std::string boundary);
  // invalid_body for a content type that is not a media type or holds a byte
  // that cannot go into a header (the part is not added).
  Result<Unit> add(MultipartPart part);
  const std::string& boundary() const { return boundary_; }
  std::string content_type() const;  // "multipart/form-data; boundary=..."
  std::string body() const;          // the whole body; its length is known
  std::size_t size() const;

 private:
  std::string boundary_;
  std::vector<MultipartPart> parts_;
};

// Escapes one quoted parameter value of a part header (see Multipart).
std::string escape_part_header_value(std::string_view v);

}  // namespace wendral::net
