// Masking pipeline and masking commands: ranking, aliases and merging, the
// user's corrections, refusals, vault and lease bookkeeping, and the JSON
// form of the answer, on Turkish and multi-country text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json_writer.hpp"
#include "masking/commands.hpp"
#include "masking/detect.hpp"
#include "masking/pipeline.hpp"
#include "masking/ranking.hpp"

namespace wendral::masking {
namespace {

// Builds a candidate by hand so the ranking code can be tested without running a detector. The
// text is filler 'x' as long as the span, so end must not be below start, or the unsigned length
// would wrap. The evidence doubles as a tag that tells the candidates of a row apart; the tags are
// string literals, so they outlive the lists they travel in.
DetectionCandidate cand(std::size_t start, std::size_t end, Certainty c, PiiKind k, bool cued = false,
                        std::string_view evidence = "test") {
  DetectionCandidate d;
  d.start = start;
  d.end = end;
  d.text = std::string(end - start, 'x');
  d.certainty = c;
  d.kind = k;
  d.cued = cued;
  d.evidence = evidence;
  return d;
}

// Each row pits candidates against each other so that the rule it names decides, with the rules
// ranked before it tied. The order that results is length, certainty, Turkish kind, cue, start,
// and last the order of detection.
TEST(Ranking, ResolveOverlapsTable) {
  using C = Certainty;
  using K = PiiKind;
  struct Case {
    const char* what;
    CandidateList in;
    std::vector<std::string_view> kept;  // evidence of the kept ones, by start
  };
  // Where it matters, the winner is placed so that a lower rule would pick the other one. In the
  // cue row, 1-6 wins over 0-5 although it starts later; in the row after it, "early" wins
  // although "late" is listed first. In the chain row, "mid" shares byte 3 with "left" and byte 6
  // with "right", so dropping it leaves two spans that do not meet.
  const std::vector<Case> cases = {
      {"longer beats more certain",
       {cand(0, 5, C::validated, K::tckn, false, "short"), cand(0, 8, C::weak, K::person, false, "long")},
       {"long"}},
      {"equal length: more certain",
       {cand(0, 5, C::heuristic, K::person, false, "h"), cand(2, 7, C::strong, K::phone, false, "s")},
       {"s"}},
      {"then a Turkish kind over a generic one",
       {cand(0, 5, C::strong, K::national_id, false, "generic"), cand(0, 5, C::strong, K::vkn, false, "turkish")},
       {"turkish"}},
      {"then the cued one",
       {cand(0, 5, C::strong, K::national_id, false, "plain"), cand(1, 6, C::strong, K::tax_number, true, "cued")},
       {"cued"}},
      {"then the earlier one",
       {cand(3, 8, C::strong, K::email, false, "late"), cand(1, 6, C::strong, K::email, false, "early")},
       {"early"}},
      {"ties keep detection order",
       {cand(1, 6, C::strong, K::email, false, "first"), cand(1, 6, C::strong, K::phone, false, "second")},
       {"first"}},
      {"touching spans both stay, ordered by start",
       {cand(5, 9, C::weak, K::plate, false, "b"), cand(0, 5, C::weak, K::plate, false, "a")},
       {"a", "b"}},
      {"a dropped span frees nothing: the chain keeps the ends",
       {cand(0, 4, C::strong, K::email, false, "left"), cand(3, 7, C::weak, K::email, false, "mid"),
        cand(6, 10, C::strong, K::email, false, "right")},
       {"left", "right"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> got;
    // The loop runs over a temporary list, so what is kept is the evidence view and not a
    // reference to a candidate.
    for (const auto& k : resolve_overlaps(c.in)) got.push_back(k.evidence);
    EXPECT_EQ(got, c.kept) << c.what;
  }
}

// The index must cope with spans given in no order and lying inside one another, with the end of a
// span not belonging to it.
TEST(Ranking, OverlapIndexAnswersForUnsortedNestedSpans) {
  const CandidateList spans = {cand(20, 30, Certainty::weak, PiiKind::person), cand(0, 100, Certainty::weak, PiiKind::person),
                               cand(40, 41, Certainty::weak, PiiKind::person)};
  const OverlapIndex idx(spans);
  // The wide span 0-100 is the one that covers byte 99, though 20-30 and 40-41 both start after it
  // and end long before. An index that looked just at the nearest earlier start would miss it.
  EXPECT_TRUE(idx.overlaps(99, 120));
  // A query that starts at 100 merely touches the end of 0-100, which is no overlap.
  EXPECT_FALSE(idx.overlaps(100, 120));
  // Without the wide span a gap opens between 30 and 40. The query 30-40 fits it exactly and
  // touches both neighbours without overlapping, while 29-31 shares byte 29 and 35-41 shares byte
  // 40.
  const OverlapIndex small(CandidateList{spans[0], spans[2]});
  EXPECT_TRUE(small.overlaps(29, 31));
  EXPECT_FALSE(small.overlaps(30, 40));
  EXPECT_TRUE(small.overlaps(35, 41));
  EXPECT_FALSE(small.overlaps(41, 50));
}

TEST(Ranking, MergeJoinsOnlyWhiteSpaceGapsOfOneValue) {
  // The offsets are bytes: the blank is byte 4 and the no-break space takes bytes 5 and 6, so the
  // second "Kaya" starts at 7. The comma and blank at 11 and 12 put the third at 13 and the fourth
  // at 18.
  const std::string text = "Kaya \u00a0Kaya, Kaya Kaya";
  // Makes an alias hit as the matcher would report it: the text is what stands in the document,
  // while the normalised value is the full name. All four hits share that value, so it is the gap
  // alone that decides what is joined here.
  auto alias = [&](std::size_t s, std::size_t e, Certainty c) {
    auto d = cand(s, e, c, PiiKind::person, false, "person-alias");
    d.text = text.substr(s, e - s);
    d.normalised = "Ayşe Kaya";
    return d;
  };
  // "Kaya", NBSP gap, "Kaya"; then a comma gap; then a blank.
  const std::size_t a = 0, b = 7, c = 13, d = 18;
  auto merged = merge_adjacent_spans(text, {alias(a, a + 4, Certainty::heuristic), alias(b, b + 4, Certainty::strong),
                                            alias(c, c + 4, Certainty::heuristic), alias(d, d + 4, Certainty::heuristic)});
  ASSERT_EQ(merged.size(), 2u);
  // The joined text is cut from the document with the gap in it, so blank and no-break space are
  // kept as they were.
  EXPECT_EQ(merged[0].text, "Kaya \u00a0Kaya");
  // One heuristic and one strong hit are joined, and the more certain of the two sets the result.
  EXPECT_EQ(merged[0].certainty, Certainty::strong);
  EXPECT_EQ(merged[1].text, "Kaya Kaya");
  EXPECT_EQ(*merged[1].normalised, "Ayşe Kaya");
}

// A capitalised word may begin right after a letter of any kind: the scan
// for them passes Turkish lower-case letters by without the pattern, and
// must still find every word that follows one, and none inside them.
TEST(Ranking, AliasesFoundBehindTurkishLowerCaseLetters) {
  // The hits are those beyond the first mention: the span a name was found at is handed in as
  // known and must not come back as its own alias.
  struct Case {
    std::string text;
    std::vector<std::string_view> hits;  // the hits' texts, in order
  };
  const std::vector<Case> cases = {
      {"Öztürk geldi. başÖztürk, ğÖztürk, ıÖztürk, şÖztürk.", {"Öztürk", "Öztürk", "Öztürk", "Öztürk"}},
      {"Öztürk: çÖztürk öÖztürk üÖztürk âÖztürk îÖztürk ûÖztürk", {"Öztürk", "Öztürk", "Öztürk", "Öztürk", "Öztürk", "Öztürk"}},
      // Capital Turkish letters right behind small ones begin the words.
      {"Öztürk Şule İlker Ğül: şŞule ıİlker ğĞül", {"Şule", "İlker", "Ğül"}},
      // No hit inside a word, nor in a lower-case one.
      {"Öztürk: öztürkçe küçüköztürk ÖztürkŞ", {}},
      // A small letter that ends the text.
      {"Öztürk ş", {}},
  };
  for (const auto& c : cases) {
    CandidateList found;
    // Plays the detector: the first place each name stands at is taken as a detected person. Names
    // that a row does not hold are passed over.
    for (const std::string_view name : {"Öztürk", "Şule", "İlker", "Ğül"}) {
      const std::size_t s = c.text.find(name);
      // A name counts as detected if it opens the text or follows a plain blank. One written
      // against another letter is left for the alias matcher, which is what the test is about.
      if (s == std::string::npos || (s > 0 && c.text[s - 1] != ' ')) continue;
      DetectionCandidate d = cand(s, s + name.size(), Certainty::strong, PiiKind::person);
      d.text = std::string(name);
      found.push_back(std::move(d));
    }
    // Puts the known persons in order of start, the order in which resolve_overlaps hands on its
    // result.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<std::string_view> got;
    for (const auto& h : match_person_aliases(c.text, found)) {
      EXPECT_EQ(c.text.substr(h.start, h.end - h.start), h.text) << c.text;
      // The view is taken from the row's text and not from the hit, because the returned list is
      // gone when the loop ends and the comparison comes after it.
      got.push_back(std::string_view(c.text).substr(h.start, h.end - h.start));
    }
    EXPECT_EQ(got, c.hits) << c.text;
  }
}

// A fresh vault store with a short way to mask into it. A test that makes its own starts with all
// counters at the beginning, so identifiers and placeholder numbers can be written out in the
// expectations.
struct Store {
  // The process number is fixed since it becomes part of the vault id, as in "mv_77_1"; the real
  // one would change from run to run.
  VaultStore store{[] {
    VaultTuning t;
    t.pid = 77;
    return t;
  }()};
  // Leaving out the vault opens a new one. That differs from passing an empty id, which names a
  // vault that does not exist and is refused.
  Result<MaskResult, std::string> mask(std::string_view text, std::vector<Promotion> p = {},
                                       std::vector<MentionSpan> m = {}, std::optional<std::string_view> vault = {}) {
    return mask_into_vault(store, vault, text, p, 0, m);
  }
};

// Gives the byte offset of the first occurrence, which is the unit the spans use. A piece that is
// missing yields npos, so the text and the piece must be kept in step.
std::size_t at(std::string_view text, std::string_view piece) { return text.find(piece); }

// Four distinct values in five places: a full name, an identity number, an IBAN, the surname
// alone, and a second name. The lower-case "öztürk" must stay in the text, as it is not written as
// a name.
const std::string kCase =
    "Davacı Şule Öztürk, T.C. kimlik no 10000000146, IBAN TR33 0006 1005 1978 6457 8413 26. "
    "Öztürk ile görüştük; öztürk küçük yazılmış. Sayın Mehmet Yılmaz geldi.";

TEST(Pipeline, MasksTurkishTextAndRestoresIt) {
  Store s;
  auto r = s.mask(kCase);
  ASSERT_TRUE(r) << r.error();
  // The placeholder number runs on across kinds, hence TCKN_2 after KISI_1. The surname alone
  // reuses KISI_1 and takes no number, so the second person gets 4.
  EXPECT_EQ(r->text,
            "Davacı [KISI_1], T.C. kimlik no [TCKN_2], IBAN [IBAN_3]. [KISI_1] ile görüştük; öztürk küçük yazılmış. "
            "Sayın [KISI_4] geldi.");
  EXPECT_EQ(r->vault_id, "mv_77_1");
  // Vaults and leases draw on one counter: the vault took 1, so the lease gets 2.
  EXPECT_EQ(r->lease_id, "ml_2");
  ASSERT_EQ(r->masked.size(), 5u);
  const MaskedSpan& alias = r->masked[3];
  EXPECT_EQ(alias.original, "Öztürk");
  EXPECT_EQ(alias.detector, "person-alias");
  EXPECT_EQ(alias.certainty, Certainty::heuristic);
  // The position refers to the text before masking. The search includes "ile" because a bare
  // "Öztürk" would find the surname within the full name first.
  EXPECT_EQ(alias.start, at(kCase, "Öztürk ile"));
  // The counts come sorted by label, so the first, second and last entries are enough to check all
  // three.
  EXPECT_EQ(std::vector<std::string_view>({"IBAN", "KISI", "TCKN"}),
            (std::vector<std::string_view>{r->receipt.counts.begin()->first, std::next(r->receipt.counts.begin())->first,
                                           std::prev(r->receipt.counts.end())->first}));
  // Counts masked places, not persons: two full names and one alias make 3.
  EXPECT_EQ(r->receipt.counts.at("KISI"), 3u);

  // Back from the cloud: every placeholder restored, the alias as the full name.
  auto u = s.store.restore_placeholders(r->vault_id, r->text).value().value();
  // Restoring counts places as well, so KISI_1 is counted twice.
  EXPECT_EQ(u.restored, 5u);
  EXPECT_EQ(u.text,
            "Davacı Şule Öztürk, T.C. kimlik no 10000000146, IBAN TR33 0006 1005 1978 6457 8413 26. "
            "Şule Öztürk ile görüştük; öztürk küçük yazılmış. Sayın Mehmet Yılmaz geldi.");
}

TEST(Pipeline, MasksMultiCountryText) {
  Store s;
  const std::string text =
      "The claimant's SSN is 123-45-6789 and NHS number 943 476 5919, e-posta ayse@ornek.com.tr, tel 0532 123 45 67.";
  auto r = s.mask(text);
  ASSERT_TRUE(r) << r.error();
  // Both numbers belong to one kind and share the label NATIONALID, yet they are different values
  // and get their own placeholders. The detector name in the checks below is what still tells the
  // countries apart.
  EXPECT_EQ(r->text,
            "The claimant's SSN is [NATIONALID_1] and NHS number [NATIONALID_2], e-posta [EPOSTA_3], tel [TELEFON_4].");
  EXPECT_EQ(r->masked[0].detector, "us-ssn");
  EXPECT_EQ(r->masked[1].detector, "uk-nhs");
  // With no alias in the text, restoring gives back the exact input, unlike the case where a
  // surname returns as the full name.
  EXPECT_EQ(s.store.restore_placeholders(r->vault_id, r->text).value()->text, text);
}

TEST(Pipeline, VaultAndLeaseNumbersOfAFreshStore) {
  Store s;
  auto a = s.mask("Sayın Mehmet Yılmaz geldi.");
  auto b = s.mask("Sayın Mehmet Yılmaz geldi.");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->vault_id, "mv_77_1");
  EXPECT_EQ(a->lease_id, "ml_2");
  // The first call used 1 for its vault and 2 for its lease, so the second vault gets 3 and its
  // lease 4.
  EXPECT_EQ(b->vault_id, "mv_77_3");
  EXPECT_EQ(a->text, "Sayın [KISI_1] geldi.");
  EXPECT_EQ(b->text, "Sayın [KISI_2] geldi.") << "another vault, another placeholder";
  // Into the same vault again: same placeholder, a new lease.
  auto c = s.mask("Sayın Mehmet Yılmaz geldi.", {}, {}, a->vault_id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text, a->text);
  // Masking into an open vault takes a number for the lease alone, so 5 follows directly.
  EXPECT_EQ(c->lease_id, "ml_5");
  // The first and third calls hold leases on this vault; the second call's lease belongs to the
  // other one.
  EXPECT_EQ(s.store.vault_status(a->vault_id).value()->leases, 2u);
}

TEST(Pipeline, EmptyTextAndTheSizeLimit) {
  Store s;
  // Empty text is a success with nothing masked, and it still opens a vault and holds a lease like
  // other text.
  auto e = s.mask("");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "");
  EXPECT_TRUE(e->masked.empty());
  EXPECT_TRUE(e->receipt.counts.empty());
  EXPECT_TRUE(e->clean);
  EXPECT_TRUE(e->lease_id);

  std::string big(kMaxMaskBytes, 'a');
  // Puts a blank after every 63 letters, so the largest accepted text consists of short words
  // without changing its size.
  for (std::size_t i = 63; i < big.size(); i += 64) big[i] = ' ';
  auto ok = s.mask(big);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text.size(), big.size());
  // One byte past the limit is refused. It is too little to show in whole kilobytes, so the
  // message gives 2048 KB for both the size and the limit.
  big.push_back('a');
  const std::size_t vaults = s.store.vault_count();
  EXPECT_EQ(s.mask(big).error(),
            "that text is 2048 KB; masking handles up to 2048 KB at a time — split it and mask each part into the "
            "same session");
  EXPECT_EQ(s.store.vault_count(), vaults) << "refused before a vault is opened";
}

TEST(Pipeline, WeakSpansBecomeNotesUnlessCovered) {
  Store s;
  const std::string text = "IBAN: TR12 3456 7890 1234 5678 9012 34 hesabına.";
  auto r = s.mask(text);
  ASSERT_TRUE(r);
  // The cue word makes it look like an IBAN but the checksum fails, so the finding is weak: it is
  // reported with a reason, and the text goes out unchanged.
  ASSERT_EQ(r->candidates.size(), 1u);
  EXPECT_EQ(r->candidates[0].reason, "looks like a IBAN but nothing confirmed it, so it was left in the text");
  EXPECT_EQ(r->candidates[0].detector, "iban-cued-bad-checksum");
  EXPECT_EQ(r->text, text);
  EXPECT_EQ(r->receipt.candidates, 1u);
  // A weak span under a masked one (the capitalised run "IBAN TR33" against
  // the valid IBAN) gives no note.
  auto v = s.mask("IBAN TR33 0006 1005 1978 6457 8413 26 hesabına.");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->candidates.empty());
  // The number is still 1 although the store was used before, because a note takes no placeholder.
  EXPECT_EQ(v->text, "IBAN [IBAN_1] hesabına.");
}

TEST(Pipeline, MentionsKeepSpansInTheText) {
  Store s;
  const std::string text = "Sayın Mehmet Yılmaz geldi. IBAN: TR12 3456 7890 1234 5678 9012 34.";
  const auto name = at(text, "Mehmet");
  const auto iban = at(text, "TR12");
  // Offsets are bytes: "Mehmet Yılmaz" has 13 letters and blanks, but the dotless ı takes two
  // bytes, so it spans 14. The second mention covers just the first four bytes of the IBAN, and
  // that is enough to drop the note for the whole of it.
  auto r = s.mask(text, {}, {{name, name + 14, "m1"}, {iban, iban + 4, "m2"}});
  ASSERT_TRUE(r) << r.error();
  // The name can stay because its finding is merely heuristic, and the second scan refuses from
  // strong upwards. A mention over a valid IBAN ends differently, as
  // DataThatSurvivesRefusesTheCall shows.
  EXPECT_EQ(r->text, text);
  EXPECT_TRUE(r->masked.empty());
  EXPECT_TRUE(r->candidates.empty()) << "a weak span touched by a mention gives no note";
  ASSERT_EQ(r->excluded_mentions.size(), 2u);
  EXPECT_EQ(r->excluded_mentions[0].text, "Mehmet Yılmaz");
  EXPECT_EQ(r->excluded_mentions[0].id, "m1");
  EXPECT_EQ(r->excluded_mentions[1].text, "TR12");
}

TEST(Pipeline, PromotionsAndTheirInterplay) {
  Store s;
  // A promotion over a mention is masked, and the mention still listed.
  const std::string t1 = "Proje Kartal hakkında konuştuk.";
  const auto k = at(t1, "Kartal");
  // The same six bytes are given as promotion and as mention, so the two wishes contradict each
  // other and the promotion wins.
  auto a = s.mask(t1, {{k, k + 6, PiiKind::organization}}, {{k, k + 6, "x"}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->text, "Proje [KURUM_1] hakkında konuştuk.");
  EXPECT_EQ(a->receipt.promoted, 1u);
  EXPECT_EQ(a->masked[0].detector, "human-promoted");
  EXPECT_EQ(a->masked[0].certainty, Certainty::human);
  ASSERT_EQ(a->excluded_mentions.size(), 1u);

  // Inside a longer detected span the promotion loses: length ranks first.
  const std::string t2 = "e-posta ayse.kaya@ornek.com.tr adresine";
  const auto e = at(t2, "kaya");
  auto b = s.mask(t2, {{e, e + 4, PiiKind::person}});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->masked.size(), 1u);
  EXPECT_EQ(b->masked[0].kind, PiiKind::email);
  // The receipt counts the promotions that were applied, not those asked for; this one lost to the
  // address around it in spite of its human certainty.
  EXPECT_EQ(b->receipt.promoted, 0u);

  // A promoted surname masks its other capitalised occurrences with the
  // same placeholder; the lower-case one stays.
  const std::string t3 = "Karakaya geldi. Sonra Karakaya gitti; karakaya değil.";
  auto c = s.mask(t3, {{0, 8, PiiKind::person}});
  ASSERT_TRUE(c);
  // The number is 3 because the organisation and the e-mail address of the two calls above took 1
  // and 2 from the same store.
  EXPECT_EQ(c->text, "[KISI_3] geldi. Sonra [KISI_3] gitti; karakaya değil.");
  EXPECT_EQ(c->masked[1].detector, "person-alias");
  // The alias does not inherit the human certainty of the name it was derived from: the user
  // marked one place, and the other was inferred.
  EXPECT_EQ(c->masked[1].certainty, Certainty::heuristic);
}

TEST(Pipeline, AliasesSkipShortWordsAndStopWords) {
  Store s;
  // "Oz" is too short and "Mahkemesi" a stop word by its prefix: neither
  // becomes an alias of the promoted name.
  const std::string text = "Oz Mahkemesi kararı. Oz ile Mahkemesi bitti.";
  // Bytes 0-12 are "Oz Mahkemesi". Further on the two words stand apart with "ile" between them,
  // so either would have to be an alias by itself to be masked.
  auto r = s.mask(text, {{0, 12, PiiKind::person}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "[KISI_1] kararı. Oz ile Mahkemesi bitti.");
  EXPECT_EQ(r->masked[0].detector, "human-promoted") << "as long as the court match, and more certain";
}

TEST(Pipeline, AdjacentAliasHitsBecomeOneSpan) {
  Store s;
  const std::string text = "Sayın Ahmet Öztürk Yılmaz geldi. Öztürk Yılmaz bugün yok.";
  auto r = s.mask(text);
  ASSERT_TRUE(r);
  // Both words of the second mention are hits for the same person. Unjoined they would give
  // "[KISI_1] [KISI_1]", and restoring would then write the full name twice.
  EXPECT_EQ(r->text, "Sayın [KISI_1] geldi. [KISI_1] bugün yok.");
  ASSERT_EQ(r->masked.size(), 2u);
  EXPECT_EQ(r->masked[1].original, "Öztürk Yılmaz");
  EXPECT_EQ(s.store.vault_status(r->vault_id).value()->entries, 1u);
}

TEST(Pipeline, SelectionsThatDoNotFitAreRefusedWithoutATrace) {
  const std::string text = "Şule geldi.";  // "Ş" is two bytes
  // Each row breaks one rule. The empty and reversed ones lie on letter borders, so they fail for
  // their order alone; offset 1 falls between the two bytes of "Ş".
  struct Case {
    const char* what;
    std::uint64_t start, end;
  };
  const Case cases[] = {{"empty", 3, 3},
                        {"past the end", 0, text.size() + 1},
                        {"inside a letter", 1, 4},
                        {"end inside a letter", 0, 1},
                        {"reversed", 4, 2}};
  for (const auto& c : cases) {
    // Promotions and mentions must obey the same limits and give the same message.
    for (bool as_promotion : {false, true}) {
      Store s;
      // The vault is opened beforehand so that it can be inspected after the refusal: a refused
      // call returns no id to ask about.
      const std::string vault = s.store.open_vault().value();
      auto r = as_promotion ? s.mask(text, {{c.start, c.end, PiiKind::person}}, {}, vault)
                            : s.mask(text, {}, {{c.start, c.end, "m"}}, vault);
      EXPECT_EQ(r.error(), "that selection does not match the text being masked, so nothing was changed") << c.what;
      const auto st = s.store.vault_status(vault).value().value();
      EXPECT_EQ(st.leases, 0u) << c.what;
      EXPECT_EQ(st.entries, 0u) << c.what;
    }
  }
}

TEST(Pipeline, AnEndedSessionIsRefused) {
  Store s;
  // An empty id is not taken as "no vault given"; opening a new one here would hand out
  // placeholders unknown to the caller's session.
  EXPECT_EQ(s.mask("metin", {}, {}, std::string_view("")).error(),
            "the masking session for this document has ended, so names cannot be restored");
  EXPECT_EQ(s.mask("metin", {}, {}, std::string_view("mv_77_404")).error(),
            "the masking session for this document has ended, so names cannot be restored");
}

TEST(Pipeline, DataThatSurvivesRefusesTheCall) {
  Store s;
  // Mentions keep a valid IBAN and an e-mail address in the text: the
  // second scan still finds them.
  const std::string text = "Sayın Mehmet Yılmaz: TR33 0006 1005 1978 6457 8413 26, ayse@ornek.com.tr";
  const auto iban = at(text, "TR33");
  const auto mail = at(text, "ayse@");
  const std::string vault = s.store.open_vault().value();
  // The IBAN is 32 bytes with its blanks and the address 17. The third mention lies inside the
  // first, which is allowed: overlapping mentions are no reason for a refusal of the selection.
  auto r = s.mask(text, {}, {{iban, iban + 32, "a"}, {mail, mail + 17, "b"}, {iban + 5, iban + 9, "c"}}, vault);
  // Each label is named once, and not in the order of the text, where the IBAN comes before the
  // address.
  EXPECT_EQ(r.error(),
            "masking did not fully succeed — EPOSTA, IBAN was still detectable in the masked text, so nothing was "
            "sent. Please report this document's shape to Wendral.");
  const auto st = s.store.vault_status(vault).value().value();
  EXPECT_EQ(st.leases, 0u) << "the lease is given back";
  // Placeholders are given out before the second scan runs, so the entry for "Mehmet Yılmaz"
  // outlives the refusal while the lease does not.
  EXPECT_EQ(st.entries, 1u) << "the name's placeholder stays";
  const std::vector<std::string_view> labels = {"IBAN", "KISI"};
  EXPECT_EQ(residual_refusal(labels),
            "masking did not fully succeed — IBAN, KISI was still detectable in the masked text, so nothing was sent. "
            "Please report this document's shape to Wendral.");
}

// What the first pass cannot mask and the second scan must still catch: a
// number written against a word has no boundary until masking replaces the
// word with a bracketed placeholder, and the part of a shorter span that a
// longer overlapping one leaves uncovered stays in the text.
TEST(Pipeline, TheSecondScanCatchesWhatMaskingUncovers) {
  // Starts with a letter and ends with a city name. Put right behind a number it takes away the
  // number's boundary; put before a court name it reaches into the court's own city.
  const std::string street = "Atatürk Caddesi No: 12 Daire 3 Kadıköy/İstanbul";
  struct Case {
    std::string text;
    PiiKind kind;         // the kind that surfaces
    const char* refused;  // the labels of the refusal; null: masked cleanly
  };
  // In the plate row the address ends in "tr" and the plate begins at once with "34". Once the
  // address is a placeholder, "34 ABC 776" follows a closing bracket and can be found.
  const Case cases[] = {
      {"Kart 4532 0151 1283 0366" + street, PiiKind::credit_card, "KART"},
      {"TCKN 10000000146" + street, PiiKind::tckn, "TCKN"},
      {"IBAN TR33 0006 1005 1978 6457 8413 26" + street, PiiKind::iban, "IBAN"},
      {"SSN 593-29-8440" + street, PiiKind::national_id, "NATIONALID"},
      {"e-posta ayse.kaya55@ornek.com.tr34 ABC 776 plakalı araç", PiiKind::plate, "PLAKA"},
      {street + " İstanbul 5. Asliye Hukuk Mahkemesi", PiiKind::court, "MAHKEME"},
      // Apart, the first pass sees both and nothing survives.
      {"Kart 4532 0151 1283 0366 " + street, PiiKind::credit_card, nullptr},
      {street + ", İstanbul 5. Asliye Hukuk Mahkemesi", PiiKind::court, nullptr},
  };
  for (const auto& c : cases) {
    std::size_t seen = 0;
    // Counts what the first pass sees of this kind at the certainty the second scan refuses on. It
    // shows whether a value was missed at first or found and then outranked.
    for (const auto& d : detect_candidates(c.text))
      seen += d.kind == c.kind && d.certainty >= Certainty::strong ? 1 : 0;
    Store s;
    const auto r = s.mask(c.text);
    if (!c.refused) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_GT(seen, 0u) << c.text;
      EXPECT_TRUE(std::any_of(r->masked.begin(), r->masked.end(), [&](const MaskedSpan& m) {
        return m.kind == c.kind;
      })) << c.text;
      continue;
    }
    // The court span is found but loses its overlap; the numbers are not
    // found at all before masking.
    EXPECT_EQ(seen, c.kind == PiiKind::court ? 1u : 0u) << c.text;
    ASSERT_FALSE(r) << c.text;
    // The whole message is compared, so a second label turning up in the refusal would fail the
    // row too.
    EXPECT_EQ(r.error(), residual_refusal(std::vector<std::string_view>{c.refused})) << c.text;
    // The refusal is the second scan's: the whole scan gives the same, and
    // without the scan the text would have gone out.
    VaultStore whole, off;
    EXPECT_EQ(mask_into_vault(whole, std::nullopt, c.text, {}, 0, {}, MaskTuning{SecondScan::whole}).error(),
              r.error());
    EXPECT_TRUE(mask_into_vault(off, std::nullopt, c.text, {}, 0, {}, MaskTuning{SecondScan::off})) << c.text;
  }
}

// Six threads mask the same text into one vault. A value must get one placeholder no matter which
// thread brings it first.
TEST(Pipeline, ConcurrentCallsIntoOneVaultAgree) {
  Store s;
  const std::string vault = s.store.open_vault().value();
  // Sized before the threads start: each writes its own element and the vector never grows, so no
  // lock is needed. The results are read after all have been joined.
  std::vector<std::string> texts(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] { texts[i] = s.mask(kCase, {}, {}, vault).value().text; });
  for (auto& t : threads) t.join();
  // Compared with one another and not with a fixed text, since the interleaving may decide which
  // value gets which number.
  for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
  // Two persons, one identity number and one IBAN; the surname alone shares the entry of its full
  // name.
  EXPECT_EQ(s.store.vault_status(vault).value()->entries, 4u);
  EXPECT_EQ(s.store.vault_status(vault).value()->leases, 6u);
}

// Asking the detector for a minimum certainty must give the same as a full run filtered
// afterwards: same spans, evidence, certainty and order. The second scan relies on strong findings
// not being lost that way.
TEST(Pipeline, TheSecondScanKeepsExactlyTheStrongFindings) {
  const std::vector<std::string> texts = {
      kCase,
      "The claimant's SSN is 123-45-6789 and NHS number 943 476 5919, e-posta ayse@ornek.com.tr, tel 0532 123 45 67.",
      "IBAN: TR12 3456 7890 1234 5678 9012 34; VKN 1234567890; T.C. 12345678901; Av. Ali Veli, 34 ABC 123 plakalı.",
      "Esas No: 2023/123 Karar No: 2024/45, İstanbul 5. Asliye Hukuk Mahkemesi; Doğum tarihi: 01.02.1990; "
      "Yılmaz İnşaat Ltd. Şti.; Atatürk Caddesi No: 12; kart 4532 0151 1283 0366; Steuer-ID 65929970489.",
  };
  for (const auto& text : texts) {
    std::vector<std::tuple<std::size_t, std::size_t, std::string_view, Certainty>> full, strong;
    for (const auto& c : detect_candidates(text))
      if (c.certainty >= Certainty::strong) full.emplace_back(c.start, c.end, c.evidence, c.certainty);
    for (const auto& c : detect_candidates(text, Certainty::strong)) strong.emplace_back(c.start, c.end, c.evidence, c.certainty);
    // Guards against an empty comparison: two empty lists would agree and prove nothing.
    EXPECT_FALSE(full.empty()) << text;
    EXPECT_EQ(strong, full) << text;
  }
}

TEST(Commands, MaskResultJsonKeysInOrder) {
  VaultStore store(VaultTuning{.pid = 9});
  const std::string text = "Sayın Mehmet Yılmaz, IBAN: TR12 3456 7890 1234 5678 9012 34";
  // The mention covers "Sayın", six bytes with the ı, and not the name. The word still serves as
  // the cue for "Mehmet Yılmaz", so the name is masked while the mention is listed.
  auto r = mask_text(store, text, std::nullopt, {}, 3, {{0, 6, "m"}});
  ASSERT_TRUE(r) << r.error();
  // Compared as one string, so key names and their order are fixed along with the values.
  // Positions are bytes of the input: the name runs from 7 to 21 and the IBAN from 29 to 61,
  // whatever the length of the placeholder.
  EXPECT_EQ(json::dump(r.value()),
            R"({"text":"Sayın [KISI_1], IBAN: TR12 3456 7890 1234 5678 9012 34","vaultId":"mv_9_1","masked":[)"
            R"({"kind":"person","start":7,"end":21,"original":"Mehmet Yılmaz","placeholder":"[KISI_1]",)"
            R"("certainty":"heuristic","detector":"person-role-cue"}],"candidates":[{"kind":"iban","start":29,"end":61,)"
            R"("text":"TR12 3456 7890 1234 5678 9012 34","certainty":"weak","detector":"iban-cued-bad-checksum",)"
            R"("reason":"looks like a IBAN but nothing confirmed it, so it was left in the text"}],"residual":[],)"
            R"("clean":true,"receipt":{"detector":"tr-det-1","locale":"tr","counts":{"KISI":1},"candidates":1,)"
            R"("promoted":0,"unmaskedAttachments":3},"excludedMentions":[{"start":0,"end":6,"text":"Sayın","id":"m"}],)"
            R"("leaseId":"ml_2"})");
}

TEST(Commands, ExtractedDocumentChecksComeFirst) {
  VaultStore store;
  // Blank and too long at once, to show which check comes first: the answer is that there is no
  // text, not that there is too much. The ideographic and no-break spaces at the end count as
  // blank too.
  const std::string blank = std::string(kMaxMaskBytes + 10, ' ') + "\t\n\u3000\u00a0";
  EXPECT_EQ(mask_extracted_document(store, blank, std::nullopt, {}).error(), kDocumentWithoutText);
  EXPECT_EQ(mask_extracted_document(store, "", std::nullopt, {}).error(), kDocumentWithoutText);
  // Exactly at the limit and accepted; the byte added below tips it over.
  std::string exact(kMaxMaskBytes, 'b');
  auto ok = mask_document_text(store, exact, std::nullopt, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->receipt.promoted, 0u);
  EXPECT_EQ(ok->receipt.unmasked_attachments, 0u);
  exact.push_back('b');
  EXPECT_EQ(mask_extracted_document(store, exact, std::nullopt, {}).error(),
            "that document holds about 2048 KB of text, past the 2048 KB that can be masked in one pass — nothing was "
            "sent");
  EXPECT_EQ(store.vault_count(), 1u) << "only the accepted document opened a vault";
}

TEST(Commands, ArgumentRecordsFromTheirTwoForms) {
  // A record may be an object or an array in the order start, end, value. Unknown keys such as
  // "extra" are passed over.
  const Json promote = Json::parse(R"([{"start":1,"end":4,"kind":"person","extra":true},[5,9,"credit_card"]])");
  auto p = read_promotions(&promote);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[1].kind, PiiKind::credit_card);
  EXPECT_EQ((*p)[1].end, 9u);
  // Kinds are read by their lower-case names, as in "credit_card"; the upper-case label used in
  // placeholders is refused, and the whole list with it.
  const Json bad_kind = Json::parse(R"([[1,2,"TCKN"]])");
  EXPECT_FALSE(read_promotions(&bad_kind));
  // In the object form the keys may come in any order; in the array form the position gives the
  // meaning.
  const Json mentions = Json::parse(R"([[2,3,"a"],{"id":"b","end":8,"start":6}])");
  auto m = read_mention_spans(&mentions);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0].id, "a");
  EXPECT_EQ((*m)[1].start, 6u);
  // A JSON null and a missing argument both read as an empty list, not as an error.
  const Json null;
  EXPECT_TRUE(read_mention_spans(&null)->empty());
  EXPECT_TRUE(read_promotions(nullptr)->empty());
}

}  // namespace
}  // namespace wendral::masking
