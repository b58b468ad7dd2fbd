// The HTTP client's small types: error kinds, header lists and their
// checks, cancel tokens.
#include <cstring>

#include "core/ascii.hpp"
#include "net/reason_phrase.hpp"
#include "net/transfer.hpp"

namespace wendral::net {

namespace {

// The tchar set of the HTTP grammar: letters, digits and fifteen marks. strchr also finds the
// terminating NUL of its string, so without the test for zero a NUL byte would pass as a token
// character.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. A code without a case,
// 306 for example, falls to the placeholder, so the result is never empty.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// With no default in the switch, a compiler that warns about unhandled enumerators points here
// when a kind is added. The return after it answers for a value outside the enumerators, such as
// one made by a cast.
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::connect: return "connect";
    case ErrorKind::connect_timeout: return "connect_timeout";
    case ErrorKind::read_timeout: return "read_timeout";
    case ErrorKind::overall_timeout: return "overall_timeout";
    case ErrorKind::reset: return "reset";
    case ErrorKind::tls: return "tls";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::invalid_url: return "invalid_url";
    case ErrorKind::invalid_header: return "invalid_header";
    case ErrorKind::invalid_method: return "invalid_method";
    case ErrorKind::invalid_body: return "invalid_body";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::decoding: return "decoding";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::other: return "other";
  }
  return "other";
}

bool is_token(std::string_view s) {
  // An empty string is no token, which is how parse_media_type refuses "/png" and "image/" without
  // tests of its own.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

bool is_valid_header_value(std::string_view s) {
  // Reading the bytes as unsigned matters: where char is signed, 0xC3 would be negative, compare
  // below 0x20 and be refused. An empty value passes.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Answers a copy of the first match in list order; later values of a repeated name are not seen
// here. A present but empty value gives an empty string, not nullopt.
std::optional<std::string> HeaderList::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (ascii::iequals(k, name)) return v;
  return std::nullopt;
}

void HeaderList::set(std::string name, std::string value) {
  // Drops every entry of that name, in any letter case, before the new one goes to the end. The
  // order matters: the next line moves from name, and a later removal would take the new entry
  // too.
  remove(name);
  items.emplace_back(std::move(name), std::move(value));
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items, [&](const auto& kv) { return ascii::iequals(kv.first, name); });
}

// Copies of a token share this state, so a cancel through one copy shows in the others.
CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  // The flag goes up before the hooks run, so a hook that asks cancelled() gets true.
  state_->flag.store(true);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(state_->m);
    // The hooks run from a copy, outside the lock, so one that takes the same mutex does not
    // deadlock. The list stays in place: a second cancel runs them again.
    hooks = state_->hooks;
  }
  for (auto& h : hooks) h();
}

bool CancelToken::cancelled() const { return state_->flag.load(); }

}  // namespace wendral::net
