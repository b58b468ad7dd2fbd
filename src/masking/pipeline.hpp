// The masking pipeline: detection, ranking, the user's corrections,
// replacement by placeholders recorded in a vault, and a second scan that
// refuses the call when personal data survived. Offsets are byte offsets
// into the UTF-8 text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "masking/rescan.hpp"
#include "masking/vault.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {

// A span the user wants masked as `kind`.
struct Promotion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  PiiKind kind = PiiKind::person;
};

// A span the user wants left in the text; `id` is the page's own.
struct MentionSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string id;
};

struct MaskedSpan {
  PiiKind kind = PiiKind::person;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string original;  // as it stood in the input
  std::string placeholder;
  Certainty certainty = Certainty::weak;
  std::string_view detector;
};

struct CandidateNote {
  PiiKind kind = PiiKind::person;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  Certainty certainty = Certainty::weak;
  std::string_view detector;
  std::string_view reason;  // one of the process's fixed sentences
};

struct ExcludedMention {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  std::string id;
};

inline constexpr std::string_view kDetectorSetVersion = "tr-det-1";
inline constexpr std::string_view kMaskLocale = "tr";

struct MaskReceipt {
  std::map<std::string_view, std::uint64_t> counts;  // by placeholder label, in byte order
  std::uint64_t candidates = 0;
  std::uint64_t promoted = 0;
  std::uint64_t unmasked_attachments = 0;
};

struct MaskResult {
  std::string text;
  std::string vault_id;
  std::vector<MaskedSpan> masked;
  std::vector<CandidateNote> candidates;
  std::vector<CandidateNote> residual;
  bool clean = true;
  MaskReceipt receipt;
  std::vector<ExcludedMention> excluded_mentions;
  std::optional<std::string> lease_id;
};

// Masks `text` into the vault (a new one when no id is given). Answers the
// result with a lease on the vault, or the sentence that tells the user why
// nothing was masked; a refusal after the lease was granted gives it back.
Result<MaskResult, std::string> mask_into_vault(VaultStore& store, std::optional<std::string_view> vault_id,
                                                std::string_view text, std::span<const Promotion> promotions,
                                                std::uint64_t unmasked_attachments,
                                                std::span<const MentionSpan> mentions);

// What tests and benchmarks may change about one call.
struct MaskTuning {
  SecondScan second_scan = SecondScan::windowed;
};
Result<MaskResult, std::string> mask_into_vault(VaultStore& store, std::optional<std::string_view> vault_id,
                                                std::string_view text, std::span<const Promotion> promotions,
                                                std::uint64_t unmasked_attachments,
                                                std::span<const MentionSpan> mentions, const MaskTuning& tuning);

// The refusal when the second scan still finds data; `labels` sorted and
// without repeats.
std::string residual_refusal(std::span<const std::string_view> labels);

inline constexpr std::string_view kPlaceholdersExhausted =
    "masking has no placeholders left in this session of the app — restart it to mask more, so nothing was sent";

}  // namespace wendral::masking
