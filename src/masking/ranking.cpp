// Ranking of overlapping candidates, the person-alias matcher and the merge
// of adjacent spans of one value.
#include "masking/ranking.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <numeric>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "masking/regex.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

OverlapIndex::OverlapIndex(const CandidateList& list) {
  spans_.reserve(list.size());
  for (const auto& c : list) spans_.push_back({c.start, c.end});
  build();
}

OverlapIndex::OverlapIndex(const CandidateList& all, const Selection& selection) {
  spans_.reserve(selection.size());
  for (std::size_t j = 0; j < selection.size(); ++j) {
    fetch_ahead(all, selection, j);
    spans_.push_back({all[selection[j]].start, all[selection[j]].end});
  }
  build();
}

void OverlapIndex::build() {
  if (!std::is_sorted(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; }))
    std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  reach_.resize(spans_.size());
  std::size_t reach = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) reach_[i] = reach = std::max(reach, spans_[i].end);
}

bool OverlapIndex::overlaps(std::size_t start, std::size_t end) const {
  // Spans that start before `end`; the one reaching furthest decides.
  auto it =
      std::lower_bound(spans_.begin(), spans_.end(), end, [](const Span& s, std::size_t e) { return s.start < e; });
  if (it == spans_.begin()) return false;
  return reach_[static_cast<std::size_t>(it - spans_.begin()) - 1] > start;
}

namespace {

bool is_generic_kind(PiiKind k) { return k == PiiKind::national_id || k == PiiKind::tax_number; }

// Kept spans, disjoint, by start.
class KeptSpans {
 public:
  bool overlaps(std::size_t start, std::size_t end) const {
    auto it = by_start_.lower_bound(start);
    if (it != by_start_.end() && it->first < end) return true;
    if (it == by_start_.begin()) return false;
    --it;
    return it->second > start;
  }
  void add(std::size_t start, std::size_t end) { by_start_.emplace(start, end); }

 private:
  std::map<std::size_t, std::size_t> by_start_;
};

}  // namespace

namespace {

// Kept spans as covered bytes, for spans that are never empty: a question
// or an addition touches only the words under the span.
class KeptBits {
 public:
  explicit KeptBits(std::size_t bytes) : words_(bytes / 64 + 1, 0) {}
  bool overlaps(std::size_t start, std::size_t end) const {
    bool any = false;
    each_word(start, end, [&](std::size_t w, std::uint64_t mask) { any = any || (words_[w] & mask) != 0; });
    return any;
  }
  void add(std::size_t start, std::size_t end) {
    each_word(start, end, [&](std::size_t w, std::uint64_t mask) { words_[w] |= mask; });
  }

 private:
  template <class F>
  static void each_word(std::size_t start, std::size_t end, F&& f) {
    for (std::size_t at = start; at < end;) {
      const std::size_t bit = at % 64;
      const std::size_t n = std::min<std::size_t>(64 - bit, end - at);
      const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << bit;
      f(at / 64, mask);
      at += n;
    }
  }
  std::vector<std::uint64_t> words_;
};

// Rank order in two keys and the place in `order`: length first (longer
// ahead), then certainty, a Turkish kind, a cue, all in the low bits; then
// the start; the place keeps ties as they came.
struct RankKey {
  std::uint64_t first;
  std::size_t start;
  std::uint32_t place;
  std::uint32_t index;
};

}  // namespace

namespace {

// Overlapping spans only ever compete within a run of spans that chain
// into each other by overlaps: a span is kept when none ranked above it in
// its run was kept, so each run is ranked alone. Most runs are one span,
// kept without ranking; the spans are put by start with a radix sort, and
// the kept ones come out by start as they are found. For spans that are
// not empty, with offsets below 2^27.
Selection resolve_in_runs(std::span<const RankKey> keys, std::size_t reach) {
  const std::size_t n = keys.size();
  const auto end_of = [](const RankKey& k) {
    return k.start + static_cast<std::size_t>(~(k.first >> 5) & (~std::uint64_t{0} >> 5));
  };
  // Places by start, ties by place (each pass is stable).
  std::vector<std::uint32_t> by_start(n);
  std::vector<std::uint32_t> spare(n);
  for (std::uint32_t p = 0; p < n; ++p) by_start[p] = p;
  constexpr unsigned kDigit = 11;
  for (unsigned shift = 0; shift == 0 || (reach >> shift) != 0; shift += kDigit) {
    std::array<std::uint32_t, (1u << kDigit) + 1> at{};
    for (std::uint32_t p : by_start) ++at[((keys[p].start >> shift) & ((1u << kDigit) - 1)) + 1];
    for (std::size_t d = 1; d < at.size(); ++d) at[d] += at[d - 1];
    for (std::uint32_t p : by_start) spare[at[(keys[p].start >> shift) & ((1u << kDigit) - 1)]++] = p;
    by_start.swap(spare);
  }
  Selection keep;
  keep.reserve(n);
  std::vector<unsigned __int128> ranked;
  std::vector<std::uint64_t> kept;  // start << 32 | index, of one run
  std::vector<std::pair<std::size_t, std::size_t>> kept_spans;
  constexpr std::size_t kFewInRun = 16;
  for (std::size_t i = 0; i < n;) {
    const RankKey& head = keys[by_start[i]];
    std::size_t furthest = end_of(head);
    std::size_t j = i + 1;
    for (; j < n && keys[by_start[j]].start < furthest; ++j) furthest = std::max(furthest, end_of(keys[by_start[j]]));
    if (j == i + 1) {
      keep.push_back(head.index);
      i = j;
      continue;
    }
    // The run [i, j): in rank order (as the whole list would be), each span
    // kept unless it overlaps one kept before it.
    ranked.clear();
    for (std::size_t k = i; k < j; ++k) {
      const RankKey& key = keys[by_start[k]];
      ranked.push_back((static_cast<unsigned __int128>(key.first) << 64) |
                       (static_cast<std::uint64_t>(key.start) << 32) | by_start[k]);
    }
    std::sort(ranked.begin(), ranked.end());
    kept.clear();
    const auto take = [&](const RankKey& key) {
      kept.push_back((static_cast<std::uint64_t>(key.start) << 32) | key.index);
    };
    if (j - i <= kFewInRun) {
      // A few spans: each against those kept.
      kept_spans.clear();
      for (const unsigned __int128 r : ranked) {
        const RankKey& key = keys[static_cast<std::uint32_t>(r)];
        const std::size_t end = end_of(key);
        const bool taken = std::any_of(kept_spans.begin(), kept_spans.end(),
                                       [&](const auto& k) { return spans_overlap(k.first, k.second, key.start, end); });
        if (taken) continue;
        kept_spans.emplace_back(key.start, end);
        take(key);
      }
    } else {
      const std::size_t from = head.start;
      KeptBits bits(furthest - from);
      for (const unsigned __int128 r : ranked) {
        const RankKey& key = keys[static_cast<std::uint32_t>(r)];
        const std::size_t end = end_of(key);
        if (bits.overlaps(key.start - from, end - from)) continue;
        bits.add(key.start - from, end - from);
        take(key);
      }
    }
    // Kept spans are apart: no two share a start.
    std::sort(kept.begin(), kept.end());
    for (const std::uint64_t k : kept) keep.push_back(static_cast<std::uint32_t>(k));
    i = j;
  }
  return keep;
}

}  // namespace

namespace {

// A selection's rank keys, with what picks the way to rank them.
struct Keyed {
  std::vector<RankKey> keys;
  bool empty_span = false;
  std::size_t reach = 0;

  void add(const DetectionCandidate& c, std::uint32_t index) {
    const std::uint64_t len = c.end - c.start;
    const std::uint64_t rank =
        (static_cast<std::uint64_t>(c.certainty) << 2) | (is_generic_kind(c.kind) ? 0u : 2u) | (c.cued ? 1u : 0u);
    keys.push_back({((~len) << 5) | (31 - rank), c.start, static_cast<std::uint32_t>(keys.size()), index});
    empty_span = empty_span || c.end <= c.start;
    reach = std::max(reach, c.end);
  }
};

Selection resolve_keyed(const CandidateList& list, const Selection& order, Keyed keyed);

}  // namespace

Selection resolve_overlaps(const CandidateList& list, Selection order) {
  Keyed keyed;
  keyed.keys.reserve(order.size());
  for (const std::uint32_t i : order) keyed.add(list[i], i);
  return resolve_keyed(list, order, std::move(keyed));
}

std::pair<Selection, Selection> resolve_overlaps_apart(const CandidateList& list) {
  Selection above;
  Selection weak;
  Keyed keyed_above;
  Keyed keyed_weak;
  above.reserve(list.size());
  keyed_above.keys.reserve(list.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (i + 2 * kFetchAhead < list.size()) fetch_candidate(list[i + 2 * kFetchAhead]);
    const DetectionCandidate& c = list[i];
    const bool is_weak = c.certainty == Certainty::weak;
    (is_weak ? weak : above).push_back(i);
    (is_weak ? keyed_weak : keyed_above).add(c, i);
  }
  return {resolve_keyed(list, above, std::move(keyed_above)), resolve_keyed(list, weak, std::move(keyed_weak))};
}

namespace {

Selection resolve_keyed(const CandidateList& list, const Selection& order, Keyed keyed) {
  std::vector<RankKey>& keys = keyed.keys;
  const bool empty_span = keyed.empty_span;
  const std::size_t reach = keyed.reach;
  // Empty spans and far offsets take the ordered map below; its answers
  // for an empty span are what the bit form would not give.
  constexpr std::size_t kMaxBits = std::size_t{1} << 27;
  if (!empty_span && reach <= kMaxBits) return resolve_in_runs(keys, reach);
  if (reach >> 32 == 0 && order.size() >> 32 == 0) {
    // Start and place fit one word together: the order is that of one
    // 128-bit number, far cheaper to sort than the record.
    std::vector<unsigned __int128> packed(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      packed[i] = (static_cast<unsigned __int128>(keys[i].first) << 64) |
                  (static_cast<std::uint64_t>(keys[i].start) << 32) | keys[i].place;
    std::sort(packed.begin(), packed.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto place = static_cast<std::uint32_t>(packed[i]);
      keys[i] = {static_cast<std::uint64_t>(packed[i] >> 64), static_cast<std::uint32_t>(packed[i] >> 32), place,
                 order[place]};
    }
  } else {
    std::sort(keys.begin(), keys.end(), [](const RankKey& a, const RankKey& b) {
      if (a.first != b.first) return a.first < b.first;
      if (a.start != b.start) return a.start < b.start;
      return a.place < b.place;
    });
  }
  Selection keep;
  keep.reserve(order.size());
  KeptSpans kept;
  for (const RankKey& k : keys) {
    const auto& c = list[k.index];
    if (kept.overlaps(c.start, c.end)) continue;
    kept.add(c.start, c.end);
    keep.push_back(k.index);
  }
  std::stable_sort(keep.begin(), keep.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return list[a].start < list[b].start; });
  return keep;
}

}  // namespace

namespace {
Selection everything(const CandidateList& list) {
  Selection all(list.size());
  std::iota(all.begin(), all.end(), std::uint32_t{0});
  return all;
}
CandidateList take(CandidateList& list, const Selection& selection) {
  CandidateList out;
  out.reserve(selection.size());
  for (auto i : selection) out.push_back(std::move(list[i]));
  return out;
}
}  // namespace

CandidateList resolve_overlaps(CandidateList list) {
  const Selection keep = resolve_overlaps(list, everything(list));
  return take(list, keep);
}

namespace {

struct AliasWord {
  std::string name;
  PiiKind kind;
};

// The word without the characters at either end that are neither letters
// nor digits.
std::string_view trim_to_alphanumeric(std::string_view word) {
  std::size_t first = word.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    if (is_alphanumeric(next_char(word, i))) {
      first = std::min(first, at);
      last = i;
    }
  }
  return first < last ? word.substr(first, last - first) : std::string_view();
}

const Regex& alias_word_regex() {
  static const Regex re(R"(\p{Lu}\w*)", true);
  return re;
}

bool is_ascii_word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// Whether two bytes are the UTF-8 form of one of the lower-case letters of
// Turkish beyond ASCII (â ç î ö û ü, ğ ı ş): letters of category Ll, never
// the start of a capitalised word.
bool is_turkish_small_letter(unsigned char lead, unsigned char next) {
  switch (lead) {
    case 0xC3: return next == 0xA2 || next == 0xA7 || next == 0xAE || next == 0xB6 || next == 0xBB || next == 0xBC;
    case 0xC4: return next == 0x9F || next == 0xB1;
    case 0xC5: return next == 0x9F;
    default: return false;
  }
}

// The matches of "\p{Lu}\w*" that a left-to-right scan gives, without
// trying the pattern at every place: a match begins at "A"-"Z" or at a
// character beyond ASCII, and a word of ASCII letters and digits ending
// before a byte that is neither ASCII nor a word byte needs no pattern at all.
template <class F>
void for_each_capitalised_word(std::string_view text, F&& f) {
  const Regex& re = alias_word_regex();
  RegexMatch m;
  for (std::size_t at = 0; at < text.size();) {
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the next byte a match may begin with.
    if (text.size() - at >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      // "A".."Z" land on -128..-103 shifted by 0x80 - "A"; bytes from 0x80
      // on have their top bit.
      const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'A'))),
                                           _mm_set1_epi8(static_cast<char>(-128 + 26)));
      const auto may_begin = static_cast<unsigned>(_mm_movemask_epi8(upper) | _mm_movemask_epi8(v));
      if (may_begin == 0) {
        at += 16;
        continue;
      }
      at += static_cast<std::size_t>(std::countr_zero(may_begin));
    }
#endif
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80 && !(b >= 'A' && b <= 'Z')) {
      ++at;
      continue;
    }
    if (b < 0x80) {
      std::size_t end = at + 1;
      while (end < text.size() && is_ascii_word_byte(static_cast<unsigned char>(text[end]))) ++end;
      if (end == text.size() || static_cast<unsigned char>(text[end]) < 0x80) {
        m.start = at;
        m.end = end;
        f(static_cast<const RegexMatch&>(m));
        at = end;
        continue;
      }
    }
    if (b >= 0x80 && at + 1 < text.size() && is_turkish_small_letter(b, static_cast<unsigned char>(text[at + 1]))) {
      // A Turkish lower-case letter inside a word begins no match: the
      // pattern, searched from here, would only find the next one further
      // on, which this loop finds as well.
      at += 2;
      continue;
    }
    if (re.search(text, at, m)) {
      f(static_cast<const RegexMatch&>(m));
      at = m.end;
      continue;
    }
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
}

}  // namespace

Selection match_person_aliases(std::string_view text, CandidateList& all, const Selection& found) {
  Selection hits;
  std::unordered_map<std::string, AliasWord> words;
  // A text met again adds no word: each of its words is already taken by
  // the first candidate that had it.
  std::unordered_set<std::string_view> seen;
  for (std::size_t j = 0; j < found.size(); ++j) {
    fetch_ahead(all, found, j);
    const auto& c = all[found[j]];
    if (c.kind != PiiKind::person && c.kind != PiiKind::organization) continue;
    if (!seen.insert(c.text).second) continue;
    const std::string_view name = key_source(c);
    const std::string_view t = c.text;
    std::size_t k = 0;
    while (k < t.size()) {
      const std::size_t at = k;
      if (is_white_space(next_char(t, k))) continue;
      std::size_t end = k;
      while (end < t.size()) {
        std::size_t j = end;
        if (is_white_space(next_char(t, j))) break;
        end = j;
      }
      k = end;
      const std::string_view word = trim_to_alphanumeric(t.substr(at, end - at));
      if (char_count(word) < 3) continue;
      std::string lowered = turkish_lowercase(word);
      if (is_lowered_stop_word(lowered)) continue;
      words.try_emplace(std::move(lowered), AliasWord{std::string(name), c.kind});
    }
  }
  seen.clear();  // its views would not outlive the hits added to `all`
  if (words.empty()) return hits;
  const OverlapIndex taken(all, found);
  std::string lowered;
  std::size_t place = 0;  // the words come left to right, apart
  for_each_capitalised_word(text, [&](const RegexMatch& m) {
    // Cheap refusals first: a word inside a chosen span, or too short to be
    // one of the words (lower case keeps the count of characters).
    if (taken.overlaps_in_order(place, m.start, m.end)) return;
    const std::string_view word = text.substr(m.start, m.end - m.start);
    if (word.size() < 3 || char_count(word) < 3) return;
    turkish_lowercase_into(lowered, word);
    auto it = words.find(lowered);
    if (it == words.end()) return;
    DetectionCandidate hit;
    hit.text = std::string(word);
    hit.normalised = it->second.name;
    hit.evidence = "person-alias";
    hit.start = m.start;
    hit.end = m.end;
    hit.cued = false;
    hit.certainty = Certainty::heuristic;
    hit.kind = it->second.kind;
    hits.push_back(static_cast<std::uint32_t>(all.size()));
    all.push_back(std::move(hit));
  });
  return hits;
}

CandidateList match_person_aliases(std::string_view text, const CandidateList& found) {
  CandidateList all = found;
  const Selection hits = match_person_aliases(text, all, everything(found));
  return take(all, hits);
}

namespace {
bool only_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_char(s, i))) return false;
  return true;
}
}  // namespace

Selection merge_adjacent_spans(std::string_view text, CandidateList& all, const Selection& selection) {
  Selection out;
  out.reserve(selection.size());
  for (std::size_t j = 0; j < selection.size(); ++j) {
    fetch_ahead(all, selection, j);
    const std::uint32_t i = selection[j];
    const DetectionCandidate& c = all[i];
    if (!out.empty()) {
      DetectionCandidate& prev = all[out.back()];
      if (prev.kind == c.kind && key_source(prev) == key_source(c) && c.start >= prev.end &&
          only_white_space(text.substr(prev.end, c.start - prev.end))) {
        prev.end = c.end;
        prev.text = std::string(text.substr(prev.start, prev.end - prev.start));
        prev.certainty = std::max(prev.certainty, c.certainty);
        continue;
      }
    }
    out.push_back(i);
  }
  return out;
}

CandidateList merge_adjacent_spans(std::string_view text, CandidateList list) {
  const Selection kept = merge_adjacent_spans(text, list, everything(list));
  return take(list, kept);
}

}  // namespace wendral::masking
