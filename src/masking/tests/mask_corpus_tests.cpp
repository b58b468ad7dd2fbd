// Masking results held against a recording: a generated corpus of mixed
// Turkish and multi-country text (findings next to multi-byte characters,
// at line ends, side by side and nested) is masked into one vault, and
// everything the pipeline answers is compared with what the plain path gave
// when it was recorded. Ranking is also run against a direct reference.
//
// Re-record (only after a change meant to alter results):
//   WENDRAL_RECORD_MASK_CORPUS=1 ./masking_corpus_tests
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "masking/countries/table.hpp"
#include "masking/detect.hpp"
#include "masking/pipeline.hpp"
#include "masking/ranking.hpp"
#include "masking/rescan.hpp"
#include "masking/tests/support.hpp"
#include "masking/text.hpp"
#include "masking/words.hpp"

namespace wendral::masking {
namespace {

std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// One part of the corpus: pieces of personal data and prose in random
// order, glued by separators that put multi-byte characters and line ends
// right against the findings.
std::string corpus_part(std::mt19937& rng, std::size_t bytes) {
  const std::vector<std::string> names = {"Şule Öztürk",  "Ayşe Kaya",  "İsmail Ağaoğlu",
                                          "Zeynep Çelik", "Burak Işık", "Ahmet Yılmaz"};
  const std::vector<std::string> glue = {" ",   "\n", "ş", "İ",  "—",   " ü ", ", ", "\u00a0",
                                         "ğ\n", "😀",  "",  "ı.", ".\n", " (",  ") ", "Ö"};
  auto name = [&] { return names[rng() % names.size()]; };
  auto g = [&] { return glue[rng() % glue.size()]; };
  std::string out;
  while (out.size() < bytes) {
    switch (rng() % 22) {
      case 0: out += "Davacı: " + name(); break;
      case 1: out += "T.C. kimlik no " + digits(rng, 11); break;
      case 2: out += "TCKN 10000000146"; break;  // a valid one
      case 3: out += "vergi no " + digits(rng, 10); break;
      case 4: out += "IBAN TR33 0006 1005 1978 6457 8413 26"; break;
      case 5:
        out += "IBAN TR" + digits(rng, 2) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 16);
        break;
      case 6: out += "Telefon: 0532 " + digits(rng, 3) + " " + digits(rng, 2) + " " + digits(rng, 2); break;
      case 7: out += "e-posta ayse.kaya" + digits(rng, 2) + "@ornek.com.tr"; break;
      case 8: out += "Kart 4532 0151 1283 0366"; break;
      case 9:
        out += "Kart " + digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 4);
        break;
      case 10: out += "34 ABC " + digits(rng, 3) + " plakalı araç"; break;
      case 11: out += "Doğum tarihi: 0" + std::to_string(1 + rng() % 9) + ".03.19" + digits(rng, 2); break;
      case 12: out += "İstanbul 5. Asliye Hukuk Mahkemesi, Esas No: 20" + digits(rng, 2) + "/" + digits(rng, 4); break;
      case 13: out += "Atatürk Caddesi No: " + digits(rng, 2) + " Daire 3 Kadıköy/İstanbul"; break;
      case 14: out += name() + " İnşaat Ltd. Şti."; break;
      case 15: out += "SSN " + digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4); break;
      case 16: out += "NHS number 943 476 5919, Steuer-ID 65929970489, PESEL " + digits(rng, 11); break;
      case 17: out += "RRN " + digits(rng, 6) + "-" + digits(rng, 7) + ", Aadhaar " + digits(rng, 12); break;
      case 18:
        out += "personnummer 19" + digits(rng, 6) + "-" + digits(rng, 4) + ", DNI " + digits(rng, 8) + "Z";
        break;
      case 19: out += "Sayın " + name() + " ile " + name().substr(0, name().find(' ')) + " görüştü"; break;
      case 20: out += digits(rng, 1 + static_cast<int>(rng() % 24)); break;  // bare digit runs of every length
      default: out += "Bu karar oy birliğiyle verildi; the parties agreed within thirty days"; break;
    }
    out += g();
  }
  return out;
}

// Everything one call answers, as text a failure can point into.
std::string describe(const Result<MaskResult, std::string>& r) {
  std::ostringstream o;
  if (!r) {
    o << "refused: " << r.error() << "\n";
    return o.str();
  }
  o << "text " << r->text.size() << ":" << r->text << "\n";
  for (const auto& s : r->masked)
    o << "m " << static_cast<int>(s.kind) << " " << s.start << " " << s.end << " " << s.original << " " << s.placeholder
      << " " << static_cast<int>(s.certainty) << " " << s.detector << "\n";
  for (const auto& c : r->candidates)
    o << "c " << static_cast<int>(c.kind) << " " << c.start << " " << c.end << " " << c.text << " "
      << static_cast<int>(c.certainty) << " " << c.detector << " " << c.reason << "\n";
  for (const auto& c : r->residual) o << "r " << c.start << " " << c.end << " " << c.text << " " << c.detector << "\n";
  for (const auto& [label, n] : r->receipt.counts) o << "n " << label << " " << n << "\n";
  o << "receipt " << r->receipt.candidates << " " << r->receipt.promoted << " " << r->receipt.unmasked_attachments
    << "\n";
  for (const auto& e : r->excluded_mentions)
    o << "x " << e.start << " " << e.end << " " << e.text << " " << e.id << "\n";
  return o.str();
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The corpus's calls, in order, each as "<hash> <bytes>" of its description
// and of the vault's restore of the masked text.
std::vector<std::string> run_corpus() {
  std::mt19937 rng(20261217);
  VaultStore store([] {
    VaultTuning t;
    t.pid = 17;
    return t;
  }());
  std::optional<std::string> vault;
  std::vector<std::string> lines;
  for (int part = 0; part < 64; ++part) {
    const std::string text = corpus_part(rng, 256 + rng() % 2048);
    std::vector<Promotion> promotions;
    std::vector<MentionSpan> mentions;
    if (part % 3 == 1) {
      // A promotion and a mention on the first names found in the part.
      const auto a = text.find("Kaya");
      if (a != std::string::npos) promotions.push_back({a, a + 4, PiiKind::organization});
      const auto b = text.find("Çelik");
      if (b != std::string::npos) mentions.push_back({b, b + std::string_view("Çelik").size(), "m1"});
    }
    const auto r = mask_into_vault(store, vault, text, promotions, static_cast<std::uint64_t>(part), mentions);
    std::string restored = "-";
    if (r) {
      vault = r->vault_id;
      auto back = store.restore_placeholders(r->vault_id, r->text).value();
      restored = back ? back->text : "gone";
      EXPECT_EQ(back->unresolved.size(), 0u) << "part " << part;
    }
    const std::string d = describe(r);
    lines.push_back(std::to_string(fnv1a(d)) + " " + std::to_string(d.size()) + " " + std::to_string(fnv1a(restored)) +
                    " " + std::to_string(r ? r->masked.size() : 0));
  }
  if (vault) lines.push_back("entries " + std::to_string(store.vault_status(*vault).value()->entries));
  return lines;
}

TEST(MaskCorpus, ResultsMatchTheRecording) {
  const std::string path = std::string(WENDRAL_MASKING_FIXTURES) + "/mask_corpus.expected";
  const std::vector<std::string> got = run_corpus();
  if (std::getenv("WENDRAL_RECORD_MASK_CORPUS")) {
    std::ofstream out(path);
    for (const auto& l : got) out << l << "\n";
    GTEST_SKIP() << "recorded " << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::string> want;
  for (std::string l; std::getline(in, l);) want.push_back(l);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "call " << i;
  // Both answers occur: calls that mask and calls refused by the second scan.
  std::size_t masked = 0;
  for (const auto& l : want) masked += l.find(" 4953210635653300394 0") == std::string::npos;
  EXPECT_GT(masked, want.size() / 2);
  EXPECT_LT(masked, want.size());
}

TEST(MaskCorpus, IllFormedInputIsMaskedAsItsRepairedForm) {
  // Bad bytes against a finding, inside a name and at the very end.
  const std::string bad =
      "T.C. kimlik no 10000000146\xff, Davac\xc4 \xc5\x9eule \xc3\x96zt\xfcrk; e-posta a@b.com.tr\xe2\x82";
  ASSERT_FALSE(valid_utf8(bad));
  const std::string repaired = replace_invalid_utf8(bad);
  auto mask = [](std::string_view text) {
    VaultStore store;
    return describe(mask_into_vault(store, std::nullopt, text, {}, 0, {}));
  };
  const std::string got = mask(bad);
  EXPECT_EQ(got, mask(repaired));
  EXPECT_NE(got.find("[TCKN_1]"), std::string::npos) << got;
  EXPECT_TRUE(valid_utf8(got)) << got;
}

// A finding as the two second scans are compared: everything but its order.
using Finding = std::tuple<std::size_t, std::size_t, int, std::string, int, std::string>;
std::multiset<Finding> findings(const CandidateList& list) {
  std::multiset<Finding> out;
  for (const auto& c : list)
    out.insert(
        {c.start, c.end, static_cast<int>(c.kind), std::string(c.evidence), static_cast<int>(c.certainty), c.text});
  return out;
}

// Text glued from findings, digit and letter runs and separators with no
// blank between them, so that numbers touch words, findings overlap and
// edits land inside and against them.
// Shapes of every country row, with and without their cues, and cues alone:
// valid fixture values for the rows with a check, made-up ones for the
// rows a cue alone makes strong.
const std::vector<std::string>& country_pieces() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> out = {"ABN 51 824 753 556",
                                    "Medicare 2123 45670 1",
                                    "2123 45670 1",
                                    "PAN ABCPE1234F",
                                    "ABCPE1234F",
                                    "GSTIN 27ABCPE1234F1Z5",
                                    "27ABCPE1234F1Z5",
                                    "EPIC ABC1234567",
                                    "ABC1234567",
                                    "RRN 800101-1234567",
                                    "FRN 800101-5234567",
                                    "800101-5234567",
                                    "BRN 123-45-67890",
                                    "123-45-67890",
                                    "운전면허 11-12-345678-90",
                                    "11 12 345678 90",
                                    "Korean passport M12345678",
                                    "M12345678",
                                    "TIN 123-456-789",
                                    "123-456-789-000",
                                    "passport P1234567A",
                                    "P1234567A",
                                    "UMID 1234-5678901-2",
                                    "1234-5678901-2",
                                    "NRIC S1234567D",
                                    "S1234567D",
                                    "T08LL0001A",
                                    "national id 8001015009087",
                                    "NINO AB 12 34 56 C",
                                    "AB123456C",
                                    "AB 12 34 56 C",
                                    "DVLA MORGA657054SM9IJ",
                                    "MORGA657054SM9IJ",
                                    "ITIN 912-70-1234",
                                    "912 70 1234",
                                    "SSN 593 29 8440",
                                    "593.29.8440",
                                    "NHS 943 476 5919",
                                    "943-476-5919",
                                    "passport AB1234567",
                                    "AB1234567",
                                    "passport",
                                    "ssn",
                                    "nino",
                                    "tin",
                                    "id",
                                    "abn",
                                    "pan",
                                    "epic",
                                    "rrn",
                                    "nhs",
                                    "dvla",
                                    "nric",
                                    "uen",
                                    "cf",
                                    "piva",
                                    "hetu",
                                    "dni",
                                    "nie",
                                    "pesel",
                                    "aadhaar"};
    const std::pair<const char*, const char*> checked[] = {
        {"au_abn_valid", "ABN "},        {"au_acn_valid", "ACN "},       {"au_tfn_valid", "TFN "},
        {"ca_sin_valid", "SIN "},        {"de_tax_id_valid", "IdNr "},   {"es_nie_valid", "NIE "},
        {"es_nif_valid", "DNI "},        {"fi_hetu_valid", "hetu "},     {"in_aadhaar_valid", "Aadhaar "},
        {"it_fiscal_code_valid", "CF "}, {"it_vat_code_valid", "PIVA "}, {"kr_rrn_valid", "RRN "},
        {"pl_pesel_valid", "PESEL "},    {"se_orgnr_valid", "orgnr "},   {"se_personnummer_valid", "personnummer "},
        {"sg_uen_valid", "UEN "},        {"th_tnin_valid", "TNIN "},     {"uk_nhs_valid", "NHS "},
        {"za_id_valid", "ID "}};
    for (const auto& [fixture, cue] : checked) {
      const auto values = testing::fixture_values(fixture, true);
      for (std::size_t i = 0; i < values.size() && i < 2; ++i) {
        out.push_back(cue + values[i]);
        out.push_back(values[i]);
      }
      // The Spanish numbers may carry a dash before their letter.
      if (std::string_view(fixture).starts_with("es_"))
        for (std::size_t i = 0; i < values.size() && i < 2; ++i)
          out.push_back(cue + values[i].substr(0, values[i].size() - 1) + "-" + values[i].back());
    }
    return out;
  }();
  return pieces;
}

std::string glued_part(std::mt19937& rng, std::size_t bytes) {
  static const std::vector<std::string> pieces = {"10000000146",
                                                  "1234567890",
                                                  "TR33 0006 1005 1978 6457 8413 26",
                                                  "TR330006100519786457841326",
                                                  "4532 0151 1283 0366",
                                                  "4532015112830366",
                                                  "4532-0151-1283-0366",
                                                  "100 000 001 46",
                                                  "100.000.001.46",
                                                  "ayse.kaya@ornek.com.tr",
                                                  "a_b@c.io",
                                                  "01.03.1990",
                                                  "Doğum tarihi: 01.03.1990",
                                                  "D.T. 1/2/2001",
                                                  "01/03/1990 doğumlu",
                                                  "Esas No: 2023/123",
                                                  "karar numarası 2024 / 77",
                                                  "2023/45 E.",
                                                  "2024/7 Karar",
                                                  "dosya no:1999/1",
                                                  "Atatürk Caddesi No: 12",
                                                  "İstanbul 5. Asliye Hukuk Mahkemesi",
                                                  "Yılmaz İnşaat Ltd. Şti.",
                                                  "SSN 593-29-8440",
                                                  "NHS number 943 476 5919",
                                                  "Steuer-ID 65929970489",
                                                  "0532 123 45 67",
                                                  "34 ABC 123",
                                                  "Şule Öztürk",
                                                  "Sayın Ayşe Kaya",
                                                  "passport AB1234567",
                                                  "PESEL 44051401359"};
  static const std::vector<std::string> glue = {"",  "",  " ", "  ", "-", ".", "/",      ":", "@", ",", "\n",
                                                "[", "]", "_", "ş",  "İ", "ı", "\u00a0", "😀", "a", "Z"};
  std::string out;
  while (out.size() < bytes) {
    switch (rng() % 5) {
      case 0: out += digits(rng, 1 + static_cast<int>(rng() % 20)); break;
      case 1:
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n)
          out += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
        break;
      case 2: out += country_pieces()[rng() % country_pieces().size()]; break;
      default: out += pieces[rng() % pieces.size()]; break;
    }
    out += glue[rng() % glue.size()];
  }
  return out;
}

// Random edits of a text: spans on character boundaries, apart and in
// order, each replaced by a placeholder, by nothing or by a short piece.
// Most edits begin or end where a run of digits does, so that what the
// edit leaves has a new neighbour right against a number.
// `bracketed`: every replacement is bracketed like a placeholder (the
// shape the windowed scan takes apart), a few with data inside.
std::string edited(std::mt19937& rng, const std::string& text, std::vector<TextEdit>& edits, bool bracketed = false) {
  static const std::vector<std::string> any = {
      "[KISI_7]", "[TCKN_123456]", "[IBAN_3]", "[ADRES_40]", "", "x", "12", " ", "@", "ş"};
  static const std::vector<std::string> brackets = {
      "[KISI_7]",        "[TCKN_123456]", "[IBAN_3]",      "[ADRES_40]", "[]",
      "[AB 12 34 56 C]", "[X1234567L]",   "[593-29-8440]", "[passport]", "[ş]"};
  const std::vector<std::string>& with = bracketed ? brackets : any;
  edits.clear();
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t s = at + rng() % 48;
    std::size_t e = s + 1 + rng() % 30;
    if (e > text.size()) break;
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (rng() % 4) {  // the next place where digits begin or end
      while (s + 1 < e && digit(s) == digit(s + 1)) ++s;
      ++s;
      if (rng() % 2) {
        e = s + 1;
        while (e < text.size() && digit(e - 1) == digit(e) && e - s < 40) ++e;
      }
    }
    while (s < text.size() && !is_char_boundary(text, s)) ++s;
    while (e < text.size() && !is_char_boundary(text, e)) ++e;
    if (s >= e || e > text.size()) break;
    out.append(text, at, s - at);
    const std::string& w = with[rng() % with.size()];
    edits.push_back({s, e, out.size(), out.size() + w.size()});
    out += w;
    at = e;
  }
  out.append(text, at);
  return out;
}

// The windowed second scan must find exactly what the whole one finds, for
// the masking of the corpus and for random edits of glued text. Findings
// near an edit come from the windows, the others from the first pass: both
// kinds occur, or the comparison would prove little.
TEST(MaskCorpus, WindowedSecondScanFindsWhatTheWholeScanFinds) {
  std::size_t near = 0;
  std::size_t far = 0;
  std::set<std::string> country_ids;
  for (const CountryDetector& row : country_detectors()) country_ids.emplace(row.id);
  std::map<std::string, std::pair<std::size_t, std::size_t>> by_row;  // country row: near and far findings
  auto compare = [&](const std::string& text, const std::string& masked, const std::vector<TextEdit>& edits,
                     const std::string& what) {
    WordGates gates;
    const CandidateList first = detect_candidates_in_valid_utf8(text, Certainty::weak, gates);
    const auto whole = findings(rescan_masked_text(masked, edits, first, SecondScan::whole));
    const auto windowed = findings(rescan_masked_text(masked, edits, first, SecondScan::windowed));
    EXPECT_EQ(windowed, whole) << what << "\n" << masked;
    // The word rules from the first pass's gates, as masking runs them.
    EXPECT_EQ(findings(rescan_masked_text(masked, edits, first, SecondScan::windowed, &gates)), whole) << what << "\n"
                                                                                                       << masked;
    for (const auto& f : whole) {
      const bool close = std::any_of(edits.begin(), edits.end(), [&](const TextEdit& e) {
        return std::get<0>(f) <= e.masked_end + 8 && e.masked_start <= std::get<1>(f) + 8;
      });
      ++(close ? near : far);
      if (country_ids.count(std::get<3>(f))) ++(close ? by_row[std::get<3>(f)].first : by_row[std::get<3>(f)].second);
    }
  };

  // The corpus: each part masked with the scan off, then both scans of it;
  // and each whole call, whose refusal must not depend on the scan chosen.
  std::mt19937 rng(20261217);
  for (int part = 0; part < 64; ++part) {
    const std::string text = corpus_part(rng, 256 + rng() % 2048);
    std::vector<MentionSpan> mentions;
    if (const auto b = text.find("Çelik"); part % 3 == 1 && b != std::string::npos)
      mentions.push_back({b, b + std::string_view("Çelik").size(), "m1"});
    auto call = [&](SecondScan how) {
      VaultStore store;
      return mask_into_vault(store, std::nullopt, text, {}, 0, mentions, MaskTuning{how});
    };
    const auto plain = call(SecondScan::off);
    ASSERT_TRUE(plain) << plain.error();
    std::vector<TextEdit> edits;
    std::size_t moved = 0;
    for (const auto& m : plain->masked) {
      const std::size_t at = m.start + moved;
      edits.push_back({m.start, m.end, at, at + m.placeholder.size()});
      moved = at + m.placeholder.size() - m.end;
    }
    compare(text, plain->text, edits, "corpus part " + std::to_string(part));
    EXPECT_EQ(describe(call(SecondScan::windowed)), describe(call(SecondScan::whole))) << "corpus part " << part;
  }

  // Random edits of glued text, placeholders or not; then bracketed ones
  // only.
  std::mt19937 fuzz(1703);
  for (int round = 0; round < 800; ++round) {
    const std::string text = glued_part(fuzz, 64 + fuzz() % 600);
    std::vector<TextEdit> edits;
    const std::string masked = edited(fuzz, text, edits, round >= 400);
    compare(text, masked, edits, "round " + std::to_string(round));
  }
  EXPECT_GT(near, 200u);
  EXPECT_GT(far, 200u);
  // The country rows are confined too: most are met both near an edit and
  // away from every edit.
  std::size_t both = 0;
  for (const auto& [id, n] : by_row) both += n.first > 0 && n.second > 0;
  EXPECT_GE(both, 25u);
}

// Ranking as written down: rank everything, keep what overlaps nothing kept.
Selection reference_resolve(const CandidateList& all, Selection order) {
  auto generic = [](PiiKind k) { return k == PiiKind::national_id || k == PiiKind::tax_number; };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t ia, std::uint32_t ib) {
    const auto& a = all[ia];
    const auto& b = all[ib];
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    if (a.certainty != b.certainty) return a.certainty > b.certainty;
    if (generic(a.kind) != generic(b.kind)) return !generic(a.kind);
    if (a.cued != b.cued) return a.cued;
    return a.start < b.start;
  });
  Selection keep;
  for (auto i : order) {
    bool clash = false;
    for (auto k : keep) clash = clash || spans_overlap(all[i].start, all[i].end, all[k].start, all[k].end);
    if (!clash) keep.push_back(i);
  }
  std::stable_sort(keep.begin(), keep.end(), [&](auto a, auto b) { return all[a].start < all[b].start; });
  return keep;
}

// The bytes each country row is confined by hold every ASCII byte of its
// matches, over every shape the equivalence test glues together.
TEST(MaskCorpus, CountryRowMatchesHoldOnlyTheirBytes) {
  std::string text;
  for (const auto& p : country_pieces()) text += p + " ; " + p + "\n";
  for (const CountryDetector& row : country_detectors()) {
    ASSERT_FALSE(row.ascii_bytes.empty()) << row.id;
    std::size_t matches = 0;
    row.pattern->for_each_match(text, [&](const RegexMatch& m) {
      ++matches;
      const std::string_view matched = std::string_view(text).substr(m.start, m.end - m.start);
      for (char b : matched)
        if (static_cast<unsigned char>(b) < 0x80) {
          EXPECT_NE(row.ascii_bytes.find(b), std::string_view::npos) << row.id << " '" << matched << "'";
        }
    });
    if (!matches) ADD_FAILURE() << "no shape of " << row.id;
  }
}

// The windowed scan keeps its windows' room from one call to the next on a
// thread: what a large call left there must never reach a smaller one, nor
// one with no edits, nor a call on a thread of its own.
TEST(MaskCorpus, WindowedSecondScanCarriesNothingFromTheCallBefore) {
  std::mt19937 rng(4242);
  struct Call {
    std::string text, masked;
    std::vector<TextEdit> edits;
    CandidateList first;
    std::multiset<Finding> whole;
  };
  auto make = [&](std::size_t bytes, bool edit) {
    Call c;
    c.text = glued_part(rng, bytes);
    c.masked = edit ? edited(rng, c.text, c.edits, true) : c.text;
    c.first = detect_candidates_in_valid_utf8(c.text, Certainty::weak);
    c.whole = findings(rescan_masked_text(c.masked, c.edits, c.first, SecondScan::whole));
    return c;
  };
  const std::vector<Call> calls = {make(6000, true), make(80, true), make(3000, false), make(6000, true),
                                   make(200, true)};
  std::size_t found = 0;
  for (const Call& c : calls) {
    EXPECT_EQ(findings(rescan_masked_text(c.masked, c.edits, c.first, SecondScan::windowed)), c.whole);
    found += c.whole.size();
  }
  EXPECT_GT(found, 0u) << "the calls should find something, or the comparison proves little";
  // In the reverse order, on another thread, whose room starts empty.
  std::thread([&] {
    for (auto c = calls.rbegin(); c != calls.rend(); ++c)
      EXPECT_EQ(findings(rescan_masked_text(c->masked, c->edits, c->first, SecondScan::windowed)), c->whole);
  }).join();
}

// A country row that a cue alone makes strong is judged again when an edit
// lies within reach of its cue window, on either side: an edit 32 bytes away
// that takes the cue out leaves the number weak, so nothing is found.
TEST(MaskCorpus, WindowedSecondScanJudgesCuesAgainWithinReach) {
  const std::string gap(32, ' ');
  struct Case {
    std::string text;
    std::size_t start, end;  // the edit, replaced by a placeholder as long
  };
  const Case cases[] = {
      {"  passport" + gap + "AB1234567", 2, 10},
      {"AB1234567" + gap + "passport  ", 41, 49},
      {"x SSN" + gap + "   593-29-8440", 2, 5},
  };
  for (const Case& c : cases) {
    std::string masked = c.text;
    const std::string placeholder = std::string("[KISI_1]").substr(0, c.end - c.start - 1) + "]";
    masked.replace(c.start, c.end - c.start, placeholder);
    const std::vector<TextEdit> edits = {{c.start, c.end, c.start, c.end}};
    const CandidateList first = detect_candidates(c.text);
    ASSERT_FALSE(detect_candidates(c.text, Certainty::strong).empty()) << c.text;
    const auto whole = findings(rescan_masked_text(masked, edits, first, SecondScan::whole));
    EXPECT_TRUE(whole.empty()) << masked;
    EXPECT_EQ(findings(rescan_masked_text(masked, edits, first, SecondScan::windowed)), whole) << masked;
  }
}

// The court, address and company rules of the second scan start from the
// places of their gates in the first pass. Each case is a gate that only
// the masked text has or that the first pass could have left out: one
// whose word boundary appears only against a placeholder's "[", one inside
// a longer match, one whose match an edit cuts short, one an edit removes.
TEST(MaskCorpus, WordRulesFromTheFirstPassGatesFindWhatTheWholeScanFinds) {
  struct Case {
    std::string text;
    std::string replaced;  // its first occurrence becomes a placeholder
    std::string evidence;  // what the whole scan finds in the masked text
    bool found;
  };
  const Case cases[] = {
      {"Adres: Atatürk CaddesiAhmet bey geldi.", "Ahmet", "address-street-type", true},
      {"Adres: Atatürk Caddesi Ahmet bey geldi.", "Ahmet", "address-street-type", true},
      {"dava İstanbul Mahkeme Mahkemesi önünde", "İstanbul", "court-suffix", true},
      {"firma Yılmaz İnşaat Ltd. Şti.x ile", ".x", "org-legal-form", true},
      {"Adres: Atatürk Caddesi no 5", "Caddesi", "address-street-type", false},
      {"firma Yılmaz İnşaat Ltd. Şti. ile", " Ltd", "org-legal-form", false},
  };
  for (const Case& c : cases) {
    const std::size_t at = c.text.find(c.replaced);
    ASSERT_NE(at, std::string::npos) << c.text;
    const std::string placeholder = "[KISI_1]";
    std::string masked = c.text;
    masked.replace(at, c.replaced.size(), placeholder);
    const std::vector<TextEdit> edits = {{at, at + c.replaced.size(), at, at + placeholder.size()}};
    WordGates gates;
    const CandidateList first = detect_candidates_in_valid_utf8(c.text, Certainty::weak, gates);
    const auto whole = findings(rescan_masked_text(masked, edits, first, SecondScan::whole));
    const bool found =
        std::any_of(whole.begin(), whole.end(), [&](const Finding& f) { return std::get<3>(f) == c.evidence; });
    EXPECT_EQ(found, c.found) << masked;
    EXPECT_EQ(findings(rescan_masked_text(masked, edits, first, SecondScan::windowed, &gates)), whole) << masked;
  }
}

TEST(MaskCorpus, RankingAgreesWithTheReference) {
  std::mt19937 rng(5);
  // Dense, short-ranged spans so that ties, nesting and touching are common;
  // then sparse ones, most alone and the rest in short chains of overlaps,
  // as in text. Some rounds take a selection in no particular order.
  for (const std::size_t least_reach : {8, 600}) {
    for (int round = 0; round < 300; ++round) {
      const std::size_t n = 1 + rng() % 60;
      const std::size_t reach = least_reach + rng() % 200;
      const std::size_t base = round % 10 == 0 ? std::size_t{1} << 40 : 0;  // offsets far into a text
      CandidateList all;
      for (std::size_t i = 0; i < n; ++i) {
        DetectionCandidate c;
        c.start = base + rng() % reach;
        c.end = c.start + 1 + rng() % 12;
        c.certainty = static_cast<Certainty>(rng() % 5);
        c.kind = static_cast<PiiKind>(rng() % kPiiKindCount);
        c.cued = rng() % 2;
        all.push_back(c);
      }
      Selection order;
      for (std::uint32_t i = 0; i < n; ++i)
        if (rng() % 4) order.push_back(i);
      if (round % 2) std::shuffle(order.begin(), order.end(), rng);
      EXPECT_EQ(resolve_overlaps(all, order), reference_resolve(all, order))
          << "round " << round << ", spans within " << least_reach << "+ bytes";
      // The whole list on either side of weak, from one walk: as each side
      // ranked alone.
      Selection above, weak;
      for (std::uint32_t i = 0; i < n; ++i) (all[i].certainty == Certainty::weak ? weak : above).push_back(i);
      const auto apart = std::make_pair(reference_resolve(all, above), reference_resolve(all, weak));
      EXPECT_EQ(resolve_overlaps_apart(all), apart)
          << "round " << round << ", spans within " << least_reach << "+ bytes";
    }
  }
}

}  // namespace
}  // namespace wendral::masking
