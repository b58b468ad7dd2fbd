// The masking commands' bodies without the command layer: masking typed or
// extracted text into a vault, restoring it, and the vault's small
// commands, each answering a JSON value or one sentence for the user.
// Offsets in and out are byte offsets into UTF-8 text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "masking/pipeline.hpp"
#include "masking/vault.hpp"

namespace wendral::masking {

using CommandResult = Result<Json, std::string>;

Json to_json(const MaskResult& r);

// Promotion and MentionSpan records from their JSON forms (an object, or an
// array of the three values in the order start, end, kind / id). Null or an
// absent value is an empty list. The command layer has checked the shapes;
// anything else answers the reader's description of the fault.
Result<std::vector<Promotion>, std::string> read_promotions(const Json* value);
Result<std::vector<MentionSpan>, std::string> read_mention_spans(const Json* value);

CommandResult mask_text(VaultStore& store, std::string_view text, std::optional<std::string_view> vault_id,
                        const std::vector<Promotion>& promote, std::uint64_t unmasked_attachments,
                        const std::vector<MentionSpan>& mentions);

// Refuses blank text and text over the masking limit with the document's
// own sentences, then masks it without promotions.
Result<MaskResult, std::string> mask_document_text(VaultStore& store, std::string_view text,
                                                   std::optional<std::string_view> vault_id,
                                                   const std::vector<MentionSpan>& mentions);
CommandResult mask_extracted_document(VaultStore& store, std::string_view text,
                                      std::optional<std::string_view> vault_id,
                                      const std::vector<MentionSpan>& mentions);

CommandResult unmask_text(VaultStore& store, std::string_view vault_id, std::string_view text);
CommandResult mask_vault_status(VaultStore& store, std::string_view vault_id);
CommandResult mask_vault_close(VaultStore& store, std::string_view vault_id);
CommandResult mask_lease_release(VaultStore& store, std::string_view vault_id, std::string_view lease_id);

inline constexpr std::string_view kDocumentWithoutText =
    "that document has no text to read — it is probably a scan, and masking cannot see inside an image yet, so "
    "nothing was sent";
std::string document_too_long(std::size_t bytes);

}  // namespace wendral::masking
