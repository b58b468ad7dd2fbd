// The records every masking step speaks of: the kind of a piece of personal
// data, how sure we are about it, one detected span, and the Turkish-aware
// text helpers shared by detectors, vault keys and the alias matcher.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace wendral::masking {

// Numeric values are fixed: ranking puts the Turkish kinds (0..12) before the
// generic ones (13, 14).
enum class PiiKind : std::uint8_t {
  tckn = 0,
  vkn = 1,
  iban = 2,
  credit_card = 3,
  phone = 4,
  email = 5,
  case_number = 6,
  court = 7,
  person = 8,
  organization = 9,
  address = 10,
  date_of_birth = 11,
  plate = 12,
  national_id = 13,
  tax_number = 14,
};
inline constexpr std::size_t kPiiKindCount = 15;

enum class Certainty : std::uint8_t { weak = 0, heuristic = 1, strong = 2, validated = 3, human = 4 };

std::string_view kind_json_name(PiiKind kind);
std::optional<PiiKind> kind_from_json_name(std::string_view name);
std::string_view placeholder_label(PiiKind kind);
std::string_view turkish_kind_name(PiiKind kind);
std::string_view certainty_json_name(Certainty c);
std::optional<Certainty> certainty_from_json_name(std::string_view name);

// JSON form: the snake_case names. Reading anything else throws
// nlohmann::json::other_error.
void to_json(Json& j, PiiKind kind);
void from_json(const Json& j, PiiKind& kind);
void to_json(Json& j, Certainty c);
void from_json(const Json& j, Certainty& c);

struct DetectionCandidate {
  std::string text;                       // bytes [start, end) of the scanned text
  std::optional<std::string> normalised;  // stands for the value in comparisons when set
  std::string_view evidence;              // static evidence id of the rule
  std::size_t start = 0;
  std::size_t end = 0;
  bool cued = false;
  Certainty certainty = Certainty::weak;
  PiiKind kind = PiiKind::tckn;
};
using CandidateList = std::vector<DetectionCandidate>;

// "I" -> "ı", "İ" -> "i", every other character its own simple lower-case
// mapping (no context rules).
std::string turkish_lowercase(std::string_view text);
// turkish_lowercase into `out` (cleared first), reusing its storage.
void turkish_lowercase_into(std::string& out, std::string_view text);
// turkish_lowercase, then every "ı" -> "i".
std::string turkish_fold(std::string_view text);
// turkish_fold into `out` (cleared first), reusing its storage.
void turkish_fold_into(std::string& out, std::string_view text);
// The fold of one character: what turkish_fold does to each.
char32_t turkish_fold_char(char32_t c);

extern const std::array<std::string_view, 157> STOP_WORDS;
bool is_stop_word(std::string_view word);
// is_stop_word for a word already passed through turkish_lowercase.
bool is_lowered_stop_word(std::string_view lowered);

}  // namespace wendral::masking
