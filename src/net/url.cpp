// The WHATWG URL parser and serialiser, with IDNA through ICU.
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <unicode/uidna.h>

#include "core/ascii.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"

namespace wendral::net {
namespace {

// Turns URL text into a Url record and back into text. Both parse_url overloads end in
// basic_parse, which cleans the input and walks it byte by byte through the State machine,
// collecting text in one buffer and handing host text to parse_host. Escaping is done while
// parsing, so the serialising methods of Url only join stored fields and must not encode again.
// Failures come back as a UrlParse error made by fail, with host errors passed up through an error
// string. The value below lies outside the byte range, so states can treat the end of input as one
// more character.
constexpr int kEof = -1;

// These predicates take int so that kEof can be passed straight in; it matches none of the ranges
// and answers false.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using ascii::lower;
int hex_value(int c) { return ascii::hex_value(static_cast<char>(c)); }

// Percent-encode sets, as predicates on one byte of UTF-8.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Bytes outside 0x20 to 0x7E are encoded in all sets, so the two bytes of "é" become %C3%A9. '%'
// is in no set: escapes already present in the input pass through unchanged and are not encoded
// twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || c == '[' || c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// The high four bits pick the first hex digit and the low four the second, so a space (0x20) in a
// path becomes "%20".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// "file" is a special scheme but has no default port, so callers must handle an empty result even
// for special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied to a domain after percent-decoding and IDNA, where a remaining '%' is literal: "a%25b"
// decodes to "a%b" and is rejected here.
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address; nullopt on failure. Values are capped just
// above 2^32 so that huge numbers still count as numbers (and as too big).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero. A lone "0" is too short for either prefix
  // branch and is read as decimal.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16) {
      if (!is_hex(ch)) return std::nullopt;
      d = hex_value(ch);
    } else {
      if (!is_digit(ch)) return std::nullopt;
      d = ch - '0';
      // Rejects 8 and 9 in an octal part, so "09" is not a number here although it consists of
      // digits.
      if (d >= radix) return std::nullopt;
    }
    v = v * radix + d;
    // Clamping after each digit keeps v * 16 + 15 far below 2^64, so long digit strings cannot
    // wrap round to a small value. The limits in parse_ipv4 go no higher than 2^32, so a clamped
    // value still fails them.
    if (v > (1ull << 33)) v = 1ull << 33;
  }
  return v;
}

// The result holds at least one part, even for empty input, so callers may use back() unchecked.
// "1.2." gives "1", "2" and "". The parts are views into the argument and live no longer than its
// text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. The all-digits test
// comes before ipv4_number so that "a.09" still counts as ending in a number and then fails in
// parse_ipv4, where otherwise it would pass as a domain.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return ipv4_number(last).has_value();
}

// The error text is set before any check and stays set on success, so callers may read it only
// when the result is empty. parse_ipv6 and domain_to_ascii follow the same rule.
std::optional<std::string> parse_ipv4(std::string_view s, std::string& error) {
  error = "invalid IPv4 address";
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) ipv4 += nums[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in, std::string& error) {
  error = "invalid IPv6 address";
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen. The "::" itself takes up
  // one zero piece, which is why piece is advanced before it is stored here.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Reads past the end give kEof, so the lookahead below needs no bounds checks of its own.
  auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(in[k]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Stops a ninth piece before it could be written beyond the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      // One step is enough, because the first colon of an inner "::" was consumed after the piece
      // before it. A leading "::" has no such piece and is skipped whole above.
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, but a dot shows they begin an embedded IPv4 address, so the
      // position goes back to read them again as decimal. The address fills two pieces, hence the
      // limit of 6 on the index below.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int d = at(p) - '0';
          if (v4 == -1) v4 = d;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + d;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error. In "1::" another colon follows, and
      // the next round takes it as the compression.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Counts the pieces after the gap, which are then moved to the end from the back. For
    // "1::2:3", piece is 4 and compress is 2, so a[3] goes to a[7] and a[2] to a[6], leaving zeros
    // between them.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and since best_len starts at 1 a
    // lone zero piece is written out as "0".
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own colon, so one more completes "::". A
      // run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ------------------------------------------------------------------

std::optional<std::string> domain_to_ascii(const std::string& domain, std::string& error) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, on the first call, and shared by later calls from any thread; ICU's UTS 46
  // objects are not modified by use.
  static UIDNA* idna = [] {
    UErrorCode st = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                               UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &st);
  }();
  error = "invalid international domain name";
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so the second call has enough room. The status
  // must be reset first, because ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off in the URL Standard.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Faults in the name itself are reported in info.errors while status still says success, so both
  // checks are needed.
  if (info.errors & ~kIgnored) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  // The mapping can remove characters, so a name made only of soft hyphens ends up empty and is
  // refused here.
  if (out.empty()) return std::nullopt;
  return out;
}

// A missing host means failure, with the reason in the caller's error string. An empty host string
// is a success, as for an opaque host with no text.
struct HostResult {
  std::optional<std::string> host;
  HostKind kind = HostKind::none;
};

// Brackets select IPv6, a non-special scheme an opaque host, and anything else a domain or IPv4
// address. Callers must check host before using kind.
HostResult parse_host(std::string_view input, bool not_special, std::string& error) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') {
      error = "invalid IPv6 address";
      return {};
    }
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2), error);
    return {v6, v6 ? HostKind::ipv6 : HostKind::none};
  }
  if (not_special) {
    std::string out;
    for (unsigned char c : input) {
      if (c != '%' && forbidden_host(c)) {
        error = "invalid domain character";
        return {};
      }
      // Opaque hosts are neither lower-cased nor passed through IDNA; only control and non-ASCII
      // bytes are escaped.
      append_encoded(out, c, EncodeSet::c0);
    }
    return {out, out.empty() ? HostKind::empty : HostKind::opaque};
  }
  // Decoding has to come before IDNA and the forbidden check, so that an escaped "%2F" is seen as
  // '/' and refused, while "a%2ecom" becomes "a.com".
  std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain, error);
  if (!ascii) return {};
  for (unsigned char c : *ascii) {
    if (forbidden_domain(c)) {
      error = "invalid domain character";
      return {};
    }
  }
  // Tested on the IDNA result and not on the input, so full-width digits, which IDNA maps to ASCII
  // ones, are also recognised as an IPv4 address.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii, error);
    return {v4, v4 ? HostKind::ipv4 : HostKind::none};
  }
  return {ascii, HostKind::domain};
}

// ---- the state machine ------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter pair must stand alone as a segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}
using ascii::iequals;
// Escaped dots must be matched by spelling, since path text keeps its escapes and "%2e" is never
// decoded in the buffer.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") ||
         iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

UrlParse fail(std::string message) { return err(std::move(message)); }

void copy_host(Url& url, const Url& base) {
  url.host_kind = base.host_kind;
  url.host = base.host;
}
void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  copy_host(url, base);
  url.port = base.port;
}
// Starts the query or the fragment at '?' or '#'; false for any other c.
bool begin_query_or_fragment(Url& url, int c, State& state) {
  if (c == '?') {
    // Empty, not absent: href then keeps a bare '?', and the query state can append to the value
    // without checking it.
    url.query = "";
    state = State::query;
  } else if (c == '#') {
    url.fragment = "";
    state = State::fragment;
  } else {
    return false;
  }
  return true;
}

UrlParse basic_parse(std::string_view raw, const Url* base) {
  // Trim leading and trailing C0 controls and spaces; drop tabs and newlines.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string cleaned;
  cleaned.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') cleaned += raw[i];
  // Ill-formed UTF-8 becomes U+FFFD, so the byte-wise state machine below
  // works on scalar values only.
  const std::string in = utf8_lossy(cleaned);

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because the position goes to -1 when the machine rewinds to the first byte; the loop's
  // increment then brings it to 0.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  std::string error;

  auto remaining_starts = [&](std::ptrdiff_t p, char ch) {
    return p + 1 < n && in[p + 1] == ch;
  };
  auto rest = [&](std::ptrdiff_t p) {
    return p < n ? std::string_view(in).substr(static_cast<std::size_t>(p)) : std::string_view();
  };

  // The loop also runs at p == n, where c is kEof, so that the current state can finish its work.
  // A state that does --p cancels the increment, and the next state sees the same character again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    // Computed before the switch, so it does not see a scheme set in the same round. That is why
    // the relative state calls special_scheme again after copying the base's scheme.
    const bool special = special_scheme(url.scheme);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special_scheme(url.scheme) && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special_scheme(url.scheme)) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          // The text was not a scheme after all, as in "foo/bar". The collected letters are
          // dropped and parsing restarts at the first byte as a relative reference.
          buffer.clear();
          url.scheme.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so it accepts only a
        // reference that starts with '#'.
        if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a base");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // base is not null here: this state is reached only from no_scheme, after its check, or
        // from scheme when the base shares the scheme.
        url.scheme = base->scheme;
        if (c == '/' || (special_scheme(url.scheme) && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(url, c, state) && c != kEof) {
            // The reference has a path of its own, so the base's query goes and its last segment
            // is replaced: "x" against "/a/b?q" gives "/a/x". An empty reference or a bare
            // fragment keeps both path and query.
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // "//host/x" replaces the authority, while "/x" keeps the base's authority and starts from
        // an empty path.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts(p, '/')) ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Only the last '@' ends the credentials. For "a@b@c", the first '@' stores "a"; at the
          // second the buffer becomes "%40b", making the username "a%40b" and leaving "c" as the
          // host.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (unsigned char ch : buffer) {
            // The first ':' separates username from password and is not stored. Later ones belong
            // to the password and are encoded as %3A.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, ch,
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          // Goes back to the first byte after the last '@', or to the start of the authority, so
          // the host state can read the same text again. The extra 1 offsets the loop's increment.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address and do not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto h = parse_host(buffer, !special, error);
          if (!h.host) return fail(error);
          url.host = *h.host;
          url.host_kind = h.kind;
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("empty host");
          auto h = parse_host(buffer, !special, error);
          if (!h.host) return fail(error);
          url.host = *h.host;
          url.host_kind = h.kind;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so port never exceeds 65535 before it is multiplied and
              // cannot overflow, however long the text is.
              if (port > 65535) return fail("invalid port number");
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host_kind = HostKind::empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          copy_host(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(url, c, state) && c != kEof) {
            url.query.reset();
            // A reference that starts with a drive letter, such as "D|/x", replaces the base's
            // whole path and not just its last segment.
            if (!starts_with_drive_letter(rest(p))) shorten_path(url);
            else url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            copy_host(url, *base);
            if (!starts_with_drive_letter(rest(p)) && !base->path.empty() &&
                normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_kind = HostKind::empty;
            url.host.clear();
            state = State::path_start;
          } else {
            auto h = parse_host(buffer, !special, error);
            if (!h.host) return fail(error);
            url.host = *h.host == "localhost" ? "" : *h.host;
            url.host_kind = url.host.empty() ? HostKind::empty : h.kind;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!begin_query_or_fragment(url, c, state) && c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // Dot segments are resolved as they arrive. When one ends the path, an empty segment is
          // added to keep the trailing slash: "/a/b/.." leaves "a" and "", written as "/a/".
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          begin_query_or_fragment(url, c, state);
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?' || c == '#') {
          // Trailing spaces cannot end an opaque path that a query or a
          // fragment follows.
          auto& op = *url.opaque_path;
          while (!op.empty() && op.back() == ' ') op.pop_back();
          begin_query_or_fragment(url, c, state);
        } else if (c != kEof) {
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          // Special schemes also escape the single quote in queries.
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof)
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

// Needed because basic_parse leaves port unset when it equals the scheme's default.
std::optional<std::uint16_t> Url::effective_port() const {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::host_and_port() const {
  if (!has_host()) return {};
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

// Segments are stored without slashes, so a path with one empty segment gives "/" and a path with
// none gives "".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out;
}

// An absent query and an empty one both give "", whereas href still writes the bare '?'. hash
// treats fragments the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file") return "null";
  return scheme + "://" + host_and_port();
}

bool Url::same_origin(const Url& o) const {
  return scheme == o.scheme && host_kind == o.host_kind && host == o.host &&
         effective_port() == o.effective_port();
}

// With a null base only absolute input parses; a relative reference returns an error.
UrlParse parse_url(std::string_view input, const Url* base) { return basic_parse(input, base); }

// The base is parsed first and its error is returned even when input is absolute. The parsed base
// is a local, which is enough because the result holds copies of its fields.
UrlParse parse_url(std::string_view input, std::string_view base) {
  auto b = basic_parse(base, nullptr);
  if (!b) return b;
  return basic_parse(input, &*b);
}

}  // namespace wendral::net
