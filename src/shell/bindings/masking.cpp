// Personal-data masking and extraction commands: thin adapters from the
// command table to the masking library and the extraction runner. The one
// `VaultStore` (key "store") is built here and emptied by sign-out.
#include "extract/command.hpp"
#include "gateway/state.hpp"
#include "masking/commands.hpp"
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {

using masking::VaultStore;

// Walks the numbers from 0 up to, but not including, kPiiKindCount and casts each to a kind, so
// the enumerators must stay contiguous from zero and the count must follow them. A kind left
// outside that range would be missing from this list, and promotions() would then refuse it.
std::vector<std::string> kind_names() {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < masking::kPiiKindCount; ++k)
    names.emplace_back(masking::kind_json_name(static_cast<masking::PiiKind>(k)));
  return names;
}

// A promotion's kind must be one of the kinds' JSON names.
RecordCheck promotions() {
  // The struct check settles the fields and their basic types; at this stage "kind" may still be
  // any text.
  auto shape = struct_check(
      "Promotion", {{"start", ArgKind::unsigned_int}, {"end", ArgKind::unsigned_int}, {"kind", ArgKind::text}});
  // A second spec narrows that text to the names from kind_names(). The list is built once, when
  // the command is bound, and not at each call.
  ArgSpec kind;
  kind.key = "kind";
  kind.kind = ArgKind::variant;
  kind.variants = kind_names();
  // Both specs are captured by value because the returned check lives on after this function has
  // ended. The shape must be checked first: the next line indexes into the element without testing
  // that the field is there.
  return list_check([shape, kind](const Json& v) -> std::optional<std::string> {
    if (auto e = shape(v)) return e;
    // A promotion may come as an array in field order or as an object. In [3, 9, k] the kind is
    // the third item, v[2]; in an object it is looked up by name. Reordering the fields above
    // would therefore also mean changing this index.
    return check_value(kind, v.is_array() ? v[2] : v.at("kind"));
  });
}

// Unlike a promotion's kind, a mention's id is checked only for being text, so no second spec is
// needed.
RecordCheck mentions() {
  return list_check(struct_check(
      "MentionSpan", {{"start", ArgKind::unsigned_int}, {"end", ArgKind::unsigned_int}, {"id", ArgKind::text}}));
}

// The key here and the one in store_of() must stay equal, and a command whose body calls
// store_of() has to list store_arg() among its arguments.
ArgSpec store_arg() { return arg::state<VaultStore>("store"); }
std::shared_ptr<VaultStore> store_of(const Call& c) { return c.args.state<VaultStore>("store"); }

// Takes the result by value so that the answer or the error can be moved out of it.
Reply reply(masking::CommandResult r) {
  if (r) return Reply::ok(std::move(r).value());
  return Reply::error(Json(std::move(r).error()));
}

// The view points into the caller's string, which must outlive it. Empty text stays a present,
// zero-length view; only an absent value gives nullopt.
std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

// The gateway's state has to be registered before this runs, as manage_command_states does.
// Otherwise try_get finds nothing and no sign-out hook is added.
void manage_masking_states(StateContext& ctx) {
  masking::VaultTuning tuning;
  // Without a clock in the context, the tuning keeps its own default.
  if (ctx.monotonic_clock) tuning.now = ctx.monotonic_clock;
  auto store = std::make_shared<VaultStore>(std::move(tuning));
  manage_once(ctx.app->states(), store);
  // Signing out empties every vault before any token is touched.
  if (auto gw = ctx.app->states().try_get<gateway::GatewayState>()) {
    // The hook holds the store weakly, so the gateway does not keep it alive, and a hook that runs
    // after the store is gone does nothing.
    std::weak_ptr<VaultStore> weak = store;
    gw->sign_out_hooks().add([weak] {
      if (auto s = weak.lock()) (void)s->clear_all_vaults();
    });
  }
}

void bind_masking_commands(CommandTable& t) {
  // Declared on the whole request instead of named arguments: the body hands the payload to the
  // runner as it came.
  t.add(raw_binding("extract_document", {arg::request()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    // Static, so the reference given to the coroutine stays valid while it is suspended, and later
    // calls share the same tuning.
    static const extract::RunnerTuning tuning;
    auto r = co_await extract::extract_document(c->inv.payload, tuning);
    if (!r) co_return Reply::error(Json(std::move(r).error()));
    co_return Reply::ok(Json(std::move(r).value()));
  }));
  t.add(async_binding("mask_extracted_document",
                      {store_arg(), arg::text("text"), arg::opt_text("vaultId"),
                       arg::opt_record("mentions", "Vec<MentionSpan>", mentions())},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        // Reading the spans can still fail after the argument check; the command
                        // then answers with that error before the store is used.
                        auto mentions = masking::read_mention_spans(c->args.opt_json("mentions"));
                        if (!mentions) co_return Reply::error(Json(std::move(mentions).error()));
                        const auto vault = c->args.opt_text("vaultId");
                        co_return reply(masking::mask_extracted_document(*store_of(*c), c->args.text("text"),
                                                                         opt_view(vault), mentions.value()));
                      }));
  t.add(sync_binding("mask_lease_release", {store_arg(), arg::text("vaultId"), arg::text("leaseId")}, [](Call& c) {
    return reply(masking::mask_lease_release(*store_of(c), c.args.text("vaultId"), c.args.text("leaseId")));
  }));
  t.add(async_binding("mask_text",
                      {store_arg(), arg::text("text"), arg::opt_text("vaultId"),
                       arg::opt_record("promote", "Vec<Promotion>", promotions()),
                       arg::unsigned_int("unmaskedAttachments"),
                       arg::opt_record("mentions", "Vec<MentionSpan>", mentions())},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        // Promotions are read before mentions, so when both are bad the page gets
                        // the promotions' error. In either case no text has been masked yet.
                        auto promote = masking::read_promotions(c->args.opt_json("promote"));
                        if (!promote) co_return Reply::error(Json(std::move(promote).error()));
                        auto mentions = masking::read_mention_spans(c->args.opt_json("mentions"));
                        if (!mentions) co_return Reply::error(Json(std::move(mentions).error()));
                        // A named local, because the view made from it below needs the string to
                        // stay in place during the masking call.
                        const auto vault = c->args.opt_text("vaultId");
                        co_return reply(masking::mask_text(*store_of(*c), c->args.text("text"), opt_view(vault),
                                                           promote.value(), c->args.unsigned_int("unmaskedAttachments"),
                                                           mentions.value()));
                      }));
  // Names a single vault, whereas the sign-out hook clears them all.
  t.add(sync_binding("mask_vault_close", {store_arg(), arg::text("vaultId")}, [](Call& c) {
    return reply(masking::mask_vault_close(*store_of(c), c.args.text("vaultId")));
  }));
  t.add(sync_binding("mask_vault_status", {store_arg(), arg::text("vaultId")}, [](Call& c) {
    return reply(masking::mask_vault_status(*store_of(c), c.args.text("vaultId")));
  }));
  // The vault id is required here, while mask_text accepts a call without one.
  t.add(async_binding("unmask_text", {store_arg(), arg::text("vaultId"), arg::text("text")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        co_return reply(
                            masking::unmask_text(*store_of(*c), c->args.text("vaultId"), c->args.text("text")));
                      }));
}

}  // namespace wendral::shell
