// The detection engine: every span of one text that may be personal data.
#include "masking/detect.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "masking/countries/table.hpp"
#include "masking/text.hpp"
#include "masking/turkish.hpp"
#include "masking/words.hpp"

namespace wendral::masking {

const std::array<std::string_view, 6> TCKN_CUES{"t.c. kimlik", "tc kimlik", "t.c kimlik",
                                                "tckn",        "kimlik no", "kimlik numarası"};
const std::array<std::string_view, 4> VKN_CUES{"vergi kimlik", "vkn", "vergi no", "vergi numarası"};
const std::array<std::string_view, 4> IBAN_CUES{"iban", "hesap no", "hesap numarası", "hesabına"};
const std::array<std::string_view, 8> CARD_CUES{"kredi kartı", "kredi kartım", "banka kartı", "kart no",
                                                "kart numara", "kartla ödeme", "cvv",         "son kullanma"};
const std::array<std::string_view, 9> PLATE_CUES{"plaka", "plakalı", "plakası", "plakam", "araç",
                                                 "araba", "otopark", "tescil",  "ruhsat"};

namespace {

// The character just before byte `at` of `s` (at > 0).
char32_t char_before(std::string_view s, std::size_t at) {
  std::size_t i = at - 1;
  while (i > 0 && !is_char_boundary(s, i)) --i;
  return next_char(s, i);
}

std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string ascii_digits_of(std::string_view s) {
  std::string d;
  for (char c : s) {
    if (is_ascii_digit(c)) d += c;
  }
  return d;
}

const Regex& tckn_pattern() {
  static const Regex re(R"(\b[1-9][0-9]{10}\b)");
  return re;
}
const Regex& vkn_pattern() {
  static const Regex re(R"(\b[0-9]{10}\b)");
  return re;
}

}  // namespace

namespace {

// A cue list as the window sees it: each cue folded, and whether it must not
// follow a letter or digit. Built once per list and thread; a list is known
// by its contents, never by its address alone.
struct FoldedCues {
  std::vector<std::string> source;
  std::vector<std::string> folded;
  std::vector<bool> short_cue;
};

const FoldedCues& folded_cues(std::span<const std::string_view> cues) {
  thread_local std::vector<std::unique_ptr<FoldedCues>> known;
  thread_local const FoldedCues* last = nullptr;
  auto same = [&](const FoldedCues& f) {
    return f.source.size() == cues.size() && std::equal(cues.begin(), cues.end(), f.source.begin());
  };
  if (last && same(*last)) return *last;
  for (const auto& f : known) {
    if (same(*f)) return *(last = f.get());
  }
  if (known.size() >= 64) known.clear();  // callers with lists of their own: keep it small
  auto f = std::make_unique<FoldedCues>();
  for (std::string_view cue : cues) {
    f->source.emplace_back(cue);
    f->folded.push_back(turkish_fold(cue));
    f->short_cue.push_back(char_count(f->folded.back()) < 8);
  }
  known.push_back(std::move(f));
  return *(last = known.back().get());
}

}  // namespace

bool cue_near_span(std::string_view text, std::size_t start, std::size_t end, std::span<const std::string_view> cues) {
  std::size_t ws = start < 41 ? 0 : start - 40;
  while (ws > 0 && !is_char_boundary(text, ws)) --ws;
  std::size_t we = std::min(end + 40, text.size());
  while (we < text.size() && !is_char_boundary(text, we)) ++we;
  const FoldedCues& folded_list = folded_cues(cues);
  // Called for most matches of a pass: the buffer keeps its storage.
  thread_local std::string window;
  turkish_fold_into(window, slice(text, ws, we));
  const std::string_view w = window;
  for (std::size_t c = 0; c < folded_list.folded.size(); ++c) {
    const std::string_view folded = folded_list.folded[c];
    if (folded.empty()) continue;
    if (!folded_list.short_cue[c]) {
      if (w.find(folded) != std::string_view::npos) return true;
      continue;
    }
    for (std::size_t at = w.find(folded); at != std::string_view::npos; at = w.find(folded, at + folded.size())) {
      if (at == 0 || !is_alphanumeric(char_before(w, at))) return true;
    }
  }
  return false;
}

namespace {
// Findings below this certainty are not kept (the masked text's second scan
// wants only strong ones); set for one call of detect_candidates.
thread_local Certainty t_floor = Certainty::weak;
// Where the scan keeps the places of the word rules' gates; null: nowhere.
thread_local WordGates* t_gates = nullptr;
// Whether a weak finding would be kept: the cue checks that can only make a
// finding weak are skipped when it would not.
bool weak_kept() { return t_floor <= Certainty::weak; }
}  // namespace

void push_candidate(CandidateList& list, PiiKind kind, std::size_t start, std::size_t end, std::string_view matched,
                    Certainty certainty, std::string_view evidence) {
  if (certainty < t_floor) return;
  DetectionCandidate c;
  c.text = std::string(matched);
  c.evidence = evidence;
  c.start = start;
  c.end = end;
  c.cued = false;
  c.certainty = certainty;
  c.kind = kind;
  list.push_back(std::move(c));
}

void push_pattern_captures(const Regex& pattern, std::string_view text, PiiKind kind, std::string_view evidence,
                           CandidateList& list, std::size_t from) {
  pattern.for_each_match(
      text,
      [&](const RegexMatch& m) {
        if (!m.participated(1)) return;
        const std::size_t s = m.group_start(1);
        const std::size_t e = m.group_end(1);
        push_candidate(list, kind, s, e, slice(text, s, e), Certainty::strong, evidence);
      },
      from);
}

namespace {

// What a country row found at one place.
struct RowHit {
  std::size_t start;
  std::size_t end;
  Certainty certainty;
  bool cued;
};

// The row's verdict on one match: nothing when the row drops it. The cue
// window is folded only when the verdict needs it: a match that fails its
// validator can only be weak, which a stronger floor leaves out anyway.
std::optional<RowHit> judge_country_match(const CountryDetector& row, std::string_view text, const RegexMatch& m) {
  const std::string_view matched = slice(text, m.start, m.end);
  const auto cued = [&] { return cue_near_span(text, m.start, m.end, row.cues); };
  if (row.unchecked_accept && row.unchecked_accept(matched)) {
    const bool c = cued();
    return RowHit{m.start, m.end, c ? Certainty::strong : Certainty::weak, c};
  }
  if (row.validator) {
    if (row.validator(matched)) return RowHit{m.start, m.end, Certainty::validated, cued()};
    if (!weak_kept() || !cued()) return std::nullopt;
    return RowHit{m.start, m.end, Certainty::weak, true};
  }
  const bool c = cued();
  return RowHit{m.start, m.end, c ? Certainty::strong : Certainty::weak, c};
}

void push_row_hit(const CountryDetector& row, std::string_view text, const RowHit& h, CandidateList& list) {
  const std::size_t before = list.size();
  push_candidate(list, row.kind, h.start, h.end, slice(text, h.start, h.end), h.certainty, row.id);
  if (list.size() > before) list.back().cued = h.cued;  // only the country rows record their cue
}

bool hint_keeps(const CountryDetector& row, const DigitStart& s) { return start_fits_hints(row, s); }

bool same_hints(const CountryDetector& a, const CountryDetector& b) {
  return a.lead_digits == b.lead_digits && a.lead_word == b.lead_word && a.lead_exact == b.lead_exact &&
         a.lead_letters == b.lead_letters && a.most_letters == b.most_letters;
}

// A hinted row over some of the starts of the text, in order. Same matches
// as the plain scan: a match can only begin at one of these places, and the
// search resumes after each match (`resume`) as the plain scan does.
template <class Take>
void scan_row_starts(const CountryDetector& row, std::string_view text, std::span<const DigitStart> starts,
                     std::size_t& resume, Take&& take) {
  RegexMatch m;
  for (const DigitStart& s : starts) {
    if (s.at < resume) continue;
    if (!hint_keeps(row, s)) continue;
    // Same text as the anchored form: its start analysis holds for both.
    if (!row.pattern->may_start_with(static_cast<unsigned char>(text[s.at]))) continue;
    if (!row.anchored->search(text, s.at, m)) continue;
    take(static_cast<const RegexMatch&>(m));
    resume = m.end > m.start ? m.end : m.end + 1;
  }
}

}  // namespace

void country_pass(std::string_view text, CandidateList& list) { country_pass(text, list, CountryPassTuning{}); }

void country_pass(std::string_view text, CandidateList& list, const CountryPassTuning& tuning) {
  const auto& table = country_detectors();
  // Hinted rows walk the starts a block of text at a time, every row over
  // the same block before the next: the starts, the text and the filtered
  // lists stay in cache however long the text is. Each row keeps its own
  // place and its own hits, so the candidates come out row by row as if
  // each row had scanned the whole text alone.
  struct Lead {
    const CountryDetector* hints;    // a row with these hints
    std::vector<DigitStart> starts;  // the block's starts they keep
  };
  std::vector<Lead> leads;
  std::vector<std::size_t> lead_of(table.size(), 0);
  auto skipped = [&](std::size_t r) { return tuning.only_row && tuning.only_row != &table[r]; };
  for (std::size_t r = 0; r < table.size(); ++r) {
    const CountryDetector& row = table[r];
    if (!row.anchored || skipped(r)) continue;
    auto it = std::find_if(leads.begin(), leads.end(), [&](const Lead& l) { return same_hints(*l.hints, row); });
    if (it == leads.end()) it = leads.insert(leads.end(), Lead{&row, {}});
    lead_of[r] = static_cast<std::size_t>(it - leads.begin());
  }
  std::vector<std::vector<RowHit>> hits(table.size());
  std::vector<std::size_t> resume(table.size(), 0);
  if (!leads.empty()) {
    const std::size_t block = std::max<std::size_t>(tuning.block_bytes, 1);
    StartScanner scanner(text);
    std::vector<DigitStart> starts;
    for (std::size_t limit = 0; !scanner.done();) {
      limit = text.size() - limit > block ? limit + block : text.size();
      starts.clear();
      scanner.scan_until(limit, starts);
      for (Lead& l : leads) {
        l.starts.clear();
        for (const DigitStart& s : starts) {
          if (hint_keeps(*l.hints, s)) l.starts.push_back(s);
        }
      }
      for (std::size_t r = 0; r < table.size(); ++r) {
        const CountryDetector& row = table[r];
        if (!row.anchored || skipped(r)) continue;
        scan_row_starts(row, text, leads[lead_of[r]].starts, resume[r], [&](const RegexMatch& m) {
          if (auto h = judge_country_match(row, text, m)) hits[r].push_back(*h);
        });
      }
    }
  }
  std::size_t total = 0;
  for (const auto& h : hits) total += h.size();
  list.reserve(list.size() + total);
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (skipped(r)) continue;
    if (!table[r].anchored) {
      country_row_pass(table[r], text, list);
      continue;
    }
    for (const RowHit& h : hits[r]) push_row_hit(table[r], text, h, list);
  }
}

void country_row_pass(const CountryDetector& row, std::string_view text, CandidateList& list,
                      const std::vector<DigitStart>* starts) {
  auto take = [&](const RegexMatch& m) {
    if (auto h = judge_country_match(row, text, m)) push_row_hit(row, text, *h, list);
  };
  if (!starts || !row.anchored) {
    row.pattern->for_each_match(text, take);
    return;
  }
  std::size_t resume = 0;
  scan_row_starts(row, text, *starts, resume, take);
}

namespace {

struct Span {
  std::size_t start;
  std::size_t end;
};

// Rules 1 and 4 share one pattern, as do rules 2 and 5: the pass scans each once.
std::vector<Span> spans_of(const Regex& pattern, std::string_view text, std::size_t from = 0) {
  std::vector<Span> out;
  pattern.for_each_match(
      text,
      [&](const RegexMatch& m) {
        out.push_back({m.start, m.end});
      },
      from);
  return out;
}

void tckn_checksum_on(std::string_view text, const std::vector<Span>& spans, CandidateList& list) {
  for (const Span& m : spans) {
    const auto s = slice(text, m.start, m.end);
    if (tckn_is_valid(s)) push_candidate(list, PiiKind::tckn, m.start, m.end, s, Certainty::validated, "tckn-checksum");
  }
}

void vkn_checksum_on(std::string_view text, const std::vector<Span>& spans, CandidateList& list) {
  for (const Span& m : spans) {
    const auto s = slice(text, m.start, m.end);
    if (vkn_is_valid(s)) push_candidate(list, PiiKind::vkn, m.start, m.end, s, Certainty::validated, "vkn-checksum");
  }
}

void tckn_cued_bad_on(std::string_view text, const std::vector<Span>& spans, CandidateList& list) {
  for (const Span& m : spans) {
    const auto s = slice(text, m.start, m.end);
    if (!tckn_is_valid(s) && cue_near_span(text, m.start, m.end, TCKN_CUES)) {
      push_candidate(list, PiiKind::tckn, m.start, m.end, s, Certainty::weak, "tckn-cued-bad-checksum");
    }
  }
}

void vkn_cued_bad_on(std::string_view text, const std::vector<Span>& spans, CandidateList& list) {
  for (const Span& m : spans) {
    const auto s = slice(text, m.start, m.end);
    if (!vkn_is_valid(s) && cue_near_span(text, m.start, m.end, VKN_CUES)) {
      push_candidate(list, PiiKind::vkn, m.start, m.end, s, Certainty::weak, "vkn-cued-bad-checksum");
    }
  }
}

}  // namespace

void rule_tckn_checksum(std::string_view text, CandidateList& list) {
  tckn_checksum_on(text, spans_of(tckn_pattern(), text), list);
}

void rule_vkn_checksum(std::string_view text, CandidateList& list) {
  vkn_checksum_on(text, spans_of(vkn_pattern(), text), list);
}

void rule_tckn_grouped(std::string_view text, CandidateList& list) { rule_tckn_grouped_from(text, 0, list); }

void rule_tckn_grouped_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(R"([0-9][0-9 .\-]{9,22}[0-9])");
  re.for_each_match(
      text,
      [&](const RegexMatch& m) {
        const auto s = slice(text, m.start, m.end);
        if (s.find_first_of(" .-") == std::string_view::npos) return;  // plain runs: rules 1 and 4
        const std::string digits = ascii_digits_of(s);
        if (digits.size() != 11) return;
        if (tckn_is_valid(digits)) {
          push_candidate(list, PiiKind::tckn, m.start, m.end, s, Certainty::validated, "tckn-grouped");
        } else if (weak_kept() && cue_near_span(text, m.start, m.end, TCKN_CUES)) {
          push_candidate(list, PiiKind::tckn, m.start, m.end, s, Certainty::weak, "tckn-grouped-bad-checksum");
        }
      },
      from);
}

void rule_tckn_cued_bad(std::string_view text, CandidateList& list) {
  tckn_cued_bad_on(text, spans_of(tckn_pattern(), text), list);
}

void rule_vkn_cued_bad(std::string_view text, CandidateList& list) {
  vkn_cued_bad_on(text, spans_of(vkn_pattern(), text), list);
}

void rule_iban_cued_bad(std::string_view text, CandidateList& list) {
  static const Regex re(R"(\b[A-Z]{2}[0-9]{2}[0-9A-Z ]{10,32}[0-9A-Z]\b)");
  re.for_each_match(text, [&](const RegexMatch& m) {
    const auto s = slice(text, m.start, m.end);
    if (!iban_is_valid(s) && cue_near_span(text, m.start, m.end, IBAN_CUES)) {
      push_candidate(list, PiiKind::iban, m.start, m.end, s, Certainty::weak, "iban-cued-bad-checksum");
    }
  });
}

void rule_iban_mod97(std::string_view text, CandidateList& list) { rule_iban_mod97_from(text, 0, list); }

void rule_iban_mod97_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(R"(\b[A-Z]{2}[0-9]{2})");
  re.for_each_match(
      text,
      [&](const RegexMatch& m) {
        const auto n = iban_length(slice(text, m.start, m.start + 2));
        if (!n) return;
        unsigned count = 0;
        std::size_t end = m.start;
        bool found = false;
        for (std::size_t i = m.start; i < text.size(); ++i) {
          const char c = text[i];
          if (is_ascii_digit(c) || is_ascii_upper(c)) {
            end = i + 1;
            if (++count == *n) {
              found = true;
              break;
            }
          } else if (c == ' ' && !(i + 1 < text.size() && text[i + 1] == ' ')) {
            continue;
          } else {
            break;
          }
        }
        if (!found) return;
        if (end < text.size() && is_ascii_alnum(text[end])) return;
        const auto s = slice(text, m.start, end);
        if (iban_is_valid(s)) push_candidate(list, PiiKind::iban, m.start, end, s, Certainty::validated, "iban-mod97");
      },
      from);
}

void rule_card(std::string_view text, CandidateList& list) { rule_card_from(text, 0, list); }

void rule_card_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(R"(\b[0-9](?:[ \-]?[0-9]){12,18}\b)");
  re.for_each_match(
      text,
      [&](const RegexMatch& m) {
        const auto s = slice(text, m.start, m.end);
        const std::string digits = ascii_digits_of(s);
        if (digits.size() >= 13 && digits.size() <= 19 && luhn_valid(digits)) {
          push_candidate(list, PiiKind::credit_card, m.start, m.end, s, Certainty::validated, "luhn");
        } else if (weak_kept() && cue_near_span(text, m.start, m.end, CARD_CUES)) {
          push_candidate(list, PiiKind::credit_card, m.start, m.end, s, Certainty::weak, "card-cued-bad-luhn");
        }
      },
      from);
}

void rule_phone(std::string_view text, CandidateList& list) { rule_phone_from(text, 0, list); }

void rule_phone_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(
      R"((?:^|[^0-9A-Za-z+])((?:\+[ ]?90|0090|0)[ .\-]?\(?[ ]?[2-5][0-9]{2}[ ]?\)?[ .\-]?[0-9]{3}[ .\-]?[0-9]{2}[ .\-]?[0-9]{2})(?:[^0-9]|$))");
  push_pattern_captures(re, text, PiiKind::phone, "phone-tr", list, from);
}

void rule_email(std::string_view text, CandidateList& list) { rule_email_from(text, 0, list); }

void rule_email_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,24})");
  re.for_each_match(
      text,
      [&](const RegexMatch& m) {
        push_candidate(list, PiiKind::email, m.start, m.end, slice(text, m.start, m.end), Certainty::strong, "email");
      },
      from);
}

void rule_plate(std::string_view text, CandidateList& list) { rule_plate_from(text, 0, list); }

void rule_plate_from(std::string_view text, std::size_t from, CandidateList& list) {
  static const Regex re(
      R"((?:^|[^0-9A-Za-z])((?:0[1-9]|[1-7][0-9]|8[01])[ ]?[A-Z]{1,3}[ ]?[0-9]{2,5})(?:$|[^0-9A-Za-z]))");
  re.for_each_match(text, [&](const RegexMatch& m) {
    if (!m.participated(1)) return;
    const std::size_t s = m.group_start(1);
    const std::size_t e = m.group_end(1);
    const auto plate = slice(text, s, e);
    int letters = 0;
    int digits = 0;
    bool foreign = false;
    for (char c : plate) {
      if (is_ascii_upper(c)) {
        ++letters;
        foreign = foreign || c == 'Q' || c == 'W' || c == 'X';
      } else if (is_ascii_digit(c)) {
        ++digits;
      }
    }
    if (foreign) {
      if (weak_kept() && cue_near_span(text, s, e, PLATE_CUES)) {
        push_candidate(list, PiiKind::plate, s, e, plate, Certainty::weak, "plate-tr-foreign-letters");
      }
      return;
    }
    const int rest = digits - 2;
    const bool well_formed = (letters == 1 && (rest == 4 || rest == 5)) || (letters == 2 && (rest == 3 || rest == 4)) ||
                             (letters == 3 && (rest == 2 || rest == 3));
    if (well_formed) {
      push_candidate(list, PiiKind::plate, s, e, plate, Certainty::strong, "plate-tr");
    } else if (weak_kept() && cue_near_span(text, s, e, PLATE_CUES)) {
      push_candidate(list, PiiKind::plate, s, e, plate, Certainty::weak, "plate-tr-malformed");
    }
  }, from);
}

namespace {
// The Turkish rules in their order; with `unconfined_only`, those of the
// strong floor that confined_rule_pass does not run.
void turkish_rules(std::string_view text, CandidateList& list, bool unconfined_only) {
  const bool all = !unconfined_only;
  if (all) {
    const std::vector<Span> tckn = spans_of(tckn_pattern(), text);
    const std::vector<Span> vkn = spans_of(vkn_pattern(), text);
    tckn_checksum_on(text, tckn, list);
    vkn_checksum_on(text, vkn, list);
    rule_tckn_grouped(text, list);
    if (t_floor <= Certainty::weak) {
      tckn_cued_bad_on(text, tckn, list);
      vkn_cued_bad_on(text, vkn, list);
      rule_iban_cued_bad(text, list);
    }
    rule_iban_mod97(text, list);
    rule_card(text, list);
  }
  if (all) {
    rule_phone(text, list);
    rule_email(text, list);
    rule_case_cued(text, list);
    rule_case_suffixed(text, list);
  }
  if (t_floor <= Certainty::weak) rule_case_bare(text, list);
  rule_court_noting(text, list, t_gates ? &t_gates->court : nullptr);
  rule_address_noting(text, list, t_gates ? &t_gates->address : nullptr);
  if (all) {
    rule_dob_cued(text, list);
    rule_dob_suffix(text, list);
  }
  if (all) rule_plate(text, list);
  rule_organization_noting(text, list, t_gates ? &t_gates->organization : nullptr);
  // Only ever weak or heuristic: left out when the floor is above that.
  if (t_floor <= Certainty::heuristic) {
    rule_person_role(text, list);
    rule_person_run(text, list);
  }
}
}  // namespace

void turkish_pass(std::string_view text, CandidateList& list) { turkish_rules(text, list, false); }

namespace {

// The ASCII bytes each confined rule's classes hold: every byte a match, or
// an attempt at one, may take in.
constexpr std::string_view kDigits = "0123456789";
struct RuleBytes {
  std::array<std::uint64_t, 2> bits{};
  constexpr RuleBytes(std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
      for (char c : p) bits[static_cast<unsigned char>(c) >> 6] |= std::uint64_t{1} << (c & 63);
  }
  bool holds(unsigned char b) const { return b < 0x80 && ((bits[b >> 6] >> (b & 63)) & 1u); }
};
const std::array<RuleBytes, kConfinedRuleCount>& rule_bytes() {
  static const std::array<RuleBytes, kConfinedRuleCount> bytes{{
      {kDigits},                                                                    // \b[1-9][0-9]{10}\b, \b[0-9]{10}\b
      {kDigits, " .-"},                                                             // [0-9][0-9 .\-]{9,22}[0-9]
      {kDigits, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", " "},                                 // letters, digits, single blanks
      {kDigits, " -"},                                                              // [0-9](?:[ \-]?[0-9]){12,18}
      {kDigits, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "._%+-@"},  // the address classes
      {kDigits, " :./", "EeSsAaKkRrDdOoYyNnUuMmI"},  // esas|karar|dosya, numarası|no|nu ("ı" is [Iı])
      {kDigits, " ./", "EeSsAaKkRr"},                // [EK]\.|esas|karar
      {kDigits, " :./-", "DdOoUuMmTtAaRrHhi"},       // doğum tarihi ("i" is [İi]) | d.t.
      {kDigits, " ./-", "DdOoUuMm"},                 // doğum
      {kDigits, "+ .-()"},                           // the run of a phone number
      {kDigits, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", " "},  // the run of a plate
  }};
  return bytes;
}

}  // namespace

bool rule_stops_at(ConfinedRule rule, unsigned char b) {
  return (b < 0x80 || rule_takes_neighbours(rule)) && !rule_bytes()[static_cast<std::size_t>(rule)].holds(b);
}

std::optional<ConfinedRule> confined_rule_of(std::string_view evidence) {
  static constexpr std::pair<std::string_view, ConfinedRule> kOf[] = {
      {"tckn-checksum", ConfinedRule::tckn_vkn},
      {"vkn-checksum", ConfinedRule::tckn_vkn},
      {"tckn-grouped", ConfinedRule::tckn_grouped},
      {"iban-mod97", ConfinedRule::iban},
      {"luhn", ConfinedRule::card},
      {"email", ConfinedRule::email},
      {"case-cued", ConfinedRule::case_cued},
      {"case-suffixed", ConfinedRule::case_suffixed},
      {"dob-cued", ConfinedRule::dob_cued},
      {"dob-suffix", ConfinedRule::dob_suffix},
      {"phone-tr", ConfinedRule::phone},
      {"plate-tr", ConfinedRule::plate},
  };
  for (const auto& [id, rule] : kOf)
    if (id == evidence) return rule;
  return std::nullopt;
}

namespace {
struct Floor {
  Certainty saved = t_floor;
  explicit Floor(Certainty c) { t_floor = c; }
  ~Floor() { t_floor = saved; }
};
struct GatesKept {
  WordGates* saved = t_gates;
  explicit GatesKept(WordGates* g) { t_gates = g; }
  ~GatesKept() { t_gates = saved; }
};
}  // namespace

void confined_rule_pass(ConfinedRule rule, std::string_view text, std::size_t from, CandidateList& list) {
  const Floor floor(Certainty::strong);
  switch (rule) {
    case ConfinedRule::tckn_vkn:
      tckn_checksum_on(text, spans_of(tckn_pattern(), text, from), list);
      vkn_checksum_on(text, spans_of(vkn_pattern(), text, from), list);
      return;
    case ConfinedRule::tckn_grouped: return rule_tckn_grouped_from(text, from, list);
    case ConfinedRule::iban: return rule_iban_mod97_from(text, from, list);
    case ConfinedRule::card: return rule_card_from(text, from, list);
    case ConfinedRule::email: return rule_email_from(text, from, list);
    case ConfinedRule::case_cued: return rule_case_cued_from(text, from, list);
    case ConfinedRule::case_suffixed: return rule_case_suffixed_from(text, from, list);
    case ConfinedRule::dob_cued: return rule_dob_cued_from(text, from, list);
    case ConfinedRule::dob_suffix: return rule_dob_suffix_from(text, from, list);
    case ConfinedRule::phone: return rule_phone_from(text, from, list);
    case ConfinedRule::plate: return rule_plate_from(text, from, list);
  }
}

CandidateList detect_strong_unconfined(std::string_view text, bool countries, bool words) {
  const Floor floor(Certainty::strong);
  const GatesKept kept(nullptr);
  CandidateList list;
  if (text.empty()) return list;
  if (countries) country_pass(text, list);
  if (words) turkish_rules(text, list, true);
  return list;
}

void country_row_stretch(const CountryDetector& row, std::string_view text, std::size_t from, std::size_t seen,
                         std::span<const DigitStart> starts, CandidateList& list) {
  const Floor floor(Certainty::strong);
  const std::string_view scanned = text.substr(0, seen);
  auto take = [&](const RegexMatch& m) {
    if (auto h = judge_country_match(row, text, m)) push_row_hit(row, text, *h, list);
  };
  if (!row.anchored) {
    row.pattern->for_each_match(scanned, take, from);
    return;
  }
  std::size_t resume = from;
  scan_row_starts(row, scanned, starts, resume, take);
}

void country_row_judge(const CountryDetector& row, std::string_view text, std::size_t start, std::size_t end,
                       CandidateList& list) {
  const Floor floor(Certainty::strong);
  RegexMatch m;
  m.start = start;
  m.end = end;
  if (auto h = judge_country_match(row, text, m)) push_row_hit(row, text, *h, list);
}

namespace {

// A long list's first touch of each 4 KiB page is a page fault, and faults
// cost far more than filling the page (15 us each in a virtual machine): the
// 2 MiB-aligned middle of a large reservation asks for huge pages. Only
// advice; where the kernel takes none, nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

namespace {

CandidateList detect(std::string_view text, Certainty at_least, bool checked, WordGates* gates = nullptr) {
  const Floor floor(at_least);
  const GatesKept kept(gates);
  CandidateList list;
  if (text.empty()) return list;
  if (at_least == Certainty::weak) {
    // Dense texts hold a candidate every 30 bytes or so: regrowing a long
    // list (fresh pages, every candidate moved) cost more than the rules.
    // Pages of the reservation that stay unused are never touched; the cap
    // keeps huge texts to the usual growth. A stronger floor keeps few
    // findings: no large reservation.
    list.reserve(std::min<std::size_t>(text.size() / 24 + 16, std::size_t{1} << 20));
    advise_huge_pages(list.data(), list.capacity() * sizeof(DetectionCandidate));
  }
  std::string repaired;
  if (!checked && !valid_utf8(text)) {
    repaired = replace_invalid_utf8(text);
    text = repaired;
  }
  country_pass(text, list);
  turkish_pass(text, list);
  return list;
}

}  // namespace

CandidateList detect_candidates(std::string_view text, Certainty at_least) { return detect(text, at_least, false); }

CandidateList detect_candidates_in_valid_utf8(std::string_view text, Certainty at_least) {
  return detect(text, at_least, true);
}

CandidateList detect_candidates_in_valid_utf8(std::string_view text, Certainty at_least, WordGates& gates) {
  gates = WordGates{};
  return detect(text, at_least, true, &gates);
}

CandidateList detect_candidates(std::string_view text) { return detect_candidates(text, Certainty::weak); }

}  // namespace wendral::masking
