// mask_into_vault: from a text to its masked form, step by step.
#include "masking/pipeline.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "masking/detect.hpp"
#include "masking/ranking.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

std::string residual_refusal(std::span<const std::string_view> labels) {
  std::string list;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) list += ", ";
    list += labels[i];
  }
  // The sentence once carried two tab characters after "text,": a stray of
  // formatting, not meant for the user.
  return fmt::format(
      "masking did not fully succeed — {} was still detectable in the masked text, so nothing was sent. "
      "Please report this document's shape to Wendral.",
      list);
}

namespace {

bool fits_text(std::string_view text, std::uint64_t start, std::uint64_t end) {
  return start < end && end <= text.size() && is_char_boundary(text, static_cast<std::size_t>(start)) &&
         is_char_boundary(text, static_cast<std::size_t>(end));
}

// One round over the spans to mask: rank, add the names' other mentions,
// rank again, join neighbours.
CandidateList masking_round(std::string_view text, CandidateList m) {
  m = resolve_overlaps(std::move(m));
  CandidateList aliases = match_person_aliases(text, m);
  if (!aliases.empty()) {
    m.reserve(m.size() + aliases.size());
    std::move(aliases.begin(), aliases.end(), std::back_inserter(m));
    m = resolve_overlaps(std::move(m));
  }
  return merge_adjacent_spans(text, std::move(m));
}

void drop_overlapping(CandidateList& list, const OverlapIndex& taken) {
  if (taken.empty()) return;
  std::erase_if(list, [&](const DetectionCandidate& c) { return taken.overlaps(c.start, c.end); });
}

CandidateNote note_of(const DetectionCandidate& c, std::string reason) {
  return CandidateNote{c.kind, c.start, c.end, c.text, c.certainty, c.evidence, std::move(reason)};
}

}  // namespace

Result<MaskResult, std::string> mask_into_vault(VaultStore& store, std::optional<std::string_view> vault_id,
                                                std::string_view input, std::span<const Promotion> promotions,
                                                std::uint64_t unmasked_attachments,
                                                std::span<const MentionSpan> mentions) {
  // 1. Size.
  if (auto refusal = text_size_refusal(input.size())) return err(std::move(*refusal));
  // Offsets and patterns need valid UTF-8; commands only pass such text.
  std::string repaired;
  std::string_view text = input;
  if (!valid_utf8(input)) {
    repaired = replace_invalid_utf8(input);
    text = repaired;
  }

  // 2. Vault.
  std::string vid;
  if (vault_id) {
    vid = std::string(*vault_id);
  } else {
    auto opened = store.open_vault();
    if (!opened) return err(std::move(opened).error());
    vid = std::move(opened).value();
  }

  // 3. Lease.
  auto granted = store.grant_vault_lease(vid);
  if (!granted) return err(std::move(granted).error());
  if (!granted->has_value()) return err(std::string(masking_error_text(MaskingError::session_ended)));
  const std::string lease = std::move(**granted);
  auto refuse = [&](std::string sentence) -> Result<MaskResult, std::string> {
    (void)store.release_vault_lease(vid, lease);
    return err(std::move(sentence));
  };
  const auto selection_mismatch = [&] {
    return refuse(std::string(masking_error_text(MaskingError::selection_mismatch)));
  };

  // 4, 5. Detection, split by certainty.
  CandidateList found = detect_candidates(text);
  CandidateList m;
  CandidateList w;
  m.reserve(found.size());
  for (auto& c : found) (c.certainty == Certainty::weak ? w : m).push_back(std::move(c));
  found.clear();

  // 6. First round; 7. weak spans.
  m = masking_round(text, std::move(m));
  w = resolve_overlaps(std::move(w));
  drop_overlapping(w, OverlapIndex(m));

  MaskResult result;
  // 8. Mentions.
  if (!mentions.empty()) {
    for (const auto& mention : mentions)
      if (!fits_text(text, mention.start, mention.end)) return selection_mismatch();
    result.excluded_mentions.reserve(mentions.size());
    for (const auto& mention : mentions) {
      const auto s = static_cast<std::size_t>(mention.start);
      const auto e = static_cast<std::size_t>(mention.end);
      result.excluded_mentions.push_back({s, e, std::string(text.substr(s, e - s)), mention.id});
    }
    const OverlapIndex kept_out(mentions.begin(), mentions.end(),
                                [](const MentionSpan& x) { return static_cast<std::size_t>(x.start); },
                                [](const MentionSpan& x) { return static_cast<std::size_t>(x.end); });
    drop_overlapping(m, kept_out);
    drop_overlapping(w, kept_out);
  }

  // 9. Promotions, then a second round.
  if (!promotions.empty()) {
    for (const auto& p : promotions) {
      if (!fits_text(text, p.start, p.end)) return selection_mismatch();
      DetectionCandidate c;
      c.start = static_cast<std::size_t>(p.start);
      c.end = static_cast<std::size_t>(p.end);
      c.text = std::string(text.substr(c.start, c.end - c.start));
      c.evidence = "human-promoted";
      c.cued = false;
      c.certainty = Certainty::human;
      c.kind = p.kind;
      m.push_back(std::move(c));
    }
    m = masking_round(text, std::move(m));
    drop_overlapping(w, OverlapIndex(m));
  }

  // 10. Replacement, under the store's lock.
  result.text.reserve(text.size());
  result.masked.reserve(m.size());
  bool exhausted = false;
  auto used = store.use_vault(vid, [&](VaultEntry& vault) {
    std::size_t copied = 0;
    std::string key;
    for (const auto& c : m) {
      const std::string_view source = key_source(c);
      key = turkish_lowercase(source);
      const SecretString* placeholder = vault.placeholder_for(c.kind, key, source);
      if (!placeholder) {
        exhausted = true;
        return;
      }
      result.text.append(text.substr(copied, c.start - copied));
      result.text.append(view(*placeholder));
      copied = c.end;
      result.masked.push_back({c.kind, c.start, c.end, c.text, std::string(view(*placeholder)), c.certainty, c.evidence});
    }
    result.text.append(text.substr(copied));
  });
  if (!used) return refuse(std::move(used).error());
  if (!*used) return refuse(std::string(masking_error_text(MaskingError::session_ended)));
  if (exhausted) return refuse(std::string(kPlaceholdersExhausted));

  // 11. Notes for the weak spans left in the text.
  result.candidates.reserve(w.size());
  for (const auto& c : w)
    result.candidates.push_back(note_of(
        c, fmt::format("looks like a {} but nothing confirmed it, so it was left in the text", turkish_kind_name(c.kind))));

  // 12. Second scan of the masked text.
  for (const auto& c : detect_candidates(result.text)) {
    if (c.certainty < Certainty::strong) continue;
    result.residual.push_back(
        note_of(c, fmt::format("a {} survived masking — this text is NOT safe to send", turkish_kind_name(c.kind))));
  }

  // 13. Receipt.
  for (const auto& s : result.masked) {
    ++result.receipt.counts[placeholder_label(s.kind)];
    if (s.certainty == Certainty::human) ++result.receipt.promoted;
  }
  result.receipt.candidates = result.candidates.size();
  result.receipt.unmasked_attachments = unmasked_attachments;

  // 14. Refuse when anything survived.
  if (!result.residual.empty()) {
    std::vector<std::string_view> labels;
    for (const auto& r : result.residual) labels.push_back(placeholder_label(r.kind));
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return refuse(residual_refusal(labels));
  }

  // 15. Answer.
  result.vault_id = std::move(vid);
  result.clean = true;
  result.lease_id = lease;
  return result;
}

}  // namespace wendral::masking
