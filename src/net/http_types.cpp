// The HTTP client's small types: error kinds, header lists and their
// checks, cancel tokens.
#include <cstring>

#include "core/ascii.hpp"
#include "net/transfer.hpp"

namespace wendral::net {

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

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
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

bool is_valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::optional<std::string> HeaderList::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (ascii::iequals(k, name)) return v;
  return std::nullopt;
}

void HeaderList::set(std::string name, std::string value) {
  remove(name);
  items.emplace_back(std::move(name), std::move(value));
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items, [&](const auto& kv) { return ascii::iequals(kv.first, name); });
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  state_->flag.store(true);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(state_->m);
    hooks = state_->hooks;
  }
  for (auto& h : hooks) h();
}

bool CancelToken::cancelled() const { return state_->flag.load(); }

}  // namespace wendral::net
