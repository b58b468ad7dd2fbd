// Compiled regular expressions for the detectors: PCRE2 with the JIT, over
// UTF-8 with Unicode classes. Pattern texts are written in the detectors'
// dialect and go through `translate_pattern` first, so that `\w`, `\b`, `\s`
// and `(?-u:\b)` mean what the detectors expect rather than what PCRE2's
// UCP mode gives.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace wendral::masking {

// Rewrites the detector dialect into PCRE2 syntax:
//  - `\w` is Alphabetic, marks, decimal digits, connector punctuation and
//    Join_Control (PCRE2's UCP `\w` leaves out combining marks);
//  - `\b` and `\B` are built on that `\w`;
//  - `(?-u:\b)` is the ASCII word boundary, shielded from `(?i)` so that the
//    Kelvin sign or long s never count as word characters;
//  - `\s` / `\S` are White_Space (PCRE2's also holds U+180E).
// A boundary right before an item that always takes a word character is
// written as a lookbehind alone (same matches; PCRE2 then finds starts
// quickly). Everything else is copied as written.
std::string translate_pattern(std::string_view pattern);

// Backslash-escapes every metacharacter of the dialect, so that the result
// matches `literal` exactly.
std::string escape_literal(std::string_view literal);

struct RegexMatch {
  static constexpr unsigned kMaxGroups = 10;
  std::size_t start = 0;
  std::size_t end = 0;
  // Offsets of groups 0..kMaxGroups-1; npos when the group took no part.
  std::array<std::size_t, 2 * kMaxGroups> groups{};
  unsigned group_count = 0;

  bool participated(unsigned g) const {
    return g < group_count && groups[2 * g] != std::string_view::npos;
  }
  std::size_t group_start(unsigned g) const { return groups[2 * g]; }
  std::size_t group_end(unsigned g) const { return groups[2 * g + 1]; }
};

class Regex {
 public:
  // Translates and compiles; throws std::invalid_argument with PCRE2's
  // message when the pattern does not compile.
  // `anchored`: every search matches only at its start offset.
  explicit Regex(std::string_view pattern, bool anchored = false);
  // The same without a throw: null when the pattern does not compile.
  static std::unique_ptr<Regex> try_compile(std::string_view pattern, bool anchored = false) noexcept;
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Leftmost-first search from byte `from`. The text must be valid UTF-8 and
  // `from` a character boundary. Text before `from` is seen by assertions.
  bool search(std::string_view text, std::size_t from, RegexMatch& m) const;

  // Every non-overlapping match, left to right, each search resuming where
  // the previous match ended; the first search starts at byte `from`.
  template <class F>
  void for_each_match(std::string_view text, F&& f, std::size_t from = 0) const {
    RegexMatch m;
    std::size_t at = from;
    while (at <= text.size() && search(text, at, m)) {
      f(static_cast<const RegexMatch&>(m));
      if (m.end > m.start) {
        at = m.end;
      } else {
        at = m.end + 1;  // step over one whole character after an empty match
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      }
    }
  }

  // False when no match can begin at a character whose first byte is `b`
  // (PCRE2's own start analysis of the pattern; true when it has none).
  bool may_start_with(unsigned char b) const { return (first_bytes_[b >> 3] >> (b & 7)) & 1u; }

  const std::string& source() const { return source_; }
  const std::string& translated() const { return translated_; }

 private:
  std::string source_;
  std::string translated_;
  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;
  std::array<unsigned char, 32> first_bytes_{};  // compiled by the JIT: searches take its direct entry
};

// Where a gate matched: [start, end).
struct GatePlace {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The matches of a pattern that for_each_match gives, found from the places
// of a cheaper `gate` pattern. For patterns whose every match holds a match
// of the gate after the match's own start, with only "run" bytes before it
// within the match: ASCII letters, digits, "_", ".", blanks, line breaks and
// any byte of a non-ASCII character. A rare gate then spares trying the
// full pattern at every place of the text. With `max_blank_runs`, a match
// also holds at most that many runs of ASCII blanks and line breaks up to
// and including the gate's first byte (a pattern of at most N words, each
// followed by blanks).
class GatedRegex {
 public:
  GatedRegex(std::string_view pattern, std::string_view gate, std::size_t max_blank_runs = 0);

  // With `gates`, every place the gate matches in `text` is added to it in
  // order, those inside a match (which the scan passes over) included.
  template <class F>
  void for_each_match(std::string_view text, F&& f, std::vector<GatePlace>* gates = nullptr) const {
    RegexMatch g;
    RegexMatch m;
    std::size_t at = 0;
    while (at < text.size() && gate_.search(text, at, g)) {
      const std::size_t k = g.start;
      if (gates) gates->push_back({g.start, g.end});
      if (!match_at_gate(text, at, k, m)) {
        at = next_char_start(text, k + 1);  // no match begins at or before the gate's place
        continue;
      }
      f(static_cast<const RegexMatch&>(m));
      at = next_char_start(text, m.end > m.start ? m.end : m.end + 1);
      if (gates) {
        // Tried in place: a search would run on past the match to the next gate.
        for (std::size_t p = k + 1; p < at; ++p) {
          const auto b = static_cast<unsigned char>(text[p]);
          if ((b & 0xC0) != 0x80 && gate_.may_start_with(b) && gate_here_.search(text, p, g))
            gates->push_back({g.start, g.end});
        }
      }
    }
  }

  // The same matches, given every place the gate matches in `text`, in
  // order (the gate's own scan left out).
  template <class F>
  void for_each_match_at(std::string_view text, std::span<const std::size_t> gate_starts, F&& f) const {
    RegexMatch m;
    std::size_t at = 0;
    std::size_t next = 0;
    while (at < text.size()) {
      while (next < gate_starts.size() && gate_starts[next] < at) ++next;
      if (next == gate_starts.size()) return;
      const std::size_t k = gate_starts[next];
      if (!match_at_gate(text, at, k, m)) {
        at = next_char_start(text, k + 1);
        continue;
      }
      f(static_cast<const RegexMatch&>(m));
      at = next_char_start(text, m.end > m.start ? m.end : m.end + 1);
    }
  }

  // The pattern itself, searched everywhere (the gate's reference).
  const Regex& plain() const { return plain_; }
  const Regex& gate() const { return gate_; }
  // The gate, matching only where a search starts.
  const Regex& gate_here() const { return gate_here_; }

  static bool is_run_byte(unsigned char b) {
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
           b == '.' || is_blank(b);
  }
  static bool is_blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

 private:
  // The first match from `at` on that holds the gate found at `k`: it can
  // only begin in [lo, k], the gate starting at k or later with run bytes
  // up to it.
  bool match_at_gate(std::string_view text, std::size_t at, std::size_t k, RegexMatch& m) const {
    std::size_t lo = k;
    std::size_t runs = is_blank(static_cast<unsigned char>(text[k])) ? 1 : 0;
    while (lo > at) {
      const auto b = static_cast<unsigned char>(text[lo - 1]);
      if (!is_run_byte(b)) break;
      if (max_runs_ > 0 && is_blank(b) && !is_blank(static_cast<unsigned char>(text[lo])) && ++runs > max_runs_) break;
      --lo;
    }
    for (std::size_t s = lo; s <= k && s < text.size(); ++s) {
      const auto b = static_cast<unsigned char>(text[s]);
      if ((b & 0xC0) == 0x80 || !plain_.may_start_with(b)) continue;
      if (anchored_.search(text, s, m)) return true;
    }
    return false;
  }
  static std::size_t next_char_start(std::string_view text, std::size_t at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
  }

  Regex plain_;
  Regex anchored_;
  Regex gate_;
  Regex gate_here_;
  std::size_t max_runs_;
};

}  // namespace wendral::masking
