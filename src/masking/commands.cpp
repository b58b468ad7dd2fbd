// Masking and vault command bodies and the JSON form of their answers.
#include "masking/commands.hpp"

#include <array>

#include <fmt/format.h>

#include "masking/text.hpp"

namespace wendral::masking {

namespace {

// Turns requests on a vault store into a JSON value or one error sentence. The readers take lists
// of Promotion and MentionSpan records out of JSON: read_list walks the sequence and fields_of
// picks the three values of an item. Both masking commands end in mask_into_vault and share
// `answer`, which forwards an error or passes the MaskResult to to_json, while the unmask, status,
// close and release commands call the store directly. The code keeps no state of its own; each
// command works on the VaultStore its caller passes in.
Json span_json(const MaskedSpan& s) {
  Json j = Json::object();
  j["kind"] = kind_json_name(s.kind);
  j["start"] = s.start;
  j["end"] = s.end;
  j["original"] = s.original;
  j["placeholder"] = s.placeholder;
  j["certainty"] = certainty_json_name(s.certainty);
  j["detector"] = s.detector;
  return j;
}

Json note_json(const CandidateNote& n) {
  Json j = Json::object();
  j["kind"] = kind_json_name(n.kind);
  j["start"] = n.start;
  j["end"] = n.end;
  j["text"] = n.text;
  j["certainty"] = certainty_json_name(n.certainty);
  j["detector"] = n.detector;
  j["reason"] = n.reason;
  return j;
}

Json receipt_json(const MaskReceipt& r) {
  // Starts as an object so that a receipt without counts answers {} and not null.
  Json counts = Json::object();
  for (const auto& [label, n] : r.counts) counts[std::string(label)] = n;
  Json j = Json::object();
  // Detector version and locale are constants of the build, not values carried by the receipt.
  j["detector"] = kDetectorSetVersion;
  j["locale"] = kMaskLocale;
  j["counts"] = std::move(counts);
  j["candidates"] = r.candidates;
  j["promoted"] = r.promoted;
  j["unmaskedAttachments"] = r.unmasked_attachments;
  return j;
}

// Accepts whole numbers from zero up. The unsigned test comes first so that values above the
// signed 64-bit range survive; the second test catches numbers stored as signed. A negative
// number, a fraction such as 4.5, or any other JSON type gives nothing.
std::optional<std::uint64_t> offset_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The three fields of a record, from an object by name or an array by place.
Result<std::array<const Json*, 3>, std::string> fields_of(const Json& v, std::string_view record,
                                                          const std::array<std::string_view, 3>& names) {
  // The pointers lead into `v` and own nothing, so they hold only while the caller keeps the item
  // alive and unchanged.
  std::array<const Json*, 3> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Keys beyond the three names are ignored. A field that is present but null passes here and
      // is left to the caller's type check.
      auto it = v.find(std::string(names[i]));
      if (it == v.end()) return err(fmt::format("missing field `{}`", names[i]));
      out[i] = &*it;
    }
    return out;
  }
  // By place the values follow the order of `names`, so [4, 9, x] reads like an object with start
  // 4 and end 9. An array of two or four values falls through to the error.
  if (v.is_array() && v.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) out[i] = &v[i];
    return out;
  }
  return err(fmt::format("invalid value, expected struct {}", record));
}

// Reads a sequence by handing each item to `read_one`, which answers a Result. The first item that
// fails ends the read with its error, and the items already read are dropped, so a caller gets the
// full list or none of it.
template <class T, class F>
Result<std::vector<T>, std::string> read_list(const Json* value, F&& read_one) {
  std::vector<T> out;
  if (!value || value->is_null()) return out;
  if (!value->is_array()) return err(std::string("invalid type, expected a sequence"));
  out.reserve(value->size());
  for (const auto& item : *value) {
    auto one = read_one(item);
    if (!one) return err(std::move(one).error());
    out.push_back(std::move(one).value());
  }
  return out;
}

CommandResult answer(Result<MaskResult, std::string> r) {
  if (!r) return err(std::move(r).error());
  return to_json(r.value());
}

}  // namespace

Json to_json(const MaskResult& r) {
  // Each list starts as an array, so an empty one is written as [] and not null.
  Json masked = Json::array();
  for (const auto& s : r.masked) masked.push_back(span_json(s));
  Json candidates = Json::array();
  for (const auto& n : r.candidates) candidates.push_back(note_json(n));
  Json residual = Json::array();
  for (const auto& n : r.residual) residual.push_back(note_json(n));
  Json excluded = Json::array();
  for (const auto& e : r.excluded_mentions) {
    Json j = Json::object();
    j["start"] = e.start;
    j["end"] = e.end;
    j["text"] = e.text;
    j["id"] = e.id;
    excluded.push_back(std::move(j));
  }
  Json j = Json::object();
  j["text"] = r.text;
  j["vaultId"] = r.vault_id;
  j["masked"] = std::move(masked);
  j["candidates"] = std::move(candidates);
  j["residual"] = std::move(residual);
  j["clean"] = r.clean;
  j["receipt"] = receipt_json(r.receipt);
  j["excludedMentions"] = std::move(excluded);
  // Without a lease the key is left out altogether rather than written as null.
  if (r.lease_id) j["leaseId"] = *r.lease_id;
  return j;
}

Result<std::vector<Promotion>, std::string> read_promotions(const Json* value) {
  return read_list<Promotion>(value, [](const Json& item) -> Result<Promotion, std::string> {
    auto f = fields_of(item, "Promotion", {"start", "end", "kind"});
    if (!f) return err(std::move(f).error());
    const auto start = offset_of(*(*f)[0]);
    const auto end = offset_of(*(*f)[1]);
    if (!start || !end) return err(std::string("invalid type, expected u64"));
    const Json& kind = *(*f)[2];
    // The string test guards get_ref, which throws on another JSON type. A value that is no string
    // and an unknown name both end as an empty optional, so they share one error.
    const auto k = kind.is_string() ? kind_from_json_name(kind.get_ref<const std::string&>()) : std::nullopt;
    if (!k) return err(std::string("invalid value, expected a kind name"));
    return Promotion{*start, *end, *k};
  });
}

Result<std::vector<MentionSpan>, std::string> read_mention_spans(const Json* value) {
  return read_list<MentionSpan>(value, [](const Json& item) -> Result<MentionSpan, std::string> {
    auto f = fields_of(item, "MentionSpan", {"start", "end", "id"});
    if (!f) return err(std::move(f).error());
    const auto start = offset_of(*(*f)[0]);
    const auto end = offset_of(*(*f)[1]);
    if (!start || !end) return err(std::string("invalid type, expected u64"));
    const Json& id = *(*f)[2];
    // Tested before the get below, which would throw on a value that is not a string.
    if (!id.is_string()) return err(std::string("invalid type, expected a string"));
    return MentionSpan{*start, *end, id.get<std::string>()};
  });
}

// Makes no blank or size test of its own, unlike the path for documents; a refusal from
// mask_into_vault comes back as the error.
CommandResult mask_text(VaultStore& store, std::string_view text, std::optional<std::string_view> vault_id,
                        const std::vector<Promotion>& promote, std::uint64_t unmasked_attachments,
                        const std::vector<MentionSpan>& mentions) {
  return answer(mask_into_vault(store, vault_id, text, promote, unmasked_attachments, mentions));
}

// Both sizes are whole KB rounded down, so 2047 bytes read as 1 KB.
std::string document_too_long(std::size_t bytes) {
  return fmt::format("that document holds about {} KB of text, past the {} KB that can be masked in one pass — "
                     "nothing was sent",
                     bytes / 1024, kMaxMaskBytes / 1024);
}

Result<MaskResult, std::string> mask_document_text(VaultStore& store, std::string_view text,
                                                   std::optional<std::string_view> vault_id,
                                                   const std::vector<MentionSpan>& mentions) {
  bool blank = true;
  // Declared outside the branch because `scan` may point into it until the blank test is done.
  std::string repaired;
  std::string_view scan = text;
  // Only the blank test walks the repaired copy. The untouched text goes on to mask_into_vault, so
  // the offsets in `mentions` still refer to the bytes the caller counted.
  if (!valid_utf8(text)) {
    repaired = replace_invalid_utf8(text);
    scan = repaired;
  }
  // Stops at the first character that is not white space; next_char moves `i` forward. Empty text
  // never enters the loop, so `blank` stays true and it is refused as well.
  for (std::size_t i = 0; i < scan.size() && blank;) blank = is_white_space(next_char(scan, i));
  if (blank) return err(std::string(kDocumentWithoutText));
  // Comes after the blank test, so an oversized document of white space gets the sentence about
  // missing text. A text of exactly kMaxMaskBytes passes.
  if (text.size() > kMaxMaskBytes) return err(document_too_long(text.size()));
  return mask_into_vault(store, vault_id, text, {}, 0, mentions);
}

CommandResult mask_extracted_document(VaultStore& store, std::string_view text,
                                      std::optional<std::string_view> vault_id,
                                      const std::vector<MentionSpan>& mentions) {
  return answer(mask_document_text(store, text, vault_id, mentions));
}

CommandResult unmask_text(VaultStore& store, std::string_view vault_id, std::string_view text) {
  // The size is judged before the store is asked for anything.
  if (auto refusal = text_size_refusal(text.size())) return err(std::move(*refusal));
  auto r = store.restore_placeholders(vault_id, text);
  if (!r) return err(std::move(r).error());
  // Two layers are unwrapped: a failed Result carries the store's own error, while a successful
  // one holding an empty optional is reported as an ended session.
  if (!r->has_value()) return err(std::string(masking_error_text(MaskingError::session_ended)));
  return to_json(**r);
}

CommandResult mask_vault_status(VaultStore& store, std::string_view vault_id) {
  auto r = store.vault_status(vault_id);
  if (!r) return err(std::move(r).error());
  // An empty optional is an ordinary answer here and becomes JSON null, whereas unmask_text turns
  // the same case into an error.
  if (!r->has_value()) return Json(nullptr);
  return to_json(**r);
}

CommandResult mask_vault_close(VaultStore& store, std::string_view vault_id) {
  auto r = store.close_vault(vault_id);
  if (!r) return err(std::move(r).error());
  return Json(*r);
}

CommandResult mask_lease_release(VaultStore& store, std::string_view vault_id, std::string_view lease_id) {
  auto r = store.release_vault_lease(vault_id, lease_id);
  if (!r) return err(std::move(r).error());
  return Json(*r);
}

}  // namespace wendral::masking
