// The second scan of masked text, whole or confined to the placeholders' surroundings.
#include "masking/rescan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "masking/countries/table.hpp"
#include "masking/detect.hpp"
#include "masking/ranking.hpp"
#include "masking/text.hpp"
#include "masking/words.hpp"

namespace wendral::masking {

namespace {

// Scan from `from`; the rule reads no byte past `to` (a byte that ends its
// matches, or the end of the text).
struct Window {
  std::size_t from;
  std::size_t to;
};

using StopBytes = std::array<bool, 256>;

// Each placeholder widened to the nearest place before and after it that
// ends every match of the rule; overlapping windows merged. Outside them the
// masked text is the input's own, cut by such places at both ends, and the
// rule reads nothing of the input's text on the other side of them.
// `pairs`: only two stopping bytes in a row end a match (phone and plate).
// Built a run of edits at a time, so that every rule's windows come from one
// walk over the text, a stretch of it read by every rule while it is in the
// cache. Adds the window of the next edit to `out`; true when it begins a
// new window, so that the one before it is final.
template <bool Pairs>
inline bool add_window(const StopBytes& stop, std::string_view text, const TextEdit& e, std::vector<Window>& out) {
  const auto stops = [&](std::size_t at) { return stop[static_cast<unsigned char>(text[at])]; };
  std::size_t from = e.masked_start;
  std::size_t to = e.masked_end;
  // Reaching the last window is enough: the two merge.
  const std::size_t last = out.empty() ? 0 : out.back().to;
  if constexpr (Pairs) {
    // Phone and plate: two stopping bytes in a row, the second starting a
    // character, where no match holds both; a match before reads up to that
    // character, the scan after it starts afresh.
    const auto cut = [&](std::size_t k) { return is_char_boundary(text, k) && stops(k - 1) && stops(k); };
    from = from > 0 ? from - 1 : 0;
    while (from > last && !cut(from)) --from;
    ++to;
    while (to < text.size() && !cut(to)) ++to;
    to = std::min(to, text.size());
  } else {
    while (from > last && !stops(from - 1)) --from;
    while (to < text.size() && !stops(to)) ++to;
  }
  if (!out.empty() && from <= out.back().to) {
    out.back().to = std::max(out.back().to, to);
    return false;
  }
  out.push_back({from, to});
  return true;
}

// One rule's (or country group's) windows over a run of edits; `final` is
// called with each window once the next one has begun.
template <class Final>
void add_windows(const StopBytes& stop, bool pairs, std::string_view text, std::span<const TextEdit> run,
                 std::vector<Window>& out, Final&& final) {
  if (pairs) {
    for (const TextEdit& e : run)
      if (add_window<true>(stop, text, e, out) && out.size() > 1) final(out[out.size() - 2]);
  } else {
    for (const TextEdit& e : run)
      if (add_window<false>(stop, text, e, out) && out.size() > 1) final(out[out.size() - 2]);
  }
}

// The windows of several rules that single bytes cut (as add_window<false>
// builds them), from one walk each way around an edit for all of them
// rather than one a rule: the walk goes on while some rule has not met a
// byte that stops it.
class SharedWindows {
 public:
  static constexpr std::size_t kMost = 16;
  // False when there is no room for another rule.
  bool add_rule(const StopBytes& stop, std::vector<Window>* out) {
    if (n_ == kMost) return false;
    const auto bit = static_cast<std::uint16_t>(1u << n_);
    for (unsigned b = 0; b < 256; ++b)
      if (stop[b]) stops_[b] |= bit;
    outs_[n_++] = out;
    all_ |= bit;
    return true;
  }
  // Adds every rule's window of the next edit; answers the rules (by their
  // bits, in the order added) for which it began a new window.
  std::uint32_t add(std::string_view text, const TextEdit& e) {
    std::array<std::size_t, kMost> from, to, last;  // each set below for every rule
    std::size_t floor = e.masked_start;
    for (std::size_t r = 0; r < n_; ++r) {
      last[r] = outs_[r]->empty() ? 0 : outs_[r]->back().to;
      floor = std::min(floor, last[r]);
    }
    // Each rule's nearest stopping byte before the edit, down to the lowest
    // of the rules' last windows (a rule stops at its own below).
    std::uint32_t open = all_;
    std::size_t at = e.masked_start;
    for (; open && at > floor; --at) {
      const std::uint32_t stopped = stops_[static_cast<unsigned char>(text[at - 1])] & open;
      for (std::uint32_t m = stopped; m; m &= m - 1) from[static_cast<unsigned>(std::countr_zero(m))] = at;
      open &= ~stopped;
    }
    for (std::uint32_t m = open; m; m &= m - 1) from[static_cast<unsigned>(std::countr_zero(m))] = at;
    open = all_;
    at = e.masked_end;
    for (; open && at < text.size(); ++at) {
      const std::uint32_t stopped = stops_[static_cast<unsigned char>(text[at])] & open;
      for (std::uint32_t m = stopped; m; m &= m - 1) to[static_cast<unsigned>(std::countr_zero(m))] = at;
      open &= ~stopped;
    }
    for (std::uint32_t m = open; m; m &= m - 1) to[static_cast<unsigned>(std::countr_zero(m))] = at;
    std::uint32_t began = 0;
    for (std::size_t r = 0; r < n_; ++r) {
      std::vector<Window>& out = *outs_[r];
      // Reaching the last window is enough: the two merge.
      const std::size_t f = last[r] >= e.masked_start ? e.masked_start : std::max(from[r], last[r]);
      if (!out.empty() && f <= out.back().to) {
        out.back().to = std::max(out.back().to, to[r]);
        continue;
      }
      out.push_back({f, to[r]});
      began |= 1u << r;
    }
    return began;
  }

 private:
  std::array<std::uint16_t, 256> stops_{};
  std::array<std::vector<Window>*, kMost> outs_{};
  std::size_t n_ = 0;
  std::uint32_t all_ = 0;
};

const std::array<StopBytes, kConfinedRuleCount>& rule_stops() {
  static const auto all = [] {
    std::array<StopBytes, kConfinedRuleCount> out{};
    for (std::size_t r = 0; r < kConfinedRuleCount; ++r)
      for (unsigned b = 0; b < 256; ++b)
        out[r][b] = rule_stops_at(static_cast<ConfinedRule>(r), static_cast<unsigned char>(b));
    return out;
  }();
  return all;
}

// The first byte past a window its scan reads: the byte at `to`, or for
// phone and plate the whole character there.
std::size_t seen_of(std::string_view text, const Window& w) {
  std::size_t seen = std::min(text.size(), w.to + 1);
  while (seen < text.size() && !is_char_boundary(text, seen)) ++seen;
  return seen;
}

// The country rows in a few groups by the bytes they hold: the rows of a
// group share its windows (cut by the bytes none of them holds) and the
// starts found in them.
struct CountryGroup {
  StopBytes stop{};
  std::vector<const CountryDetector*> rows;
  std::uint64_t mask = 0;  // its rows, by their place in CountryGroups::rows
};
struct CountryGroups {
  std::vector<CountryGroup> groups;
  // Row id to (group, row of the table); the first pass's findings carry it.
  std::map<std::string_view, std::pair<std::size_t, const CountryDetector*>> of_id;
  std::vector<const CountryDetector*> rows;
  // By first byte, the rows whose matches may begin with it.
  std::array<std::uint64_t, 256> rows_at{};
  std::uint64_t all = 0;
  // ASCII bytes that are no word byte and end every row's matches, such as
  // a placeholder's brackets.
  StopBytes fence{};
  bool all_confined = true;
};
const CountryGroups& country_groups() {
  static const CountryGroups g = [] {
    CountryGroups out;
    // Three groups: rows of digits and separators, of letters and digits
    // without blanks, and with blanks; a group's windows stop at the bytes
    // none of its rows holds.
    const auto group_of = [](std::string_view bytes) -> std::size_t {
      if (bytes.find('A') == std::string_view::npos) return 0;
      return bytes.find(' ') == std::string_view::npos ? 1 : 2;
    };
    std::array<std::array<bool, 0x80>, 3> held{};
    out.groups.resize(3);
    for (const CountryDetector& row : country_detectors()) {
      if (row.ascii_bytes.empty()) {
        out.all_confined = false;
        continue;
      }
      const std::size_t g = group_of(row.ascii_bytes);
      for (char b : row.ascii_bytes) held[g][static_cast<unsigned char>(b)] = true;
      if (out.rows.size() == 64) {  // more than a mask holds: scan whole texts
        out.all_confined = false;
        break;
      }
      const std::uint64_t bit = std::uint64_t{1} << out.rows.size();
      out.groups[g].rows.push_back(&row);
      out.groups[g].mask |= bit;
      out.all |= bit;
      for (unsigned b = 0; b < 256; ++b)
        if (!row.anchored || row.pattern->may_start_with(static_cast<unsigned char>(b))) out.rows_at[b] |= bit;
      out.of_id.emplace(row.id, std::make_pair(g, &row));
      out.rows.push_back(&row);
    }
    // Bytes from 0x80 on may belong to a match (\d, \s, (?i)): never a stop.
    for (std::size_t g = 0; g < out.groups.size(); ++g)
      for (unsigned b = 0; b < 0x80; ++b) out.groups[g].stop[b] = !held[g][b];
    for (unsigned b = 0; b < 0x80; ++b) {
      const bool word = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
      out.fence[b] =
          !word && std::all_of(out.groups.begin(), out.groups.end(), [&](const CountryGroup& g) { return g.stop[b]; });
    }
    return out;
  }();
  return g;
}

// The first element of a sorted span for which `before(element, x)` is
// false. The first pass gives its findings rule by rule, each rule's by
// start, so the x asked for mostly rise: the search gallops on from the
// last answer and starts afresh only when x falls.
template <class T, class Before>
class RisingSearch {
 public:
  RisingSearch(std::span<const T> items, Before before) : items_(items), before_(before) {}
  std::size_t operator()(std::size_t x) {
    if (x < last_) at_ = 0;
    last_ = x;
    std::size_t lo = at_;
    std::size_t hi = at_;
    for (std::size_t step = 1; hi < items_.size() && before_(items_[hi], x); step *= 2) {
      lo = hi + 1;
      hi += step;
    }
    hi = std::min(hi, items_.size());
    at_ = static_cast<std::size_t>(
        std::partition_point(items_.begin() + static_cast<std::ptrdiff_t>(lo),
                             items_.begin() + static_cast<std::ptrdiff_t>(hi),
                             [&](const T& e) { return before_(e, x); }) -
        items_.begin());
    return at_;
  }
  const T& operator[](std::size_t k) const { return items_[k]; }
  std::size_t size() const { return items_.size(); }

 private:
  std::span<const T> items_;
  Before before_;
  std::size_t at_ = 0;
  std::size_t last_ = 0;
};
template <class T, class Before>
RisingSearch(std::span<const T>, Before) -> RisingSearch<T, Before>;

// Whether any edit lies within reach of the cue window of [start, end) (40
// bytes either side, widened to whole characters), so that the window may
// read other bytes than it did in the input.
// Edits by where they end in the masked text.
const auto kEndsBefore = [](const TextEdit& e, std::size_t at) { return e.masked_end < at; };
using EditsByMaskedEnd = RisingSearch<TextEdit, decltype(kEndsBefore)>;

bool cue_window_edited(EditsByMaskedEnd& edits, std::size_t start, std::size_t end) {
  constexpr std::size_t kReach = 40 + 4;
  const std::size_t lo = start > kReach ? start - kReach : 0;
  const std::size_t k = edits(lo);
  return k != edits.size() && edits[k].masked_start <= end + kReach;
}

// Fewest decimal digits a finding of the rule holds; 0 when it need hold none.
std::size_t least_digits(ConfinedRule rule) {
  switch (rule) {
    case ConfinedRule::tckn_vkn: return 10;
    case ConfinedRule::tckn_grouped: return 11;
    case ConfinedRule::iban: return 2;
    case ConfinedRule::card: return 13;
    case ConfinedRule::email: return 0;
    case ConfinedRule::case_cued:
    case ConfinedRule::case_suffixed: return 5;
    case ConfinedRule::dob_cued:
    case ConfinedRule::dob_suffix: return 6;
    case ConfinedRule::phone: return 11;
    case ConfinedRule::plate: return 4;
  }
  return 0;
}

// The decimal digits of a text before any of its bytes: a bit a byte and
// a count every 64 bytes, small enough to stay in the cache beside the text
// (a count for every byte is four times the text).
class DigitCount {
 public:
  explicit DigitCount(std::string_view text) : blocks_(text.size() / 64 + 1) {
    std::uint32_t n = 0;
    const std::size_t whole = text.size() / 64;
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      const std::size_t from = k * 64;
      std::uint64_t bits = 0;
      if (k < whole) {
        bits = digit_bits(text.data() + from);
      } else {
        for (std::size_t i = from; i < text.size(); ++i)
          bits |= static_cast<std::uint64_t>(text[i] >= '0' && text[i] <= '9') << (i - from);
      }
      blocks_[k] = {bits, n};
      n += ones(bits);
    }
  }
  // Digits in [from, to).
  std::size_t between(std::size_t from, std::size_t to) const { return before(to) - before(from); }

 private:
  std::size_t before(std::size_t at) const {
    const Block& b = blocks_[at / 64];
    return b.before + ones(b.bits & ((std::uint64_t{1} << (at % 64)) - 1));
  }
  // A bit for each of the 64 bytes that is a decimal digit.
  static std::uint64_t digit_bits(const char* p) {
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
    const __m128i below = _mm_set1_epi8(static_cast<char>(-128 + 10));  // "0".."9" land on -128..-119
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
      // b - '0' below 10 as unsigned bytes: shifted by 0x80, a signed compare.
      const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, flip), below);
      bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(digit))) << (16 * q);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(p[i] >= '0' && p[i] <= '9') << i;
    return bits;
#endif
  }
  // Bits set, without a library call where the target has no instruction
  // for it.
  static std::uint32_t ones(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((x * 0x0101010101010101ull) >> 56);
  }
  struct Block {
    std::uint64_t bits;
    std::uint32_t before;
  };
  std::vector<Block> blocks_;
};

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a window can hold a finding of the rule at all: its digits and a
// few bytes every finding holds, counted before the rule's own scan. A
// placeholder holds digits but none of these shapes, so the windows around
// most placeholders need no scan.
bool may_hold(ConfinedRule rule, std::string_view text, const Window& w, std::size_t seen, const DigitCount& digits) {
  const std::string_view s = text.substr(w.from, seen - w.from);
  if (rule == ConfinedRule::email) return s.find('@') != std::string_view::npos;
  if (digits.between(w.from, seen) < least_digits(rule)) return false;
  switch (rule) {
    case ConfinedRule::iban:  // two capitals and two digits: [A-Z]{2}[0-9]{2}
      for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (is_upper(s[i]) && is_upper(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3])) return true;
      return false;
    case ConfinedRule::plate:  // a digit, a blank or not, a capital: [0-9][ ]?[A-Z]
      for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (!is_digit(s[i])) continue;
        if (is_upper(s[i + 1]) || (s[i + 1] == ' ' && i + 2 < s.size() && is_upper(s[i + 2]))) return true;
      }
      return false;
    case ConfinedRule::case_cued:
    case ConfinedRule::case_suffixed:  // year, slash, number
      return s.find('/') != std::string_view::npos;
    case ConfinedRule::dob_cued:
    case ConfinedRule::dob_suffix: {  // day, month and year apart by [./-] twice
      std::size_t separators = 0;
      for (char c : s) separators += c == '.' || c == '/' || c == '-';
      return separators >= 2;
    }
    default: return true;
  }
}

// A first-pass finding moved to the masked text, or nothing when masking
// changed any byte of it.
// Edits by where they end in the input.
const auto kInputEndsBy = [](const TextEdit& e, std::size_t at) { return e.end <= at; };
using EditsByEnd = RisingSearch<TextEdit, decltype(kInputEndsBy)>;

bool moved(EditsByEnd& edits, std::size_t& start, std::size_t& end) {
  const std::size_t after = edits(start);
  if (after != edits.size() && edits[after].start < end) return false;
  if (after != 0) {
    const TextEdit& before = edits[after - 1];
    start = start - before.end + before.masked_end;
    end = end - before.end + before.masked_end;
  }
  return true;
}

const auto kStartsBy = [](const Window& w, std::size_t at) { return w.from <= at; };
using WindowsByStart = RisingSearch<Window, decltype(kStartsBy)>;

bool in_window(WindowsByStart& windows, std::size_t at) {
  const std::size_t k = windows(at);
  return k != 0 && at <= windows[k - 1].to;
}

// What a first-pass finding's evidence id tells: the confined rule that
// gives it and the country row it names, either or both absent. Ids are the
// rules' own constants, met again and again: each text is looked up once
// per call, and an id with the same bytes at the same place is the same id.
struct Evidence {
  std::optional<ConfinedRule> rule;
  std::size_t group = 0;
  const CountryDetector* row = nullptr;
};
class EvidenceCache {
 public:
  explicit EvidenceCache(const CountryGroups& countries) : countries_(countries) {}
  const Evidence& of(std::string_view id) {
    Slot& slot = slots_[((reinterpret_cast<std::uintptr_t>(id.data()) >> 3) ^ id.size()) % slots_.size()];
    if (!slot.filled || slot.data != id.data() || slot.size != id.size()) {
      slot = Slot{true, id.data(), id.size(), Evidence{confined_rule_of(id)}};
      if (const auto it = countries_.of_id.find(id); it != countries_.of_id.end()) {
        slot.evidence.group = it->second.first;
        slot.evidence.row = it->second.second;
      }
    }
    return slot.evidence;
  }

 private:
  struct Slot {
    bool filled = false;
    const char* data = nullptr;
    std::size_t size = 0;
    Evidence evidence;
  };
  const CountryGroups& countries_;
  std::array<Slot, 64> slots_{};
};

bool is_word_byte(unsigned char b) {
  return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// Whether an edit lets the word rules take their gates from the first
// pass: it is bracketed like a placeholder ("[" first, "]" last) and holds
// no byte a gate may begin with, so no gate holds a byte of it.
bool carries_gates(std::string_view masked, const TextEdit& e) {
  static const std::array<bool, 256> begins = [] {
    std::array<bool, 256> out{};
    for (unsigned b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      out[b] = court_regex().gate().may_start_with(c) || address_regex().gate().may_start_with(c) ||
               organization_regex().gate().may_start_with(c);
    }
    return out;
  }();
  if (e.masked_end < e.masked_start + 2 || masked[e.masked_start] != '[' || masked[e.masked_end - 1] != ']')
    return false;
  for (std::size_t i = e.masked_start; i < e.masked_end; ++i)
    if (begins[static_cast<unsigned char>(masked[i])]) return false;
  return true;
}

// The places where a word rule's gate matches in the masked text, from the
// places it matched in the input. A gate is a blank and words (no bracket),
// so it never lies in a placeholder: each gate of the masked text lies in
// text masking left as it was, where it read the same bytes in the input,
// unless what it reads past its match (the address gate's word boundary)
// is a placeholder's "[". So: the input's gates that masking left whole
// with all they read; those it touched, tried again where they were; and
// for a gate that reads past its match, each place that could end right
// before a placeholder.
std::vector<std::size_t> masked_gates(std::string_view masked, std::span<const TextEdit> edits,
                                      std::span<const GatePlace> input, const Regex& gate_here,
                                      std::size_t reach_past) {
  std::vector<std::size_t> out;
  out.reserve(input.size());
  EditsByEnd by_end(edits, kInputEndsBy);
  RegexMatch m;
  for (const GatePlace& g : input) {
    const std::size_t k = by_end(g.start);
    if (k != edits.size() && edits[k].start <= g.start) continue;  // masked away
    const std::size_t at = k == 0 ? g.start : g.start - edits[k - 1].end + edits[k - 1].masked_end;
    const bool touched = k != edits.size() && edits[k].start < g.end + (reach_past ? 1 : 0);
    if (!touched || gate_here.search(masked, at, m)) out.push_back(at);
  }
  if (reach_past) {
    const std::size_t before = out.size();
    for (std::size_t e = 0; e < edits.size(); ++e) {
      const std::size_t end = edits[e].masked_start;
      const std::size_t floor = e == 0 ? 0 : edits[e - 1].masked_end;
      // Such a gate ends in a word character right before the "[".
      if (end == floor || !is_word_byte(static_cast<unsigned char>(masked[end - 1]))) continue;
      for (std::size_t p = end; p > floor && end - p < reach_past;) {
        --p;
        if (masked[p] == ' ' && gate_here.search(masked, p, m)) out.push_back(p);
      }
    }
    // Each edit's places came from its end backwards: put in order, then
    // one sorted list without repeats.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// An edit of the form "[" capitals "_" digits "]" (as every placeholder is),
// by its label and its count of digits.
struct PlaceholderShape {
  std::string_view label;
  std::size_t digits;
};
std::optional<PlaceholderShape> placeholder_shape(std::string_view masked, const TextEdit& e) {
  const std::string_view p = masked.substr(e.masked_start, e.masked_end - e.masked_start);
  if (p.size() < 5 || p.front() != '[' || p.back() != ']') return std::nullopt;
  std::size_t i = 1;
  while (i < p.size() && is_upper(p[i])) ++i;
  const std::size_t label_end = i;
  if (label_end == 1 || i >= p.size() || p[i] != '_') return std::nullopt;
  for (++i; i + 1 < p.size(); ++i)
    if (!is_digit(p[i])) return std::nullopt;
  if (label_end + 2 >= p.size()) return std::nullopt;  // no digit
  return PlaceholderShape{p.substr(1, label_end - 1), p.size() - label_end - 2};
}
// The shapes of one call found to begin no country row's match.
class PlaceholderShapes {
 public:
  bool holds(const PlaceholderShape& s) const {
    const Slot& slot = slots_[index(s)];
    return slot.filled && slot.digits == s.digits && slot.label == s.label;
  }
  // Replaces what its slot held: a shape missed is only scanned again.
  void add(const PlaceholderShape& s) { slots_[index(s)] = {true, s.digits, std::string(s.label)}; }

 private:
  struct Slot {
    bool filled = false;
    std::size_t digits = 0;
    std::string label;
  };
  static std::size_t index(const PlaceholderShape& s) {
    return (static_cast<unsigned char>(s.label.front()) * 31u + static_cast<unsigned char>(s.label.back()) * 7u +
            s.label.size() * 131u + s.digits * 17u) %
           kSlots;
  }
  static constexpr std::size_t kSlots = 256;
  std::array<Slot, kSlots> slots_{};
};

// A window of a confined rule that may hold one of its findings: scan from
// `from`, reading nothing from `seen` on.
struct Held {
  std::size_t from, seen;
};

// The windows of a call, kept by each thread from one call to the next:
// they hold offsets only, and a call over a large text would otherwise take
// several MiB of fresh memory for them (whose first touches, page by page,
// cost more than filling them).
struct WindowScratch {
  std::array<std::vector<Window>, kConfinedRuleCount> windows;
  std::array<std::vector<Held>, kConfinedRuleCount> held;
  std::vector<std::vector<Window>> group_windows;
};

}  // namespace

CandidateList rescan_masked_text(std::string_view masked, std::span<const TextEdit> edits,
                                 const CandidateList& first_pass, SecondScan how, const WordGates* gates) {
  if (how == SecondScan::off) return {};
  if (how == SecondScan::whole) return detect_candidates_in_valid_utf8(masked, Certainty::strong);
  const CountryGroups& countries = country_groups();
  // Every rule's windows, and the country groups', from one walk over the
  // edits; a rule's window is weighed (does it hold what every finding of
  // the rule holds?) as soon as it is final, while its text is at hand.
  // Rule by rule over the whole text, each rule would read it again from
  // memory: it is as large as the cache.
  const DigitCount digits(masked);
  // Whether every edit lets the word rules take their gates from the first
  // pass, and whether every edit is fenced for the country rows (below).
  bool carry = gates != nullptr;
  bool placeholders = true;
  const auto fenced = [&](const TextEdit& e) {
    return e.masked_end > e.masked_start && countries.fence[static_cast<unsigned char>(masked[e.masked_start])] &&
           countries.fence[static_cast<unsigned char>(masked[e.masked_end - 1])];
  };
  thread_local WindowScratch scratch;
  auto& windows = scratch.windows;
  auto& held = scratch.held;
  auto& group_windows = scratch.group_windows;
  for (auto& w : windows) w.clear();
  for (auto& h : held) h.clear();
  group_windows.resize(countries.groups.size());
  for (auto& w : group_windows) w.clear();
  // At most one window an edit: reserved room is only touched as written.
  for (auto& w : windows) w.reserve(edits.size());
  if (countries.all_confined)
    for (std::size_t g = 0; g < countries.groups.size(); ++g)
      if (!countries.groups[g].rows.empty()) group_windows[g].reserve(edits.size());
  const auto weigh = [&](std::size_t r, const Window& w) {
    const std::size_t seen = seen_of(masked, w);
    if (may_hold(static_cast<ConfinedRule>(r), masked, w, seen, digits)) held[r].push_back({w.from, seen});
  };
  // A run of edits at a time: each rule's own loop, over text that the rule
  // before it has just read.
  constexpr std::size_t kRun = 256;
  // The rules cut by single bytes, and the country groups, share their walks.
  SharedWindows shared;
  std::array<std::size_t, SharedWindows::kMost> rule_of{};  // by bit; kConfinedRuleCount: a group
  std::vector<std::size_t> alone;                            // rules with windows of their own
  std::size_t bits = 0;
  const auto share = [&](const StopBytes& stop, std::vector<Window>* out, std::size_t rule) {
    if (!shared.add_rule(stop, out)) return false;
    rule_of[bits++] = rule;
    return true;
  };
  for (std::size_t r = 0; r < kConfinedRuleCount; ++r)
    if (rule_takes_neighbours(static_cast<ConfinedRule>(r)) || !share(rule_stops()[r], &windows[r], r))
      alone.push_back(r);
  std::vector<std::size_t> groups_alone;
  if (countries.all_confined)
    for (std::size_t g = 0; g < countries.groups.size(); ++g)
      if (!countries.groups[g].rows.empty() && !share(countries.groups[g].stop, &group_windows[g], kConfinedRuleCount))
        groups_alone.push_back(g);
  for (std::size_t first = 0; first < edits.size(); first += kRun) {
    const std::span<const TextEdit> run = edits.subspan(first, std::min(kRun, edits.size() - first));
    for (const TextEdit& e : run) {
      for (std::uint32_t m = shared.add(masked, e); m; m &= m - 1) {
        const std::size_t r = rule_of[static_cast<unsigned>(std::countr_zero(m))];
        if (r < kConfinedRuleCount && windows[r].size() > 1) weigh(r, windows[r][windows[r].size() - 2]);
      }
    }
    for (const std::size_t r : alone)
      add_windows(rule_stops()[r], rule_takes_neighbours(static_cast<ConfinedRule>(r)), masked, run, windows[r],
                  [&](const Window& w) { weigh(r, w); });
    for (const std::size_t g : groups_alone)
      add_windows(countries.groups[g].stop, false, masked, run, group_windows[g], [](const Window&) {});
    // What the edits are, read while they are at hand too.
    for (const TextEdit& e : run) {
      carry = carry && carries_gates(masked, e);
      placeholders = placeholders && fenced(e);
    }
  }
  for (std::size_t r = 0; r < kConfinedRuleCount; ++r)
    if (!windows[r].empty()) weigh(r, windows[r].back());

  if (!carry) gates = nullptr;
  CandidateList out = detect_strong_unconfined(masked, !countries.all_confined, gates == nullptr);
  if (gates) {
    rule_court_at(masked, masked_gates(masked, edits, gates->court, court_regex().gate_here(), 0), out);
    rule_address_at(masked,
                    masked_gates(masked, edits, gates->address, address_regex().gate_here(), address_gate_reach()),
                    out);
    rule_organization_at(masked,
                         masked_gates(masked, edits, gates->organization, organization_regex().gate_here(), 0), out);
  }

  // The first pass's findings that masking left whole, at their places in
  // the masked text, from one walk over them: the confined rules' strong
  // ones by rule, and the country rows' at every certainty.
  struct Moved {
    std::size_t start, end;
    const DetectionCandidate* c;
  };
  struct MovedRow {
    Moved at;
    std::size_t group;
    const CountryDetector* row;
  };
  std::array<std::vector<Moved>, kConfinedRuleCount> kept;
  std::vector<MovedRow> rows_kept;
  EvidenceCache evidence(countries);
  EditsByEnd edits_by_end(edits, kInputEndsBy);
  for (std::size_t k = 0; k < first_pass.size(); ++k) {
    if (k + 2 * kFetchAhead < first_pass.size()) fetch_candidate(first_pass[k + 2 * kFetchAhead]);
    const DetectionCandidate& c = first_pass[k];
    const Evidence& ev = evidence.of(c.evidence);
    const bool confined = ev.rule && c.certainty >= Certainty::strong;
    const bool row = ev.row && countries.all_confined;
    if (!confined && !row) continue;
    std::size_t s = c.start, e = c.end;
    if (!moved(edits_by_end, s, e)) continue;
    if (confined) kept[static_cast<std::size_t>(*ev.rule)].push_back({s, e, &c});
    if (row) rows_kept.push_back({{s, e, &c}, ev.group, ev.row});
  }
  const auto keep = [&](const Moved& m) {
    DetectionCandidate c = *m.c;
    c.start = m.start;
    c.end = m.end;
    c.text = std::string(masked.substr(m.start, m.end - m.start));
    out.push_back(std::move(c));
  };

  for (std::size_t r = 0; r < kConfinedRuleCount; ++r) {
    const auto rule = static_cast<ConfinedRule>(r);
    for (const Held& h : held[r]) confined_rule_pass(rule, masked.substr(0, h.seen), h.from, out);
    // Findings outside every window read only unchanged text between two
    // bytes their rule cannot cross: the first pass's own.
    WindowsByStart by_start(std::span<const Window>(windows[r]), kStartsBy);
    for (const Moved& m : kept[r])
      if (!in_window(by_start, m.start)) keep(m);
  }

  if (!countries.all_confined) return out;
  // The country rows: matches in the windows are found again; those outside
  // are the first pass's (every match that can be strong is one of its
  // findings, at some certainty) and are judged again when their cue window
  // reaches an edit, since a cue there may have come or gone.
  std::vector<DigitStart> starts;
  // One stretch [from, to) of the masked text, `to` a byte that ends the
  // matches of `rows`.
  // False when no row may match at any start of the stretch.
  const auto scan = [&](std::uint64_t rows, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    starts.clear();
    // Run lengths as the whole pass sees them: from the whole text.
    StartScanner(masked, from).scan_until(to, starts);
    // The rows that may match at one of the starts: their hints and the
    // first bytes of their patterns.
    std::uint64_t want = 0;
    for (const DigitStart& st : starts) {
      for (std::uint64_t m = rows & countries.rows_at[static_cast<unsigned char>(masked[st.at])] & ~want; m;
           m &= m - 1) {
        const CountryDetector& row = *countries.rows[static_cast<unsigned>(std::countr_zero(m))];
        if (!row.anchored || start_fits_hints(row, st)) want |= m & -m;
      }
    }
    if (!want) return false;
    const std::size_t seen = seen_of(masked, {from, to});
    for (; want; want &= want - 1)
      country_row_stretch(*countries.rows[static_cast<unsigned>(std::countr_zero(want))], masked, from, seen, starts,
                          out);
    return true;
  };
  // Placeholders begin and end with a fence byte: each is scanned once for
  // every row, and around it only the text the window adds on either side.
  // The inside of a placeholder, "[LABEL_n", gives the scan one start, at
  // the label's first letter, whose runs of letters and word characters the
  // label and the count of digits decide: the rows it may begin are the same
  // for every placeholder of that shape, so a shape found to begin none
  // needs no scan the next time.
  PlaceholderShapes no_row;
  if (placeholders)
    for (const TextEdit& e : edits) {
      const std::optional<PlaceholderShape> shape = placeholder_shape(masked, e);
      if (shape && no_row.holds(*shape)) continue;
      if (!scan(countries.all, e.masked_start, e.masked_end - 1) && shape) no_row.add(*shape);
    }
  for (std::size_t g = 0; g < countries.groups.size(); ++g) {
    const CountryGroup& group = countries.groups[g];
    if (group.rows.empty()) continue;
    std::size_t k = 0;  // the first edit not yet passed
    for (const Window& w : group_windows[g]) {
      if (!placeholders) {
        scan(group.mask, w.from, w.to);
        continue;
      }
      std::size_t at = w.from;
      for (; k < edits.size() && edits[k].masked_start >= w.from && edits[k].masked_end <= w.to; ++k) {
        scan(group.mask, at, edits[k].masked_start);
        at = edits[k].masked_end;
      }
      scan(group.mask, at, w.to);
    }
  }
  std::vector<WindowsByStart> group_by_start;
  for (const auto& w : group_windows) group_by_start.emplace_back(std::span<const Window>(w), kStartsBy);
  EditsByMaskedEnd edits_by_masked_end(edits, kEndsBefore);
  for (const MovedRow& m : rows_kept) {
    if (in_window(group_by_start[m.group], m.at.start)) continue;
    if (cue_window_edited(edits_by_masked_end, m.at.start, m.at.end)) {
      country_row_judge(*m.row, masked, m.at.start, m.at.end, out);
    } else if (m.at.c->certainty >= Certainty::strong) {
      keep(m.at);
    }
  }
  return out;
}

}  // namespace wendral::masking
