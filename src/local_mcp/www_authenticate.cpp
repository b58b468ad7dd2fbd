// The WWW-Authenticate parser and the Bearer challenge a sign-in reads.
#include "local_mcp/www_authenticate.hpp"

#include <cstring>

#include "core/ascii.hpp"

namespace wendral::local_mcp {

namespace {

// Splits a WWW-Authenticate value into challenges and takes the sign-in details from the first
// Bearer one. A single Cursor moves through the text; auth_param and token68 either consume what
// they match or put the cursor back, so the parser can try one after the other at the same spot.
// Commas separate parameters as well as challenges, so what follows a comma is tried as a
// parameter first and read as the next scheme when that fails. Parsing stops at the first syntax
// error and keeps the challenges gathered so far.
bool is_tchar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  // strchr also finds the terminating zero, so without the first test a NUL byte in the header
  // would count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// '=' is left out because it may only stand at the end, where token68() takes it separately.
bool is_token68_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  return c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Holds a view, not a copy, so the text must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool end() const { return i_ >= s_.size(); }
  // Gives '\0' past the end, which lets callers compare without a bounds check; end() tells the
  // real end from a NUL in the text.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void skip_ows() {
    while (!end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Commas and white space between list elements (empty elements allowed).
  void skip_separators() {
    while (!end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == ',')) ++i_;
  }
  std::string token() {
    std::size_t b = i_;
    while (!end() && is_tchar(s_[i_])) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }
  // Drops the quotes and the backslash of each escape, so "a\"b" gives a"b. Without a closing
  // quote the cursor goes back to the opening one.
  std::optional<std::string> quoted() {
    if (peek() != '"') return std::nullopt;
    std::size_t save = i_;
    ++i_;
    std::string out;
    while (!end()) {
      char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (end()) break;
        c = s_[i_++];
      }
      out.push_back(c);
    }
    i_ = save;
    return std::nullopt;
  }
  std::size_t pos() const { return i_; }
  void seek(std::size_t p) { i_ = p; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// name BWS "=" BWS (token / quoted-string); leaves the cursor where it was
// when the text there is not one.
std::optional<std::pair<std::string, std::string>> auth_param(Cursor& c) {
  std::size_t start = c.pos();
  std::string name = c.token();
  if (!name.empty()) {
    c.skip_ows();
    if (c.peek() == '=') {
      c.seek(c.pos() + 1);
      c.skip_ows();
      // A quoted value may be empty, an unquoted one may not: a="" is a parameter, a= is not.
      if (auto q = c.quoted()) return std::make_pair(ascii::to_lower(name), *q);
      std::string v = c.token();
      if (!v.empty()) return std::make_pair(ascii::to_lower(name), v);
    }
  }
  // For "abc==" the value after the first '=' is empty, so the cursor returns to 'a' and token68()
  // can read the whole text.
  c.seek(start);
  return std::nullopt;
}

// 1*token68char *"=" followed by the end of the element.
std::optional<std::string> token68(Cursor& c) {
  std::size_t start = c.pos();
  std::string out;
  while (is_token68_char(c.peek())) {
    out.push_back(c.peek());
    c.seek(c.pos() + 1);
  }
  if (out.empty()) return std::nullopt;
  while (c.peek() == '=') {
    out.push_back('=');
    c.seek(c.pos() + 1);
  }
  // Blanks after the value are only looked past, not consumed. "abc def" fails here because 'd' is
  // neither a comma nor the end.
  std::size_t after = c.pos();
  c.skip_ows();
  if (c.end() || c.peek() == ',') {
    c.seek(after);
    return out;
  }
  c.seek(start);
  return std::nullopt;
}

void add_param(AuthChallenge& ch, std::pair<std::string, std::string> p) {
  if (!ch.param(p.first)) ch.params.push_back(std::move(p));
}

}  // namespace

// Compares exactly, so the name must be passed in lower case. The pointer refers into params and
// lasts only until that list changes.
const std::string* AuthChallenge::param(std::string_view lower_name) const {
  for (const auto& [n, v] : params)
    if (n == lower_name) return &v;
  return nullptr;
}

std::vector<AuthChallenge> parse_www_authenticate(std::string_view value) {
  std::vector<AuthChallenge> out;
  Cursor c(value);
  c.skip_separators();
  while (!c.end()) {
    AuthChallenge ch;
    ch.scheme = c.token();
    if (ch.scheme.empty()) return out;
    // Parameters need white space after the scheme; in "Negotiate, Basic" the comma follows
    // directly and the first challenge has none.
    bool spaced = c.peek() == ' ' || c.peek() == '\t';
    c.skip_ows();
    if (spaced && !c.end() && c.peek() != ',') {
      if (auto p = auth_param(c)) {
        add_param(ch, std::move(*p));
        // More parameters follow commas until an element is not one (the
        // next challenge's scheme).
        for (;;) {
          std::size_t save = c.pos();
          c.skip_ows();
          if (c.peek() != ',') {
            c.seek(save);
            break;
          }
          c.skip_separators();
          if (c.end()) break;
          // In "Basic realm=x, Bearer scope=y" this reads "Bearer", finds 's' instead of '=' and
          // rewinds, leaving the cursor on the next scheme for the outer loop.
          auto next = auth_param(c);
          if (!next) break;
          add_param(ch, std::move(*next));
        }
      } else if (auto t = token68(c)) {
        ch.token68 = std::move(*t);
      } else {
        // The scheme was valid, so it is kept even though the text after it is not.
        out.push_back(std::move(ch));
        return out;
      }
    }
    out.push_back(std::move(ch));
    c.skip_ows();
    // A token character is accepted without a comma because the parameter loop may already have
    // passed the comma.
    if (!c.end() && c.peek() != ',' && !is_tchar(c.peek())) return out;
    c.skip_separators();
  }
  return out;
}

BearerChallenge read_bearer_challenge(std::string_view value, const net::Url& server) {
  BearerChallenge b;
  for (const auto& ch : parse_www_authenticate(value)) {
    if (!ascii::iequals(ch.scheme, "bearer")) continue;
    if (const std::string* rm = ch.param("resource_metadata")) {
      // A relative URL is resolved against the server's; one that does not parse leaves the field
      // absent and the rest is still read.
      auto u = net::parse_url(*rm, &server);
      if (u) b.resource_metadata = std::move(u.value());
    }
    if (const std::string* scope = ch.param("scope")) {
      std::size_t i = 0;
      auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
      while (i < scope->size()) {
        while (i < scope->size() && space((*scope)[i])) ++i;
        std::size_t j = i;
        while (j < scope->size() && !space((*scope)[j])) ++j;
        // j equals i only after trailing blanks, so " a  b " gives "a" and "b" and no empty scope.
        if (j > i) b.scopes.push_back(scope->substr(i, j - i));
        i = j;
      }
    }
    if (const std::string* e = ch.param("error")) b.error = *e;
    // Later Bearer challenges are ignored, even when this one lacks some parameters.
    break;
  }
  return b;
}

}  // namespace wendral::local_mcp
