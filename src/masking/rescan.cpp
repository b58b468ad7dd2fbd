// The second scan of masked text, whole or confined to the placeholders' surroundings.
#include "masking/rescan.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "masking/detect.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

namespace {

// Scan from `from`; the rule reads no byte past `to` (a byte that ends its
// matches, or the end of the text).
struct Window {
  std::size_t from;
  std::size_t to;
};

// Each placeholder widened to the nearest place before and after it that
// ends every match of the rule; overlapping windows merged. Outside them the
// masked text is the input's own, cut by such places at both ends, and the
// rule reads nothing of the input's text on the other side of them.
void windows_of(ConfinedRule rule, std::string_view text, std::span<const TextEdit> edits, std::vector<Window>& out) {
  out.clear();
  std::array<bool, 256> stop{};
  for (unsigned b = 0; b < 256; ++b) stop[b] = rule_stops_at(rule, static_cast<unsigned char>(b));
  const auto stops = [&](std::size_t at) { return stop[static_cast<unsigned char>(text[at])]; };
  // Phone and plate: two stopping bytes in a row, the second starting a
  // character, where no match holds both; a match before reads up to that
  // character, the scan after it starts afresh.
  const auto cut = [&](std::size_t k) { return is_char_boundary(text, k) && stops(k - 1) && stops(k); };
  const bool pairs = rule_takes_neighbours(rule);
  for (const TextEdit& e : edits) {
    std::size_t from = e.masked_start;
    std::size_t to = e.masked_end;
    // Reaching the last window is enough: the two merge.
    const std::size_t last = out.empty() ? 0 : out.back().to;
    if (pairs) {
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
    } else {
      out.push_back({from, to});
    }
  }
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

// Whether a window can hold a finding of the rule at all (a cheap count
// before the rule's own scan).
bool may_hold(ConfinedRule rule, std::string_view w) {
  if (rule == ConfinedRule::email) return w.find('@') != std::string_view::npos;
  const std::size_t need = least_digits(rule);
  std::size_t n = 0;
  for (char c : w) n += c >= '0' && c <= '9';
  return n >= need;
}

// A first-pass finding moved to the masked text, or nothing when masking
// changed any byte of it.
bool moved(std::span<const TextEdit> edits, std::size_t& start, std::size_t& end) {
  const auto after =
      std::upper_bound(edits.begin(), edits.end(), start, [](std::size_t s, const TextEdit& e) { return s < e.end; });
  if (after != edits.end() && after->start < end) return false;
  if (after != edits.begin()) {
    const TextEdit& before = *(after - 1);
    start = start - before.end + before.masked_end;
    end = end - before.end + before.masked_end;
  }
  return true;
}

bool in_window(const std::vector<Window>& windows, std::size_t at) {
  const auto it =
      std::upper_bound(windows.begin(), windows.end(), at, [](std::size_t a, const Window& w) { return a < w.from; });
  return it != windows.begin() && at <= (it - 1)->to;
}

}  // namespace

CandidateList rescan_masked_text(std::string_view masked, std::span<const TextEdit> edits,
                                 const CandidateList& first_pass, SecondScan how) {
  if (how == SecondScan::off) return {};
  if (how == SecondScan::whole) return detect_candidates_in_valid_utf8(masked, Certainty::strong);
  CandidateList out = detect_strong_unconfined(masked);

  // The confined rules' strong findings of the input that masking left whole,
  // at their places in the masked text, by rule.
  struct Moved {
    std::size_t start, end;
    const DetectionCandidate* c;
  };
  std::array<std::vector<Moved>, kConfinedRuleCount> kept;
  for (const DetectionCandidate& c : first_pass) {
    if (c.certainty < Certainty::strong) continue;
    const auto rule = confined_rule_of(c.evidence);
    if (!rule) continue;
    std::size_t s = c.start, e = c.end;
    if (moved(edits, s, e)) kept[static_cast<std::size_t>(*rule)].push_back({s, e, &c});
  }

  std::vector<Window> windows;
  for (std::size_t r = 0; r < kConfinedRuleCount; ++r) {
    const auto rule = static_cast<ConfinedRule>(r);
    windows_of(rule, masked, edits, windows);
    for (const Window& w : windows) {
      // The rule reads the byte at `to`, or for phone and plate the whole
      // character there.
      std::size_t seen = std::min(masked.size(), w.to + 1);
      while (seen < masked.size() && !is_char_boundary(masked, seen)) ++seen;
      if (!may_hold(rule, masked.substr(w.from, seen - w.from))) continue;
      confined_rule_pass(rule, masked.substr(0, seen), w.from, out);
    }
    // Findings outside every window read only unchanged text between two
    // bytes their rule cannot cross: the first pass's own.
    for (const Moved& m : kept[r]) {
      if (in_window(windows, m.start)) continue;
      DetectionCandidate c = *m.c;
      c.start = m.start;
      c.end = m.end;
      c.text = std::string(masked.substr(m.start, m.end - m.start));
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace wendral::masking
