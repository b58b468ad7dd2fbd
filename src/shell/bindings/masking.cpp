// Personal-data masking and extraction commands. Until the vault and the
// masking bodies land, each answers "not available in this build" after
// reading its arguments; `VaultStore` (key "store") joins them once it exists.
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {
RecordCheck promotions() {
  return list_check(struct_check(
      "Promotion",
      {{"start", ArgKind::unsigned_int}, {"end", ArgKind::unsigned_int}, {"kind", ArgKind::text}}));
}
RecordCheck mentions() {
  return list_check(struct_check(
      "MentionSpan",
      {{"id", ArgKind::text}, {"start", ArgKind::unsigned_int}, {"end", ArgKind::unsigned_int}}));
}
}  // namespace

void manage_masking_states(StateContext&) {}

void bind_masking_commands(CommandTable& t) {
  t.add(raw_binding("extract_document", {arg::request()}, unavailable_async));
  t.add(async_binding("mask_extracted_document",
                      {arg::text("text"), arg::opt_text("vaultId"),
                       arg::opt_record("mentions", "Vec<MentionSpan>", mentions())},
                      unavailable_async));
  t.add(sync_binding("mask_lease_release", {arg::text("vaultId"), arg::text("leaseId")}, unavailable_sync));
  t.add(async_binding("mask_text",
                      {arg::text("text"), arg::opt_text("vaultId"),
                       arg::opt_record("promote", "Vec<Promotion>", promotions()),
                       arg::unsigned_int("unmaskedAttachments"),
                       arg::opt_record("mentions", "Vec<MentionSpan>", mentions())},
                      unavailable_async));
  t.add(sync_binding("mask_vault_close", {arg::text("vaultId")}, unavailable_sync));
  t.add(sync_binding("mask_vault_status", {arg::text("vaultId")}, unavailable_sync));
  t.add(async_binding("unmask_text", {arg::text("vaultId"), arg::text("text")}, unavailable_async));
}

}  // namespace wendral::shell
