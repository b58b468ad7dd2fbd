// Kinds, certainties and the Turkish text helpers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "masking/text.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {
namespace {

// Pins down the small vocabulary the detectors share: the kinds and certainties with their JSON
// names, placeholder labels and Turkish names, then the lowercase, fold and stop-word helpers.
// Enum values go out to text and back, so a renamed or reordered entry fails here. Folding is
// checked for each Unicode character against the per-character rule, first alone and then inside a
// longer run.
TEST(Vocabulary, KindNamesRoundTripAndUnknownNamesAreRefused) {
  // A set drops duplicates, so its final size equals the kind count only if no two kinds share a
  // placeholder label.
  std::set<std::string_view> labels;
  for (std::size_t i = 0; i < kPiiKindCount; ++i) {
    const auto kind = static_cast<PiiKind>(i);
    EXPECT_EQ(kind_from_json_name(kind_json_name(kind)), kind);
    Json j = kind;
    EXPECT_EQ(j.get<PiiKind>(), kind);
    labels.insert(placeholder_label(kind));
    EXPECT_FALSE(turkish_kind_name(kind).empty());
  }
  EXPECT_EQ(labels.size(), kPiiKindCount);
  EXPECT_EQ(placeholder_label(PiiKind::credit_card), "KART");
  EXPECT_EQ(placeholder_label(PiiKind::date_of_birth), "DOGUMTARIHI");
  EXPECT_EQ(turkish_kind_name(PiiKind::organization), "şirket adı");
  EXPECT_EQ(kind_json_name(PiiKind::tax_number), "tax_number");
  // Lookup is exact: upper case, a hyphen for the underscore, an empty name and a trailing blank
  // are all refused.
  for (const char* bad : {"TCKN", "credit-card", "", "tckn "}) EXPECT_FALSE(kind_from_json_name(bad)) << bad;
  EXPECT_THROW(Json("person ").get<PiiKind>(), Json::exception);
  EXPECT_THROW(Json(8).get<PiiKind>(), Json::exception);
}

TEST(Vocabulary, CertaintyOrderAndNames) {
  // The four neighbouring comparisons chain into the full order from weak up to human.
  EXPECT_LT(Certainty::weak, Certainty::heuristic);
  EXPECT_LT(Certainty::heuristic, Certainty::strong);
  EXPECT_LT(Certainty::strong, Certainty::validated);
  EXPECT_LT(Certainty::validated, Certainty::human);
  for (auto c : {Certainty::weak, Certainty::heuristic, Certainty::strong, Certainty::validated, Certainty::human}) {
    EXPECT_EQ(certainty_from_json_name(certainty_json_name(c)), c);
  }
  EXPECT_EQ(Json(Certainty::validated).get<std::string>(), "validated");
  EXPECT_THROW(Json("sure").get<Certainty>(), Json::exception);
}

TEST(Vocabulary, TurkishLowercaseAndFold) {
  struct Case {
    const char* in;
    const char* lower;
    const char* fold;
  };
  const Case cases[] = {
      {"IĞDIR", "ığdır", "iğdir"},
      {"İSTANBUL", "istanbul", "istanbul"},
      {"Iıİi", "ııii", "iiii"},
      {"ΣΑΣ", "σασ", "σασ"},  // no final-sigma context rule
      {"T.C. KİMLİK", "t.c. kimlik", "t.c. kimlik"},
      {"T.C. KIMLIK", "t.c. kımlık", "t.c. kimlik"},
      {"ÇĞÖŞÜ 12", "çğöşü 12", "çğöşü 12"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(turkish_lowercase(c.in), c.lower) << c.in;
    EXPECT_EQ(turkish_fold(c.in), c.fold) << c.in;
  }
  // One plain i for a dotted capital, never i + combining dot.
  EXPECT_EQ(turkish_lowercase("İ"), "i");
}

// Two-byte characters fold through a table built at first use; every
// character must fold as the per-character rule says, alone and in a run.
TEST(Vocabulary, FoldOfEveryCharacter) {
  auto utf8 = [](char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
  };
  std::string run;
  std::string run_folded;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form, so they cannot be part of the round.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string in = utf8(c);
    const std::string want = utf8(turkish_fold_char(c));
    ASSERT_EQ(turkish_fold(in), want) << "U+" << std::hex << static_cast<unsigned>(c);
    // The run holds all one- and two-byte characters (up to U+07FF) and the first three-byte ones,
    // so changes between lengths are covered too.
    if (c < 0x1000) {
      run += in;
      run_folded += want;
    }
  }
  EXPECT_EQ(turkish_fold(run), run_folded);
  EXPECT_EQ(turkish_fold_char(U'\u0130'), U'i');
  EXPECT_EQ(turkish_fold_char(U'I'), U'i');
  EXPECT_EQ(turkish_fold_char(U'\u00c7'), U'\u00e7');
  // Ill-formed bytes fold as the replacement character, never as a table entry.
  EXPECT_EQ(turkish_fold(std::string("\xC3") + "A"), "\uFFFDa");
  EXPECT_EQ(turkish_fold(std::string("\xC3")), "\uFFFD");
}

TEST(Vocabulary, StopWords) {
  EXPECT_EQ(STOP_WORDS.size(), 157u);
  struct Case {
    const char* word;
    bool stop;
  };
  // Bu and Dava count as whole words only, since Burak and Davalar pass. IBAN lowercases to "ıban"
  // with a dotless ı, which is not the entry that "iban" hits.
  const Case cases[] = {
      {"Mahkemesinden", true}, {"Mahkemeleri", true}, {"Davalar", false}, {"Bu", true},
      {"Burak", false},        {"IBAN", false},       {"iban", true},     {"Nisan", false},
      {"TÜRKİYE", true},       {"Sayın", true},       {"Cumhuriyetin", true}, {"Dava", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stop_word(c.word), c.stop) << c.word;
}

}  // namespace
}  // namespace wendral::masking
