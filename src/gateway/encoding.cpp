// Byte-level codecs of the gateway: percent-encoding, Base64, Unicode white space and header values.
#include "gateway/encoding.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace wendral::gateway {

namespace {
// Turns raw bytes into text that URLs, headers and JSON can carry, and reads such text back
// strictly. All Base64 output runs through one path: the size is computed first, the string is
// grown once, and the encoder writes straight into it. The alphabet pointer and the padding flag
// are all that separate the standard form from the URL form. The white-space functions share one
// UTF-8 decoder and answer views into the caller's text, which must outlive them. No function here
// keeps state between calls.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Two output characters per 12 input bits: half the look-ups of one a
// character (relayed answers are base64 throughout).
using PairTable = std::array<char, 2 * 4096>;
// Entry i holds the two characters for the 12-bit value i, high six bits first. In the standard
// alphabet 0x4D6 splits into 19 and 22, so its entry is "TW". Both tables are constexpr and cost
// nothing to build at run time.
constexpr PairTable pairs_of(const char* alphabet) {
  PairTable t{};
  for (std::size_t i = 0; i < 4096; i++) {
    t[2 * i] = alphabet[i >> 6];
    t[2 * i + 1] = alphabet[i & 63];
  }
  return t;
}
constexpr PairTable kB64Pairs = pairs_of(kB64);
constexpr PairTable kB64UrlPairs = pairs_of(kB64Url);

// Writes the encoding of `n` bytes at `out`, which has room for
// encoded_size(n, pad) characters; answers the end.
char* encode_into(char* out, const char* alphabet, const std::uint8_t* d, std::size_t n, bool pad) {
  // The table is chosen by address, not by content, so `alphabet` must be kB64 or kB64Url itself;
  // a copy of kB64 would select the URL table.
  const char* pairs = (alphabet == kB64 ? kB64Pairs : kB64UrlPairs).data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, taken as two 12-bit halves: "Man" is 0x4D616E, whose halves 0x4D6
    // and 0x16E give "TW" and "Fu".
    std::uint32_t v = (std::uint32_t{d[i]} << 16) | (std::uint32_t{d[i + 1]} << 8) | d[i + 2];
    std::memcpy(out, pairs + 2 * (v >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (v & 0xfff), 2);
    out += 4;
  }
  if (n - i == 1) {
    // One leftover byte fills two characters, the second with four zero bits at its end: "M"
    // (0x4D) gives 19 and 16, so "TQ", then "==" when padding.
    std::uint32_t v = std::uint32_t{d[i]} << 16;
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    if (pad) {
      *out++ = '=';
      *out++ = '=';
    }
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{d[i]} << 16) | (std::uint32_t{d[i + 1]} << 8);
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    *out++ = alphabet[(v >> 6) & 63];
    if (pad) *out++ = '=';
  }
  return out;
}

// Must agree exactly with what encode_into writes, since that function checks no bounds. Four
// bytes need 8 characters padded and 6 unpadded; 32 bytes unpadded need 10 * 4 + 3 = 43.
std::size_t encoded_size(std::size_t n, bool pad) {
  return pad ? (n + 2) / 3 * 4 : n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0);
}

// Appends through a pointer into storage sized once: the per-character
// append of a string costs several times the encoding itself.
void append_with(std::string& out, const char* alphabet, const std::uint8_t* d, std::size_t n, bool pad) {
  // The old length is kept as an offset because the resize may move the storage. For the same
  // reason `d` must not point into `out`.
  std::size_t at = out.size();
  out.resize(at + encoded_size(n, pad));
  char* end = encode_into(out.data() + at, alphabet, d, n, pad);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string encode_with(const char* alphabet, const std::uint8_t* d, std::size_t n, bool pad) {
  std::string out;
  append_with(out, alphabet, d, n, pad);
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative indexes
  // into kHex. "é" is the bytes C3 A9 and becomes "%C3%A9". A "%" becomes "%25", so encoding twice
  // changes the text again.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t n) { return encode_with(kB64, data, n, true); }

void base64_append(std::string& out, const std::uint8_t* data, std::size_t n) { append_with(out, kB64, data, n, true); }

std::string base64url_nopad(const std::uint8_t* data, std::size_t n) {
  return encode_with(kB64Url, data, n, false);
}

// Works in groups of four characters; empty text decodes to an empty vector, not to a failure.
// `error` may be null and is written only on failure.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view t, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::vector<std::uint8_t>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (t.size() % 4 != 0) return fail(fmt::format("invalid length {}: not a multiple of 4", t.size()));
  std::vector<std::uint8_t> out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = t[i + k];
      // Padding counts only in the last two places of the last group. Elsewhere "=" reaches
      // b64_value and fails as an invalid symbol, and "TQ=A" fails because a symbol follows
      // padding.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return fail(fmt::format("invalid padding at offset {}", i + k));
      v[k] = b64_value(c);
      if (v[k] < 0) return fail(fmt::format("invalid symbol {} at offset {}", static_cast<int>(c), i + k));
    }
    std::uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits that fall outside the decoded bytes must be zero, so that each byte sequence has one
    // accepted spelling. "TQ==" passes, as 16 & 15 is 0; "TR==" fails, as 17 & 15 is 1.
    if (pads == 2 && (v[1] & 15) != 0) return fail(fmt::format("invalid last symbol at offset {}", i + 1));
    if (pads == 1 && (v[2] & 3) != 0) return fail(fmt::format("invalid last symbol at offset {}", i + 2));
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(w >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(w));
  }
  return out;
}

namespace {
// Decodes the code point ending at `end` (exclusive) or starting at `pos`.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// Malformed bytes come back as U+FFFD, which is not white space, so trimming and splitting keep
// them. Callers advance by `*len`, which must therefore never be zero. For C2 A0 the two-byte case
// computes (2 << 6) | 0x20 = 0xA0, the no-break space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  std::size_t bad = 0;
  std::size_t n = utf8_sequence(s, i, &bad);
  if (n == 0) {
    *len = bad;
    return 0xFFFD;
  }
  *len = n;
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}
}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, start, &len))) break;
    start += len;
  }
  // Walk forward and remember where the last non-space character ended.
  std::size_t end = start;
  // Inner spaces survive because a later character moves `end` past them: " a b " has start 1 and
  // final end 4, giving "a b". Text of nothing but spaces leaves end equal to start, an empty
  // view.
  for (std::size_t i = start; i < s.size();) {
    std::size_t len = 0;
    char32_t c = decode_at(s, i, &len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means no piece is open. For " a  bc" a piece opens at 1, closes at 2 and another opens at
  // 4.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    bool space = is_unicode_space(decode_at(s, i, &len));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A piece that runs to the end of the text meets no space to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Bytes from 0x80 up pass, so UTF-8 values are accepted, and so is an empty value.
// is_visible_ascii differs in refusing those high bytes.
bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool is_visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// CR, LF and NUL all lie below 0x20, so the header rule already refuses them.
bool is_valid_token(std::string_view v) { return is_valid_header_value(v); }

}  // namespace wendral::gateway
