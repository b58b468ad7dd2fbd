// Turkish rules over words: case numbers, courts, addresses, dates of birth, companies, names.
#include "masking/words.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <unordered_set>

#include "masking/detect.hpp"
#include "masking/regex.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

// Each entry goes through join_words into both the address pattern and its gate, and the longest
// one sets address_gate_reach, so a new word here reaches all three. The array size must match the
// list: a missing entry would be an empty view, and so an empty alternative in the pattern. The
// blank in "küme evleri" is matched as a literal blank.
const std::array<std::string_view, 20> STREET_TYPES{
    "caddesi", "caddesinde", "cadde",     "cad",       "sokağı",  "sokakta", "sokak",
    "sok",     "sk",         "bulvarı",   "bulvar",    "bulv",    "mahallesi", "mahalle",
    "mah",     "meydanı",    "sitesi",    "apartmanı", "yolu",    "küme evleri"};

// Capitalisation here does not matter, since turkish_word_pattern matches each letter in either
// case. The dot in "Av." or "Dr." is part of the cue. After a cue the role pattern wants an
// optional colon and then a blank, so an inflected form such as "Davacının" does not count as
// "Davacı".
const std::array<std::string_view, 29> ROLE_CUES{
    "Av.",   "Avukat", "Sayın",  "Dr.",   "Prof.",    "Doç.",     "Hâkim",   "Hakim",    "Savcı",    "Bay",
    "Bayan", "Müvekkilim", "Müvekkil", "Davacı", "Davalı", "Sanık", "Müşteki", "Mağdur", "Tanık", "Borçlu",
    "Alacaklı", "Vekili", "Vekil", "Arabulucu", "Bilirkişi", "Mirasçı", "Varis", "İşveren", "İşçi"};

// Lower-case prefixes, compared by starts_with with lowered tokens. Some stop before a consonant
// that changes: "bakanlı" covers both "bakanlık" and "bakanlığı". Keep the size equal to the
// number of entries, because a leftover empty view is a prefix of any word and would turn each run
// into an institution.
const std::array<std::string_view, 27> ORG_WORDS{
    "üniversite", "fakülte",  "komutanlı", "kuvvetleri", "ofisi",   "odası",      "hizmetleri",
    "bakanlı",    "enstitü",  "akademi",   "hastane",    "okulu",   "lisesi",     "derneği",
    "vakfı",      "birliği",  "kurumu",    "kurulu",     "ajansı",  "bankası",    "sigorta",
    "mahsulleri", "ürünleri", "bilişim",   "sağlık",     "müdürlü", "başkanlı"};

// Entries must be spelled exactly as turkish_lowercase yields them, because lookups compare whole
// lowered words. "İbrahim" becomes "ibrahim" and is found, while "IBRAHIM" becomes "ıbrahım" and
// is not.
const std::array<std::string_view, 192> FIRST_NAMES{
    "abdullah", "ada", "ahmet", "ali", "alp", "aras", "arda", "aslı", "asya", "atlas",
    "ayaz", "aynur", "aysel", "ayşe", "aziz", "azra", "bade", "banu", "baran", "barış",
    "batuhan", "bekir", "beren", "berk", "berna", "bora", "burak", "burcu", "büşra", "can",
    "canan", "cansu", "cem", "cemal", "cengiz", "ceren", "damla", "defne", "demir", "deniz",
    "derya", "dilara", "dilek", "doruk", "duygu", "ebru", "ece", "eda", "efe", "ege",
    "ekim", "ekin", "ela", "elif", "emine", "emre", "enes", "engin", "ercan", "erdem",
    "eren", "erhan", "esra", "eylül", "eymen", "fatma", "ferhat", "filiz", "funda", "furkan",
    "gamze", "gizem", "gonca", "gökhan", "gökçe", "gül", "gülay", "hakan", "halil", "hande",
    "hanife", "hasan", "hatice", "havva", "hülya", "hüseyin", "ibrahim", "idil", "ipek", "irem",
    "ismail", "işıl", "kaan", "kadir", "kayra", "kemal", "kerem", "koray", "kuzey", "kübra",
    "lale", "levent", "leyla", "mehmet", "melek", "melis", "mert", "merve", "meryem", "metin",
    "mina", "miraç", "murat", "mustafa", "naz", "nazlı", "necati", "nehir", "neslihan", "nihat",
    "nilüfer", "nisan", "nur", "nurcan", "nuri", "okan", "onur", "orhan", "osman", "oya",
    "ozan", "poyraz", "pınar", "rabia", "ramazan", "recep", "reyhan", "rıza", "sabri", "salih",
    "seda", "sedat", "selim", "selin", "sema", "semih", "serkan", "serpil", "sevgi", "sevil",
    "sibel", "simge", "sinan", "su", "sultan", "süleyman", "sıla", "taha", "tarık", "tolga",
    "toprak", "tuana", "tuncay", "tunç", "tuğba", "tülay", "ufuk", "umut", "vedat", "vildan",
    "volkan", "yaren", "yasemin", "yağmur", "yaşar", "yeliz", "yiğit", "yusuf", "zara", "zehra",
    "zeki", "zerrin", "zeynep", "çağrı", "çiğdem", "ömer", "özge", "özlem", "ülkü", "şaban",
    "şerife", "şule",
};

const std::vector<std::string_view>& ordered_role_cues() {
  static const std::vector<std::string_view> ordered = [] {
    std::vector<std::string_view> v(ROLE_CUES.begin(), ROLE_CUES.end());
    // Order matters when alternatives are tried from left to right: "Müvekkilim" (10 characters)
    // comes before its own prefix "Müvekkil" (8), and "Bayan" before "Bay".
    std::stable_sort(v.begin(), v.end(),
                     [](std::string_view a, std::string_view b) { return char_count(a) > char_count(b); });
    return v;
  }();
  return ordered;
}

namespace {

// First character of the full upper-case mapping of .
char32_t first_upper(char32_t c) {
  // Two UTF-16 units hold any code point, since those above U+FFFF take a surrogate pair.
  UChar src[2];
  int32_t n = 0;
  UBool err = false;  // a scalar value always fits two units
  U16_APPEND(src, n, 2, static_cast<UChar32>(c), err);
  if (err) return c;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(dst, 8, src, n, "", &status);
  // On failure the character itself is returned; for a lower-case letter the caller then sees no
  // case difference and emits it as a literal.
  if (U_FAILURE(status) || len <= 0) return c;
  UChar32 out = 0;
  int32_t i = 0;
  // Reads one whole code point, joining a surrogate pair, and drops the rest of a longer mapping:
  // "ß" maps to "SS" and yields "S".
  U16_NEXT(dst, i, len, out);
  return static_cast<char32_t>(out);
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Returns a bare alternation in the order given. Callers must wrap it in a group, or the "|" would
// split the whole surrounding pattern.
std::string join_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += '|';
    out += turkish_word_pattern(w);
  }
  return out;
}

std::string w(std::string_view word) { return turkish_word_pattern(word); }

// The result views the caller's text and copies nothing. It needs start <= end and start within
// the text; substr throws std::out_of_range for a start beyond it.
std::string_view text_slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

// The keys are views of the literals in FIRST_NAMES, so the set owns no strings. Look up only
// words already passed through turkish_lowercase.
const std::unordered_set<std::string_view>& first_name_set() {
  static const std::unordered_set<std::string_view> set(FIRST_NAMES.begin(), FIRST_NAMES.end());
  return set;
}

// A person candidate over tokens [first, last] of a match.
void push_tokens(std::string_view text, CandidateList& list, const Token& first, const Token& last,
                 Certainty certainty, std::string_view evidence) {
  // The span runs over the original bytes from the first token to the last, so blanks or a line
  // break between them are part of the candidate's text.
  push_candidate(list, PiiKind::person, first.start, last.end, text_slice(text, first.start, last.end), certainty,
                 evidence);
}

}  // namespace

std::string turkish_word_pattern(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    const char32_t c = next_char(word, i);
    const std::string_view ch = word.substr(at, i - at);
    // The two Turkish pairs are set by hand because the ordinary mapping turns "i" into "I", which
    // would make "i" match the capital of "ı".
    const char32_t upper = c == U'\u0131' ? U'I' : c == U'i' ? U'\u0130' : first_upper(c);
    const std::string lower = turkish_lowercase(ch);
    const std::string upper_s = utf8_of(upper);
    // Letters with two case forms become a two-character class and the rest stay literal: "no"
    // gives [Nn][Oo], and "d.t." gives two such classes with literal dots between and after them.
    // The length test keeps out a lowered form of several characters, which a class could not
    // express as one.
    if (char_count(lower) == 1 && lower != upper_s) {
      out += '[';
      out += escape_literal(upper_s);
      out += escape_literal(lower);
      out += ']';
    } else {
      out += escape_literal(ch);
    }
  }
  return out;
}

// The tokens view `text`, so it must outlive them. With base 10, "Ali Can" gives [10, 13) and [14,
// 17).
void whitespace_tokens_into(std::vector<Token>& tokens, std::string_view text, std::size_t base) {
  tokens.clear();
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto b = static_cast<unsigned char>(text[i]);
    // The ASCII White_Space characters: tab to carriage return, and space.
    const bool white = b < 0x80 ? (++i, b == ' ' || (b >= '\t' && b <= '\r')) : is_white_space(next_char(text, i));
    // A blank closes an open token at the blank's own offset. In a series of blanks start is
    // already npos, so no empty tokens arise.
    if (white) {
      if (start != std::string_view::npos) tokens.push_back({base + start, base + at, text_slice(text, start, at)});
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // Closes a token that runs up to the end of the text, where no blank follows.
  if (start != std::string_view::npos) tokens.push_back({base + start, base + text.size(), text.substr(start)});
}

std::vector<Token> whitespace_tokens(std::string_view text, std::size_t base) {
  std::vector<Token> tokens;
  whitespace_tokens_into(tokens, text, base);
  return tokens;
}

// Stop words between kept words stay. If all tokens are stop words the result is empty, so callers
// must test before using front(). The span borrows the caller's tokens.
std::span<const Token> trim_stop_words(std::span<const Token> tokens) {
  std::size_t front = 0;
  while (front < tokens.size() && is_stop_word(tokens[front].text)) ++front;
  std::size_t back = tokens.size();
  while (back > front && is_stop_word(tokens[back - 1].text)) --back;
  return tokens.subspan(front, back - front);
}

bool is_first_name(std::string_view word) { return first_name_set().contains(turkish_lowercase(word)); }

void rule_case_cued(std::string_view text, CandidateList& list) { rule_case_cued_from(text, 0, list); }

void rule_case_cued_from(std::string_view text, std::size_t from, CandidateList& list) {
  // Compiled once, on the first call. Group 1 holds the number without its cue: "Esas No:
  // 2021/123" captures "2021/123". The word for "number", the colon or dot and the blanks are
  // optional.
  static const Regex re("(?:" + w("esas") + "|" + w("karar") + "|" + w("dosya") + ")[ ]*(?:" + w("numarası") + "|" +
                        w("no") + "|" + w("nu") + ")?[ ]*[:.]?[ ]*((?:19|20)[0-9]{2}[ ]?/[ ]?[0-9]{1,6})");
  push_pattern_captures(re, text, PiiKind::case_number, "case-cued", list, from);
}

void rule_case_suffixed(std::string_view text, CandidateList& list) { rule_case_suffixed_from(text, 0, list); }

void rule_case_suffixed_from(std::string_view text, std::size_t from, CandidateList& list) {
  // The leading \b keeps the year from starting inside a longer digit run. "2021/45 K." captures
  // "2021/45"; the one-letter forms must be capitals with a dot, while the full words match in
  // either case.
  static const Regex re("\\b((?:19|20)[0-9]{2}[ ]?/[ ]?[0-9]{1,6})[ ]*(?:[EK]\\.|" + w("esas") + "|" + w("karar") + ")");
  push_pattern_captures(re, text, PiiKind::case_number, "case-suffixed", list, from);
}

void rule_case_bare(std::string_view text, CandidateList& list) {
  // No blanks are allowed around the slash here, unlike in the cued and suffixed rules. With no
  // cue word the shape also fits a year and month such as 2021/05, and the certainty is weak.
  static const Regex re(R"(\b(?:19|20)[0-9]{2}/[0-9]{1,6}\b)");
  re.for_each_match(text, [&](const RegexMatch& m) {
    push_candidate(list, PiiKind::case_number, m.start, m.end, text_slice(text, m.start, m.end), Certainty::weak,
                   "case-bare");
  });
}

namespace {

// Court, address and company names hold one of a few words after a blank or
// line break, with only run bytes before it in the name: those words are the
// gates of the three rules. The names have at most this many words before
// the gate, each followed by its blanks.
constexpr std::size_t kCourtWords = 6;
// Each of these limits serves both as the upper repeat count in its pattern and as the last
// argument of its GatedRegex. Using one constant keeps the two equal.
constexpr std::size_t kAddressWords = 4;
constexpr std::size_t kOrganizationWords = 8;

// Used by the gate only; court_pattern spells the same endings itself, with "\w*" after "mahkeme"
// for its suffixes. A new ending must be added in both places, because the search starts from gate
// places.
std::string court_endings() {
  return w("mahkeme") + "|" + w("müdürlüğü") + "|" + w("başsavcılığı") + "|" + w("başkanlığı");
}

// Covers "A.Ş.", "AŞ", "Ltd. Şti." and the written-out forms. The dot after "ltd" is required, the
// others are optional. Like join_words, it returns an ungrouped alternation that callers must
// wrap.
std::string legal_forms() {
  return w("a") + "\\.?[ ]?" + w("ş") + "\\.?|" + w("ltd") + "\\.[ ]?" + w("şti") + "\\.?|" + w("limited") + "[ ]" +
         w("şirketi") + "|" + w("anonim") + "[ ]" + w("şirketi");
}

// One to six leading words, each an ordinal, "ve" or a capitalised word. "İstanbul 3. Asliye Hukuk
// Mahkemesi" uses four before the ending. LINE_GAP lets a name wrap over one line break, but a
// blank line ends it.
std::string court_pattern() {
  return "(?:(?:[0-9]{1,3}\\.|" + w("ve") + "|\\p{Lu}\\w*)" + std::string(LINE_GAP) + "){1," +
         std::to_string(kCourtWords) + "}(?:" + w("mahkeme") + "\\w*|" + w("müdürlüğü") + "|" + w("başsavcılığı") + "|" +
         w("başkanlığı") + ")";
}
// The class lists the characters LINE_GAP can end with: a blank, a tab or "\n". A "\r" always has
// "\n" after it there, so it needs no place in the class.
std::string court_gate() { return "[ \\t\\n](?:" + court_endings() + ")"; }

// Name words are separated by a single blank, so this part does not cross a line. After the street
// type come an optional door number, any number of flat, floor or block parts, and an optional
// district/province pair. "Gül Sokak No: 12/3 Daire 5 Kadıköy/İstanbul" matches as a whole.
std::string address_pattern() {
  return "(?:(?:[0-9]{1,4}\\.|\\p{Lu}\\w*)[ ]){1," + std::to_string(kAddressWords) + "}(?:" + join_words(STREET_TYPES) +
         ")\\b\\.?(?:[ ,]*(?:" + w("no") + ")[:. ]*[0-9]+(?:[ ]?/[ ]?[0-9]+)?)?(?:[ ,]*(?:" + w("daire") + "|" +
         w("kat") + "|" + w("blok") + "|[DK])[:. ]*[0-9]{1,4}\\p{Lu}?)*(?:[ ,]+\\p{Lu}\\w*[ ]?/[ ]?\\p{Lu}\\w*)?";
}
std::string address_gate() { return "[ ](?:" + join_words(STREET_TYPES) + ")\\b"; }

}  // namespace

const GatedRegex& court_regex() {
  static const GatedRegex re(court_pattern(), court_gate(), kCourtWords);
  return re;
}

const GatedRegex& address_regex() {
  static const GatedRegex re(address_pattern(), address_gate(), kAddressWords);
  return re;
}

// Dots are allowed inside name words, so abbreviations count as words: "Yıldız Gıda San. Tic. Ltd.
// Şti." has four words and then the legal form. "Ltd." could itself pass as a word, and is given
// back so that the legal form can match.
std::string organization_pattern() {
  return "(?:(?:" + w("ve") + "|\\p{Lu}[\\w.]*)" + std::string(LINE_GAP) + "){1," + std::to_string(kOrganizationWords) +
         "}(?:" + legal_forms() + ")";
}

const GatedRegex& organization_regex() {
  // Pattern and gate both take their endings from legal_forms, so a change there keeps them in
  // step.
  static const GatedRegex re(organization_pattern(), "[ \\t\\n](?:" + legal_forms() + ")", kOrganizationWords);
  return re;
}

namespace {
// The returned handler holds `list` by reference and `text` as a view, so it must not outlive
// either. The callers below use it within a single search call.
auto court_hit(std::string_view text, CandidateList& list) {
  return [&list, text](const RegexMatch& m) {
    push_candidate(list, PiiKind::court, m.start, m.end, text_slice(text, m.start, m.end), Certainty::strong,
                   "court-suffix");
  };
}
auto address_hit(std::string_view text, CandidateList& list) {
  return [&list, text](const RegexMatch& m) {
    push_candidate(list, PiiKind::address, m.start, m.end, text_slice(text, m.start, m.end), Certainty::strong,
                   "address-street-type");
  };
}
auto organization_hit(std::string_view text, CandidateList& list) {
  return [&list, text](const RegexMatch& m) {
    push_candidate(list, PiiKind::organization, m.start, m.end, text_slice(text, m.start, m.end), Certainty::strong,
                   "org-legal-form");
  };
}
}  // namespace

void rule_court(std::string_view text, CandidateList& list) { rule_court_noting(text, list, nullptr); }
void rule_court_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates) {
  court_regex().for_each_match(text, court_hit(text, list), gates);
}
// Takes plain byte offsets, where the noting form hands out GatePlace records. The list must be
// complete, since the search works from these places.
void rule_court_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list) {
  court_regex().for_each_match_at(text, gates, court_hit(text, list));
}

void rule_address(std::string_view text, CandidateList& list) { rule_address_noting(text, list, nullptr); }
void rule_address_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates) {
  address_regex().for_each_match(text, address_hit(text, list), gates);
}
void rule_address_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list) {
  address_regex().for_each_match_at(text, gates, address_hit(text, list));
}

std::size_t address_gate_reach() {
  // A character takes at most 4 bytes in either case; the blank before the
  // word and the character read after it.
  static const std::size_t reach = [] {
    std::size_t most = 0;
    for (std::string_view word : STREET_TYPES) most = std::max(most, char_count(word));
    // The longest street type is "küme evleri" with 11 characters, so the reach is 1 + 4 * 11 + 4
    // = 49 bytes. It is computed from the table and follows any change to it.
    return 1 + 4 * most + 4;
  }();
  return reach;
}

void rule_dob_cued(std::string_view text, CandidateList& list) { rule_dob_cued_from(text, 0, list); }

void rule_dob_cued_from(std::string_view text, std::size_t from, CandidateList& list) {
  // Group 1 is the date alone, without its cue. Digits are matched by shape, with a year from 1900
  // to 2099 and ".", "/" or "-" as separators.
  static const Regex re("(?:" + w("doğum tarihi") + "|" + w("d.t.") +
                        ")[ ]*:?[ ]*((?:[0-3]?[0-9])[./-](?:[01]?[0-9])[./-](?:19|20)[0-9]{2})");
  push_pattern_captures(re, text, PiiKind::date_of_birth, "dob-cued", list, from);
}

void rule_dob_suffix(std::string_view text, CandidateList& list) { rule_dob_suffix_from(text, 0, list); }

void rule_dob_suffix_from(std::string_view text, std::size_t from, CandidateList& list) {
  // Nothing is required after "doğum", so suffixed forms count too: "12.03.1975 doğumlu" captures
  // "12.03.1975".
  static const Regex re("((?:[0-3]?[0-9])[./-](?:[01]?[0-9])[./-](?:19|20)[0-9]{2})[ ]*" + w("doğum"));
  push_pattern_captures(re, text, PiiKind::date_of_birth, "dob-suffix", list, from);
}

void rule_organization(std::string_view text, CandidateList& list) { rule_organization_noting(text, list, nullptr); }
void rule_organization_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates) {
  organization_regex().for_each_match(text, organization_hit(text, list), gates);
}
void rule_organization_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list) {
  organization_regex().for_each_match_at(text, gates, organization_hit(text, list));
}

namespace {
// The match includes the character before the cue, which is why for_each_match starts its attempt
// one character earlier. Group 1 holds one to four capitalised words, separated by blanks or tabs
// only, so a name does not continue on the next line.
std::string role_pattern() {
  return "(?:^|[^\\w])(?:" + join_words(ordered_role_cues()) +
         ")(?:[ \\t]*:)?[ \\t]+((?:\\p{Lu}\\w*)(?:[ \\t]+\\p{Lu}\\w*){0,3})";
}
}  // namespace

// All three patterns come from the same cue list. cues_ only tells for_each_match which bytes may
// begin a cue, so building it from a shorter list would make the search skip real matches. The
// flag on anchored_ ties an attempt to the given start.
RoleCuePattern::RoleCuePattern()
    : plain_(role_pattern()), anchored_(role_pattern(), true), cues_("(?:" + join_words(ordered_role_cues()) + ")") {}

const RoleCuePattern& person_role_pattern() {
  static const RoleCuePattern re;
  return re;
}

void rule_person_role(std::string_view text, CandidateList& list) {
  person_role_pattern().for_each_match(text, [&](const RegexMatch& m) {
    if (!m.participated(1)) return;
    const std::size_t s = m.group_start(1);
    // Passing the group's start as base makes the token offsets count from the start of the whole
    // text, as push_tokens expects.
    const auto tokens = whitespace_tokens(text_slice(text, s, m.group_end(1)), s);
    const auto kept = trim_stop_words(tokens);
    // The emptiness test must come first, as front() on an empty span is undefined. A first kept
    // word of one or two characters drops the whole match.
    if (kept.empty() || char_count(kept.front().text) < 3) return;
    // At most three words are kept: with four left after trimming, the index is min(4, 3) - 1 = 2.
    // Trimming comes first, so leading stop words do not use up the three.
    push_tokens(text, list, kept.front(), kept[std::min<std::size_t>(kept.size(), 3) - 1], Certainty::heuristic,
                "person-role-cue");
  });
}

void rule_person_run(std::string_view text, CandidateList& list) {
  // Up to five capitalised words in a row, which may wrap over single line breaks.
  static const Regex re("\\p{Lu}\\w*(?:" + std::string(LINE_GAP) + "\\p{Lu}\\w*){0,4}");
  std::vector<std::string> lower;
  std::vector<Token> tokens;  // both kept across matches, with their storage
  re.for_each_match(text, [&](const RegexMatch& m) {
    whitespace_tokens_into(tokens, text_slice(text, m.start, m.end), m.start);
    // Each token lower-cased once, for the stop words, institutions and names.
    lower.clear();
    // lower[i] always belongs to tokens[i]; the trimming and name lookup below rely on these equal
    // indices.
    for (const Token& t : tokens) lower.push_back(turkish_lowercase(t.text));
    std::size_t front = 0;
    while (front < tokens.size() && is_lowered_stop_word(lower[front])) ++front;
    std::size_t back = tokens.size();
    while (back > front && is_lowered_stop_word(lower[back - 1])) --back;
    const std::size_t n = back - front;
    // A single remaining word is not reported. Past this point front is a valid index and head is
    // at least 2.
    if (n < 2) return;
    const Token& first = tokens[front];
    const std::size_t head = std::min<std::size_t>(n, 3);
    // Looks at the whole run, including words trimmed as stop words. An institution word only
    // rules out the first-name search; the run can still be reported as weak below.
    const bool institution = std::any_of(lower.begin(), lower.end(), [](const std::string& l) {
      return std::any_of(ORG_WORDS.begin(), ORG_WORDS.end(),
                         [&](std::string_view o) { return std::string_view(l).starts_with(o); });
    });
    if (!institution) {
      const auto& names = first_name_set();
      // The last word is never tried, because a first name must have a word after it. With four
      // words kept and the third a known name, h = 2 and the end index is min(5, 4) - 1 = 3, so
      // the candidate is the last two words.
      for (std::size_t h = 0; h + 1 < n; ++h) {
        if (!names.contains(lower[front + h])) continue;
        push_tokens(text, list, tokens[front + h], tokens[front + std::min(h + 3, n) - 1], Certainty::heuristic,
                    "person-gazetteer");
        // Leaves the handler for this match only. A run therefore gives at most one candidate,
        // starting at its first known name.
        return;
      }
    }
    // Fallback for runs with no known first name before the last word, or with an institution
    // word: the first two or three kept words, with the lowest certainty.
    push_tokens(text, list, first, tokens[front + head - 1], Certainty::weak, "person-capitalised-run");
  });
}

}  // namespace wendral::masking
