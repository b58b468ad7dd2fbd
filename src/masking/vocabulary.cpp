// The masking records (kinds, certainty, spans) and the Turkish-aware text helpers.
#include "masking/vocabulary.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/ascii.hpp"
#include "masking/text.hpp"

namespace wendral::masking {
namespace {

// Names the kinds and certainties of masked data, converts them to and from JSON, and normalises
// Turkish text for comparison. The name lookups index constant tables by enum value. Text goes
// through one of two conversions: lowercasing keeps "ı" and "i" apart, while folding merges them.
// The stop-word test relies on the lowercase form and on an index built once, at first use, from
// STOP_WORDS.
struct KindRow {
  std::string_view json, label, turkish;
};
// Rows are found by position, so their order must follow the values of PiiKind. The labels end up
// inside placeholders and must stay plain ASCII letters, or the restore pattern in the vault will
// not match them.
constexpr std::array<KindRow, kPiiKindCount> kKinds{{
    {"tckn", "TCKN", "T.C. kimlik numarası"},
    {"vkn", "VKN", "vergi kimlik numarası"},
    {"iban", "IBAN", "IBAN"},
    {"credit_card", "KART", "kart numarası"},
    {"phone", "TELEFON", "telefon numarası"},
    {"email", "EPOSTA", "e-posta adresi"},
    {"case_number", "ESAS", "esas/karar numarası"},
    {"court", "MAHKEME", "mahkeme adı"},
    {"person", "KISI", "kişi adı"},
    {"organization", "KURUM", "şirket adı"},
    {"address", "ADRES", "adres"},
    {"date_of_birth", "DOGUMTARIHI", "doğum tarihi"},
    {"plate", "PLAKA", "araç plakası"},
    {"national_id", "NATIONALID", "kimlik numarası"},
    {"tax_number", "TAXNO", "vergi numarası"},
}};
// In the order of the Certainty values, which index it.
constexpr std::array<std::string_view, 5> kCertainties{"weak", "heuristic", "strong", "validated", "human"};

// The remainder keeps a value outside the enum within the table; it then wraps round to some other
// kind's row.
const KindRow& row(PiiKind k) { return kKinds[static_cast<std::size_t>(k) % kPiiKindCount]; }

}  // namespace

// Entries must be written as turkish_lowercase would produce them, with "ı" and "ş" kept, because
// they are compared with its output. One of five or more characters also stops every word that
// begins with it, so adding a long entry reaches further than adding a short one. Order does not
// matter, and a repeated word such as "icra" changes nothing.
const std::array<std::string_view, 157> STOP_WORDS{
    "ocak",      "şubat",      "mart",        "mayıs",       "haziran",     "temmuz",       "ağustos",
    "kasım",     "aralık",     "pazartesi",   "salı",        "çarşamba",    "perşembe",     "cuma",
    "cumartesi", "pazar",      "mahkeme",     "mahkemesi",   "mahkemesine", "mahkemesinde", "mahkemesinden",
    "esas",      "karar",      "dosya",       "dava",        "davacı",      "davalı",       "sanık",
    "müşteki",   "mağdur",     "tanık",       "vekil",       "vekili",      "avukat",       "hakim",
    "hâkim",     "savcı",      "savcılık",    "başsavcılık", "daire",       "asliye",       "sulh",
    "ağır",      "ceza",       "hukuk",       "ticaret",     "icra",        "iflas",        "aile",
    "tüketici",  "kadastro",   "vergi",       "idare",       "bölge",       "adliye",       "istinaf",
    "temyiz",    "yargıtay",   "danıştay",    "anayasa",     "duruşma",     "celse",        "tebligat",
    "gerekçeli", "ilam",       "müvekkil",    "müvekkilim",  "müdürlüğü",   "müdürlük",     "başkanlığı",
    "genel",     "cumhuriyet", "türkiye",     "kanun",       "madde",       "fıkra",        "bent",
    "sayılı",    "tarihli",    "numaralı",    "konu",        "talep",       "beyan",        "dilekçe",
    "cevap",     "bilirkişi",  "rapor",       "keşif",       "haciz",       "ihtiyati",     "tedbir",
    "tazminat",  "anonim",     "limited",     "şirketi",     "şirket",      "sanayi",       "ticaret",
    "holding",   "grup",       "bu",          "şu",          "o",           "ancak",        "ayrıca",
    "bunun",     "buna",       "sonuç",       "netice",      "yukarıda",    "aşağıda",      "ilgili",
    "söz",       "konusu",     "tarafımızca", "tarafından",  "hakkında",    "nedeniyle",    "sayın",
    "bay",       "bayan",      "adına",       "yerine",      "gereği",      "üzere",        "olarak",
    "için",      "av",         "dr",          "prof",        "doç",         "borçlu",       "alacaklı",
    "arabulucu", "mirasçı",    "müşteki",     "varis",       "işveren",     "işçi",         "adli",
    "icra",      "iflas",      "başkan",      "müdür",       "başsavcı",    "müdürlüğüne",  "başkanlığa",
    "kimlik",    "no",         "nu",          "tckn",        "vkn",         "iban",         "referans",
    "fatura",    "tutarı",     "ekte",
};

std::string_view kind_json_name(PiiKind kind) { return row(kind).json; }
std::string_view placeholder_label(PiiKind kind) { return row(kind).label; }
std::string_view turkish_kind_name(PiiKind kind) { return row(kind).turkish; }

// The match is exact and case-sensitive, and the row's position becomes the enum value.
std::optional<PiiKind> kind_from_json_name(std::string_view name) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].json == name) return static_cast<PiiKind>(i);
  }
  return std::nullopt;
}

std::string_view certainty_json_name(Certainty c) {
  return kCertainties[static_cast<std::size_t>(c) % kCertainties.size()];
}

std::optional<Certainty> certainty_from_json_name(std::string_view name) {
  for (std::size_t i = 0; i < kCertainties.size(); ++i) {
    if (kCertainties[i] == name) return static_cast<Certainty>(i);
  }
  return std::nullopt;
}

// The JSON library finds these overloads by argument type, so assigning a kind or certainty to a
// Json value writes its name.
void to_json(Json& j, PiiKind kind) { j = kind_json_name(kind); }
void to_json(Json& j, Certainty c) { j = certainty_json_name(c); }

void from_json(const Json& j, PiiKind& kind) {
  // Testing for a string first lets a number or null end in the same error as an unknown name. On
  // failure `kind` keeps its old value.
  const auto k = j.is_string() ? kind_from_json_name(j.get_ref<const std::string&>()) : std::nullopt;
  if (!k) throw Json::other_error::create(501, "unknown personal-data kind " + j.dump(), &j);
  kind = *k;
}

void from_json(const Json& j, Certainty& c) {
  const auto v = j.is_string() ? certainty_from_json_name(j.get_ref<const std::string&>()) : std::nullopt;
  if (!v) throw Json::other_error::create(501, "unknown certainty " + j.dump(), &j);
  c = *v;
}

std::string turkish_lowercase(std::string_view text) {
  std::string out;
  turkish_lowercase_into(out, text);
  return out;
}

// `out` is cleared first, so `text` must not be a view into it; a caller can pass the same string
// repeatedly to reuse its memory. The result may differ in length from the input: "ISI" has 3
// bytes and becomes "ısı" with 5, so offsets do not carry over.
void turkish_lowercase_into(std::string& out, std::string_view text) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // ASCII fast path: a run at a time, lowered in place
      // Handled apart from the run below, because its lower case takes two bytes and cannot be
      // written in place.
      if (b == 'I') {
        out += "ı";
        ++i;
        continue;
      }
      // The byte at i is already known to be ASCII and not "I", so the run has at least one byte
      // and the loop advances.
      std::size_t j = i + 1;
      while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80 && text[j] != 'I') ++j;
      const std::size_t at = out.size();
      out.append(text.substr(i, j - i));
      for (std::size_t k = at; k < out.size(); ++k)
        if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] + 32);
      i = j;
      continue;
    }
    const char32_t c = next_char(text, i);
    if (c == U'\u0130') {
      out += 'i';
    } else {
      // Maps one character to one character.
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
  }
}

// Brings "I", "ı", "İ" and "i" all to "i", so spellings that differ only in the dot compare equal.
// Other marks stay: "Ş" becomes "ş", not "s".
char32_t turkish_fold_char(char32_t c) {
  const char32_t lower = c == U'\u0130' ? U'i' : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return lower == U'\u0131' ? U'i' : lower;
}

namespace {
// The fold of every two-byte character (U+0080..U+07FF, where the Turkish
// letters are) as UTF-8, built once from turkish_fold_char.
struct TwoByteFolds {
  // Indexed by the code point itself, which leaves the first 0x80 entries unused. Four bytes fit
  // any UTF-8 character.
  std::array<std::array<char, 4>, 0x800> bytes{};
  // Needed because a fold can change length: "İ" shrinks from two bytes to one, and U+023A grows
  // to three.
  std::array<unsigned char, 0x800> size{};
  TwoByteFolds() {
    std::string one;
    for (char32_t c = 0x80; c < 0x800; ++c) {
      one.clear();
      append_utf8(one, turkish_fold_char(c));
      std::copy(one.begin(), one.end(), bytes[c].begin());
      size[c] = static_cast<unsigned char>(one.size());
    }
  }
};
const TwoByteFolds& two_byte_folds() {
  // Built at the first call; the language makes this initialisation thread-safe.
  static const TwoByteFolds folds;
  return folds;
}
}  // namespace

// Gives the same result as turkish_fold_char on each character, with shortcuts for one-byte and
// two-byte ones. As with lowercasing, `text` must not view into `out`.
void turkish_fold_into(std::string& out, std::string_view text) {
  out.clear();
  out.reserve(text.size());
  const TwoByteFolds& folds = two_byte_folds();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // "I" lowers to "ı", which folds to "i": plain ASCII lower case, a run at a time
      std::size_t j = i + 1;
      while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
      const std::size_t from = out.size();
      out.append(text.data() + i, j - i);
      for (std::size_t k = from; k < out.size(); ++k) out[k] = ascii::lower(out[k]);
      i = j;
      continue;
    }
    // Lead bytes C2 to DF begin two-byte characters. For "İ", bytes C4 B0, the index is (4 << 6) |
    // 0x30 = 0x130, and its table entry is the single byte "i".
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // A well-formed two-byte character: its fold from the table.
      const auto c = static_cast<std::size_t>(((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
      out.append(folds.bytes[c].data(), folds.size[c]);
      i += 2;
      continue;
    }
    // Longer characters are decoded and folded one by one.
    const char32_t lower = turkish_fold_char(next_char(text, i));
    append_utf8(out, lower);
  }
}

std::string turkish_fold(std::string_view text) {
  std::string out;
  turkish_fold_into(out, text);
  return out;
}

namespace {
// Exact entries, and the entries of 5 or more characters that also count as
// prefixes, grouped by first byte.
struct StopIndex {
  // Views into the literals of STOP_WORDS, so no text is copied; repeated entries merge here.
  std::unordered_set<std::string_view> exact;
  std::array<std::vector<std::string_view>, 256> prefixes;
  StopIndex() {
    for (std::string_view e : STOP_WORDS) {
      exact.insert(e);
      // Counts characters, not bytes: "için" has five bytes but four characters, so it matches
      // only as a whole word. The group is chosen by first byte, so letters that share a lead byte
      // share a group.
      if (char_count(e) >= 5) prefixes[static_cast<unsigned char>(e[0])].push_back(e);
    }
  }
};
const StopIndex& stop_index() {
  static const StopIndex index;
  return index;
}
}  // namespace

// Expects text from turkish_lowercase, not from turkish_fold, which would turn "kasım" into
// "kasim" and miss the entry.
bool is_lowered_stop_word(std::string_view f) {
  if (f.empty()) return false;
  const StopIndex& idx = stop_index();
  if (idx.exact.contains(f)) return true;
  // "mahkemesinin" is caught by the prefix "mahkeme", while "icracı" passes because "icra" is too
  // short to be a prefix.
  for (std::string_view e : idx.prefixes[static_cast<unsigned char>(f[0])]) {
    if (f.starts_with(e)) return true;
  }
  return false;
}

// "KASIM" is lowered to "kasım" and found.
bool is_stop_word(std::string_view word) { return is_lowered_stop_word(turkish_lowercase(word)); }

}  // namespace wendral::masking
