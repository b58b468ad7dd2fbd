// PCRE2 regular expressions for the detectors, with their pattern dialect translated.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "masking/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

#include "core/ascii.hpp"
#include "core/log.hpp"

namespace wendral::masking {
namespace {

constexpr std::string_view kWordItems = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
constexpr std::string_view kAsciiBoundaryIn = "(?-u:\\b)";

std::string word_class() { return "[" + std::string(kWordItems) + "]"; }

std::string unicode_boundary(bool negated) {
  const std::string w = word_class();
  if (negated) return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

// `(?-i:` keeps a case-insensitive pattern from widening [A-Za-z] to the
// Kelvin sign and the long s.
constexpr std::string_view kAsciiBoundary =
    "(?-i:(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_])))";

// Match limit: a safety net against a pattern that would still backtrack
// without end; linear patterns stay far below it.
constexpr uint32_t kMatchLimit = 50'000'000;

struct Scratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  Scratch() {
    data = pcre2_match_data_create(RegexMatch::kMaxGroups, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (!data || !context) throw std::bad_alloc();
    pcre2_set_match_limit(context, kMatchLimit);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// True when the item at p[i] always consumes a character of the boundary's
// word class, so a boundary just before it is only "no word character
// before". The short form lets PCRE2 find match starts quickly.
//  - `unicode`: an ASCII letter or digit, a class of only those, or \d.
//  - otherwise (ASCII boundary): an ASCII digit or a class of only digits,
//    since (?i) could widen letters to the Kelvin sign or long s.
// A quantifier at p[i] that lets the item before it be skipped.
bool may_skip(std::string_view p, std::size_t i) {
  if (i >= p.size()) return false;
  return p[i] == '?' || p[i] == '*' || (p[i] == '{' && i + 1 < p.size() && p[i + 1] == '0');
}

bool item_is_word(std::string_view p, std::size_t i, bool unicode) {
  auto ok = [&](char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return digit || (unicode && letter);
  };
  if (i >= p.size()) return false;
  if (p[i] == '\\') return unicode && i + 1 < p.size() && p[i + 1] == 'd' && !may_skip(p, i + 2);
  if (p[i] != '[') return ok(p[i]) && !may_skip(p, i + 1);
  std::size_t j = i + 1;
  if (j < p.size() && (p[j] == '^' || p[j] == ']')) return false;
  bool any = false;
  for (; j < p.size() && p[j] != ']'; ++j) {
    if (p[j] == '-' && any && j + 1 < p.size() && p[j + 1] != ']') continue;  // a range between two ok ends
    if (!ok(p[j])) return false;
    any = true;
  }
  if (j >= p.size() || !any) return false;
  return !may_skip(p, j + 1);  // the class must be taken at least once
}

}  // namespace

std::string translate_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    if (!in_class && p.compare(i, kAsciiBoundaryIn.size(), kAsciiBoundaryIn) == 0) {
      i += kAsciiBoundaryIn.size();
      out += item_is_word(p, i, false) ? std::string_view("(?-i:(?<![A-Za-z0-9_]))") : kAsciiBoundary;
      continue;
    }
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      switch (e) {
        case 'w':
          out += in_class ? std::string(kWordItems) : word_class();
          i += 2;
          continue;
        case 'W':
          if (in_class) throw std::invalid_argument("\\W inside a character class is not supported");
          out += "[^" + std::string(kWordItems) + "]";
          i += 2;
          continue;
        case 's':
          out += "\\p{White_Space}";
          i += 2;
          continue;
        case 'S':
          out += "\\P{White_Space}";
          i += 2;
          continue;
        case 'b':
        case 'B':
          if (in_class) break;  // backspace inside a class
          if (e == 'b' && item_is_word(p, i + 2, true)) {
            out += "(?<!" + word_class() + ")";
          } else {
            out += unicode_boundary(e == 'B');
          }
          i += 2;
          continue;
        case 'p':
        case 'P':
          if (i + 2 < p.size() && p[i + 2] == '{') {
            const auto close = p.find('}', i + 3);
            if (close != std::string_view::npos) {
              out.append(p.substr(i, close + 1 - i));
              i = close + 1;
              continue;
            }
          }
          break;
        default:
          break;
      }
      const std::size_t n = 1 + utf8_length(static_cast<unsigned char>(e));
      out.append(p.substr(i, n));
      i += n;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ] is literal
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

std::string escape_literal(std::string_view literal) {
  static constexpr std::string_view kMeta = "\\.+*?()[]{}|^$#&-~";
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    if (kMeta.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::unique_ptr<Regex> Regex::try_compile(std::string_view pattern, bool anchored) noexcept {
  try {
    return std::make_unique<Regex>(pattern, anchored);
  } catch (...) {
    return nullptr;
  }
}

Regex::Regex(std::string_view pattern, bool anchored) : source_(pattern), translated_(translate_pattern(pattern)) {
  int err = 0;
  PCRE2_SIZE at = 0;
  // Anchoring is compiled in: the JIT does not take it as a match option.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | (anchored ? PCRE2_ANCHORED : 0u);
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated_.data()), translated_.size(), options, &err, &at,
                        nullptr);
  if (!code_) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw std::invalid_argument("pattern does not compile at " + std::to_string(at) + ": " +
                                reinterpret_cast<const char*>(msg));
  }
  first_bytes_.fill(0xFF);
  uint32_t first_type = 0;
  if (pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODETYPE, &first_type) == 0) {
    const uint8_t* map = nullptr;
    uint32_t unit = 0;
    if (first_type == 0 && pcre2_pattern_info(code_, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map) {
      std::copy(map, map + 32, first_bytes_.begin());
    } else if (first_type == 1 && pcre2_pattern_info(code_, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 && unit < 0x80) {
      // The unit may be caseless: keep both ASCII cases and every non-ASCII lead.
      first_bytes_.fill(0);
      auto set = [&](uint32_t b) { first_bytes_[b >> 3] |= static_cast<unsigned char>(1u << (b & 7)); };
      for (uint32_t b = 0x80; b < 0x100; ++b) set(b);
      set(static_cast<unsigned char>(ascii::lower(static_cast<char>(unit))));
      set(static_cast<unsigned char>(ascii::upper(static_cast<char>(unit))));
    }
  }
  jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
  if (!jit_) {
    // Still correct through the interpreter, but no longer linear: say so.
    log::warn("masking", "regex JIT unavailable for a detector pattern");
  }
}

Regex::~Regex() { pcre2_code_free(code_); }

GatedRegex::GatedRegex(std::string_view pattern, std::string_view gate, std::size_t max_blank_runs)
    : plain_(pattern), anchored_(pattern, true), gate_(gate), gate_here_(gate, true), max_runs_(max_blank_runs) {}

bool Regex::search(std::string_view text, std::size_t from, RegexMatch& m) const {
  if (from > text.size()) return false;
  Scratch& s = scratch();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // The direct JIT entry skips pcre2_match's per-call checks; the text is
  // valid UTF-8 by contract, as PCRE2_NO_UTF_CHECK says on the other path.
  const int rc = jit_ ? pcre2_jit_match(code_, subject, text.size(), from, 0, s.data, s.context)
                      : pcre2_match(code_, subject, text.size(), from, PCRE2_NO_UTF_CHECK, s.data, s.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    log::warn("masking", "regex search stopped early (pcre2 error {})", rc);
    return false;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  const uint32_t pairs = pcre2_get_ovector_count(s.data);
  m.group_count = std::min<uint32_t>(pairs, RegexMatch::kMaxGroups);
  for (unsigned g = 0; g < m.group_count; ++g) {
    const bool took_part = g < static_cast<unsigned>(rc == 0 ? pairs : rc) && ov[2 * g] != PCRE2_UNSET;
    m.groups[2 * g] = took_part ? ov[2 * g] : std::string_view::npos;
    m.groups[2 * g + 1] = took_part ? ov[2 * g + 1] : std::string_view::npos;
  }
  m.start = ov[0];
  m.end = ov[1];
  return true;
}

}  // namespace wendral::masking
