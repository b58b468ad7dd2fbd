// mask_into_vault: from a text to its masked form, step by step.
#include "masking/pipeline.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "masking/detect.hpp"
#include "masking/ranking.hpp"
#include "masking/secret.hpp"
#include "masking/text.hpp"
#include "masking/words.hpp"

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

// One round over the spans to mask: rank (unless `ranked`), add the names'
// other mentions, rank again, join neighbours. Candidates stay where they
// are in `all`.
Selection masking_round(std::string_view text, CandidateList& all, Selection m, bool ranked = false) {
  if (!ranked) m = resolve_overlaps(all, std::move(m));
  const Selection aliases = match_person_aliases(text, all, m);
  if (!aliases.empty()) {
    // Ranking is spared when it could change nothing: the aliases overlap
    // none of the ranked spans and come from one scan, so none of each
    // other; with no empty span among them, every one is kept.
    const auto empty = [&](std::uint32_t i) { return all[i].end <= all[i].start; };
    if (std::none_of(m.begin(), m.end(), empty) && std::none_of(aliases.begin(), aliases.end(), empty)) {
      Selection joined(m.size() + aliases.size());
      std::merge(m.begin(), m.end(), aliases.begin(), aliases.end(), joined.begin(),
                 [&](std::uint32_t a, std::uint32_t b) { return all[a].start < all[b].start; });
      m = std::move(joined);
    } else {
      m.insert(m.end(), aliases.begin(), aliases.end());
      m = resolve_overlaps(all, std::move(m));
    }
  }
  return merge_adjacent_spans(text, all, m);
}

void drop_overlapping(const CandidateList& all, Selection& selection, const OverlapIndex& taken) {
  if (taken.empty()) return;
  // Selections come by start and apart, so their ends rise: one walk along
  // the taken spans answers them; a selection that breaks the order is
  // answered by searching.
  std::size_t place = 0;
  std::size_t last_end = 0;
  bool rising = true;
  std::size_t kept = 0;
  for (std::size_t j = 0; j < selection.size(); ++j) {
    fetch_ahead(all, selection, j);
    const DetectionCandidate& c = all[selection[j]];
    rising = rising && c.end >= last_end;
    last_end = c.end;
    if (!(rising ? taken.overlaps_in_order(place, c.start, c.end) : taken.overlaps(c.start, c.end)))
      selection[kept++] = selection[j];
  }
  selection.resize(kept);
}

// The sentence of a note, one per kind, made once and kept for the
// process: notes point at it rather than each holding a copy.
std::string_view reason(PiiKind kind, bool residual) {
  static const auto sentences = [] {
    std::array<std::array<std::string, 2>, kPiiKindCount> s;
    for (std::size_t k = 0; k < kPiiKindCount; ++k) {
      const auto name = turkish_kind_name(static_cast<PiiKind>(k));
      s[k][0] = fmt::format("looks like a {} but nothing confirmed it, so it was left in the text", name);
      s[k][1] = fmt::format("a {} survived masking — this text is NOT safe to send", name);
    }
    return s;
  }();
  return sentences[static_cast<std::size_t>(kind)][residual ? 1 : 0];
}

void fetch_text(std::string_view s) {
  if (!s.empty()) __builtin_prefetch(s.data());
}

CandidateNote note_of(const DetectionCandidate& c, bool residual) {
  return CandidateNote{c.kind, c.start, c.end, c.text, c.certainty, c.evidence, reason(c.kind, residual)};
}
CandidateNote note_of(DetectionCandidate&& c, bool residual) {
  return CandidateNote{c.kind, c.start, c.end, std::move(c.text), c.certainty, c.evidence, reason(c.kind, residual)};
}

}  // namespace

Result<MaskResult, std::string> mask_into_vault(VaultStore& store, std::optional<std::string_view> vault_id,
                                                std::string_view input, std::span<const Promotion> promotions,
                                                std::uint64_t unmasked_attachments,
                                                std::span<const MentionSpan> mentions) {
  return mask_into_vault(store, vault_id, input, promotions, unmasked_attachments, mentions, MaskTuning{});
}

Result<MaskResult, std::string> mask_into_vault(VaultStore& store, std::optional<std::string_view> vault_id,
                                                std::string_view input, std::span<const Promotion> promotions,
                                                std::uint64_t unmasked_attachments,
                                                std::span<const MentionSpan> mentions, const MaskTuning& tuning) {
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

  // 4, 5. Detection, split by certainty (by index: nothing moves).
  WordGates gates;
  CandidateList all = detect_candidates_in_valid_utf8(text, Certainty::weak, gates);
  // Both ranked from one walk over the list (it outgrows the cache): the
  // round below leaves the weak candidates as they are.
  auto [m, w] = resolve_overlaps_apart(all);

  // 6. First round; 7. weak spans.
  m = masking_round(text, all, std::move(m), true);
  drop_overlapping(all, w, OverlapIndex(all, m));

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
    const OverlapIndex kept_out(
        mentions.begin(), mentions.end(), [](const MentionSpan& x) { return static_cast<std::size_t>(x.start); },
        [](const MentionSpan& x) { return static_cast<std::size_t>(x.end); });
    drop_overlapping(all, m, kept_out);
    drop_overlapping(all, w, kept_out);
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
      m.push_back(static_cast<std::uint32_t>(all.size()));
      all.push_back(std::move(c));
    }
    m = masking_round(text, all, std::move(m));
    drop_overlapping(all, w, OverlapIndex(all, m));
  }

  // 10. Replacement, under the store's lock.
  result.text.reserve(text.size());
  result.masked.reserve(m.size());
  // Where each placeholder went, and the count of each kind, taken while
  // the span is at hand rather than in further passes over the list.
  std::vector<TextEdit> edits;
  edits.reserve(m.size());
  std::array<std::uint64_t, kPiiKindCount> by_kind{};
  bool exhausted = false;
  auto used = store.use_vault(vid, [&](VaultEntry& vault) {
    // Masked spans are apart: their keys and originals take about twice
    // the text at most, room that is only reserved, never touched.
    vault.reserve_more(m.size(), 2 * text.size() + 24 * m.size());
    std::size_t copied = 0;
    // Each key's lower case and hash are taken a few spans ahead, so that
    // its slot of the vault's index (which misses the cache: the index of a
    // large vault is several MiB) is on its way when the lookup comes. One
    // buffer for a key's lower case, zeroed when the loop is done; the keys
    // kept for their lookups are in a WipedArray.
    std::string key;
    key.reserve(64);
    struct Wipe {
      std::string& s;
      ~Wipe() { secure_zero(s.data(), s.capacity()); }
    } wipe{key};
    struct KeyAt {
      std::uint64_t hash;
      std::size_t at;
      std::size_t size;
    };
    constexpr std::size_t kAhead = 8;
    WipedArray<char> keys;
    keys.reserve(text.size() + 64);
    // Filled in order: reserved, not zeroed first.
    std::vector<KeyAt> key_at;
    key_at.reserve(m.size());
    std::size_t prepared = 0;
    const auto prepare = [&](std::size_t upto) {
      for (upto = std::min(upto, m.size()); prepared < upto; ++prepared) {
        const DetectionCandidate& c = all[m[prepared]];
        turkish_lowercase_into(key, key_source(c));
        key_at.push_back({VaultEntry::key_hash(c.kind, key), keys.size(), key.size()});
        keys.append(key.data(), key.size());
        vault.fetch_slot(key_at[prepared].hash);
      }
    };
    for (std::size_t j = 0; j < m.size(); ++j) {
      // The spans come by start, the list by rule: each candidate is a
      // miss of its own, so it is fetched (then its key's text) before the
      // key is taken from it.
      if (j + 3 * kAhead < m.size()) fetch_candidate(all[m[j + 3 * kAhead]]);
      if (j + 2 * kAhead < m.size()) fetch_text(key_source(all[m[j + 2 * kAhead]]));
      prepare(j + kAhead + 1);
      if (j + kAhead / 2 < m.size()) vault.fetch_texts(key_at[j + kAhead / 2].hash);
      DetectionCandidate& c = all[m[j]];
      const std::string_view source = key_source(c);
      const KeyAt& k = key_at[j];
      const std::optional<std::string_view> placeholder =
          vault.placeholder_for(c.kind, std::string_view(keys.data() + k.at, k.size), source, k.hash);
      if (!placeholder) {
        exhausted = true;
        return;
      }
      result.text.append(text.substr(copied, c.start - copied));
      edits.push_back({c.start, c.end, result.text.size(), result.text.size() + placeholder->size()});
      result.text.append(*placeholder);
      copied = c.end;
      ++by_kind[static_cast<std::size_t>(c.kind)];
      if (c.certainty == Certainty::human) ++result.receipt.promoted;
      // The masked candidates are not looked at again: their text moves.
      // Built in place: a temporary span would copy both texts twice more.
      MaskedSpan& span = result.masked.emplace_back();
      span.kind = c.kind;
      span.start = c.start;
      span.end = c.end;
      span.original = std::move(c.text);
      span.placeholder.assign(placeholder->data(), placeholder->size());
      span.certainty = c.certainty;
      span.detector = c.evidence;
    }
    result.text.append(text.substr(copied));
  });
  if (!used) return refuse(std::move(used).error());
  if (!*used) return refuse(std::string(masking_error_text(MaskingError::session_ended)));
  if (exhausted) return refuse(std::string(kPlaceholdersExhausted));

  // 11. Notes for the weak spans left in the text.
  result.candidates.reserve(w.size());
  // Their texts move too: the second scan reads the first pass's places,
  // never its texts.
  for (std::size_t j = 0; j < w.size(); ++j) {
    if (j + 2 * kFetchAhead < w.size()) fetch_candidate(all[w[j + 2 * kFetchAhead]]);
    if (j + kFetchAhead < w.size()) fetch_text(all[w[j + kFetchAhead]].text);
    result.candidates.push_back(note_of(std::move(all[w[j]]), false));
  }

  // 12. Second scan of the masked text: only what is strong or more counts,
  // so the rules that never reach it stay out. The masked text is whole
  // characters of valid text and ASCII placeholders.
  for (const auto& c : rescan_masked_text(result.text, edits, all, tuning.second_scan, &gates))
    result.residual.push_back(note_of(c, true));

  // 13. Receipt.
  // Counted by kind first: one map entry a label, not a lookup a span.
  for (std::size_t k = 0; k < kPiiKindCount; ++k)
    if (by_kind[k]) result.receipt.counts[placeholder_label(static_cast<PiiKind>(k))] += by_kind[k];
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
