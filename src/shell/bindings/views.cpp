// Artifact, e-mail and MCP app view commands and the print commands: adapters
// from the command table to src/views. The three view registries are managed
// states (key "registry"); the print commands use `views::PrintService`,
// whose window-system host the client's start-up installs.
#include "gateway/state.hpp"
#include "shell/bindings/bindings.hpp"
#include "views/guard.hpp"
#include "views/hint_links.hpp"
#include "views/print.hpp"
#include "views/registry.hpp"

namespace wendral::shell {
namespace {

using views::ArtifactRegistry;
using views::EmailRegistry;
using views::McpAppRegistry;

// A view command's answer: null, or its error sentence as a JSON string.
Reply render_view_command_error(const std::optional<std::string>& error) {
  // The sense is the reverse of a usual result: a present value means failure. Even an empty
  // string would be sent as an error, because only the optional's presence is tested.
  return error ? Reply::error(Json(*error)) : Reply::ok();
}

// The name "page" must match the one page_of() reads.
ArgSpec page_arg() { return arg::record("page", "PrintPage", print_page_check()); }

// Reads the page again after the argument check. If the reader yields nothing, a default PrintPage
// is used, so this step has no failure for the callers to handle.
views::PrintPage page_of(const Call& c) {
  return views::read_print_page(c.args.json("page")).value_or(views::PrintPage{});
}

// Looks the service up through the app instead of declaring it as an argument. A call without an
// app, or an app without the service, gives null, and each command chooses its own answer:
// artifact_print reports an error, artifact_save_pdf answers false.
std::shared_ptr<views::PrintService> print_service(const Call& c) {
  return c.app ? c.app->states().try_get<views::PrintService>() : nullptr;
}

}  // namespace

void manage_views_states(StateContext& ctx) {
  auto& states = ctx.app->states();
  manage_once(states, std::make_shared<McpAppRegistry>());
  manage_once(states, std::make_shared<EmailRegistry>());
  // Kept in a local, unlike the two registries above, because the print service has to receive
  // this same object. With a second registry, printed documents would not be found among those the
  // view commands use.
  auto artifacts = std::make_shared<ArtifactRegistry>();
  manage_once(states, artifacts);
  // Prints register their documents in the artifact registry.
  manage_once(states, std::make_shared<views::PrintService>(artifacts));
}

// The three kinds of view share the key "registry", and the type in each spec decides which one a
// command gets. Registering can fail with a sentence for the page; releasing answers a plain
// success.
void bind_views_commands(CommandTable& t) {
  t.add(sync_binding("artifact_view_register",
                     {arg::state<ArtifactRegistry>("registry"), arg::text("id"), arg::text("html")}, [](Call& c) {
                       auto r = c.args.state<ArtifactRegistry>("registry");
                       return render_view_command_error(
                           views::register_artifact_view(*r, c.args.text("id"), c.args.text("html")));
                     }));
  // Release goes through the library's function, whereas the e-mail and MCP app commands call
  // remove() on their registry directly.
  t.add(sync_binding("artifact_view_release", {arg::state<ArtifactRegistry>("registry"), arg::text("id")},
                     [](Call& c) {
                       views::release_artifact_view(*c.args.state<ArtifactRegistry>("registry"), c.args.text("id"));
                       return Reply::ok();
                     }));
  // "remoteImages" is a required argument, so the page has to state its choice with each
  // registration and no default is applied here.
  t.add(sync_binding("email_view_register",
                     {arg::state<EmailRegistry>("registry"), arg::text("id"), arg::text("html"),
                      arg::boolean("remoteImages")},
                     [](Call& c) {
                       auto r = c.args.state<EmailRegistry>("registry");
                       return render_view_command_error(views::register_email_view(
                           *r, c.args.text("id"), c.args.text("html"), c.args.boolean("remoteImages")));
                     }));
  t.add(sync_binding("email_view_release", {arg::state<EmailRegistry>("registry"), arg::text("id")}, [](Call& c) {
    c.args.state<EmailRegistry>("registry")->remove(c.args.text("id"));
    return Reply::ok();
  }));
  t.add(sync_binding("mcp_app_register",
                     {arg::state<McpAppRegistry>("registry"), arg::text("id"), arg::text("html"), arg::text("csp")},
                     [](Call& c) {
                       auto r = c.args.state<McpAppRegistry>("registry");
                       // Worked out at the first registration and kept for the rest of the
                       // process, so later calls reuse the same origins.
                       static const auto origins = views::app_origins();
                       // The policy text goes to the library as the page sent it; this adapter
                       // does not look inside it.
                       return render_view_command_error(views::register_mcp_app(
                           *r, c.args.text("id"), c.args.text("html"), c.args.text("csp"), origins));
                     }));
  t.add(sync_binding("mcp_app_release", {arg::state<McpAppRegistry>("registry"), arg::text("id")}, [](Call& c) {
    c.args.state<McpAppRegistry>("registry")->remove(c.args.text("id"));
    return Reply::ok();
  }));
  // Text in, text out: the command needs no registry and no app, and it leaves registered views as
  // they are.
  t.add(sync_binding("artifact_strip_hint_links", {arg::text("html")},
                     [](Call& c) { return Reply::ok(Json(views::strip_hint_links(c.args.text("html"), false))); }));

  t.add(async_binding("artifact_print", {arg::text("html"), arg::text("title"), page_arg()},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto service = print_service(*c);
                        // The sentence is put together from the library's own opening words and
                        // the reason, so the page gets text here just as it does when the print
                        // call itself fails.
                        if (!service) co_return Reply::error(Json(std::string(views::kOpenFailed) + "no windows"));
                        std::string html = c->args.text("html");
                        // The page settings are a local of the coroutine and so outlast the wait
                        // below. The HTML is moved into the call and must not be read after it.
                        const views::PrintPage page = page_of(*c);
                        auto error = co_await views::artifact_print(*service, std::move(html), page);
                        co_return render_view_command_error(error);
                      }));
  t.add(async_binding("artifact_save_pdf",
                      {arg::text("html"), arg::text("suggestedName"), arg::text("title"), page_arg()},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto service = print_service(*c);
                        // A missing service is not an error here: the page is told false, as a
                        // normal answer, and no save is attempted.
                        if (!service) co_return Reply::ok(false);
                        std::string html = c->args.text("html");
                        std::string name = c->args.text("suggestedName");
                        const views::PrintPage page = page_of(*c);
                        auto saved = co_await views::artifact_save_pdf(*service, std::move(html), std::move(name), page);
                        // A failure arrives as error text, while any other outcome is returned as
                        // the value of a successful reply. The page must therefore look at that
                        // value and not take success alone to mean that a file was written.
                        if (!saved) co_return Reply::error(Json(saved.error()));
                        co_return Reply::ok(saved.value());
                      }));
  // This command refuses every call. The body reads only "fileId", to word the refusal, and
  // neither prints nor stores anything.
  t.add(async_binding("artifact_save_to_files",
                      {arg::text("html"), arg::text("title"), page_arg(), arg::text("fileId"),
                       arg::state<gateway::GatewayState>("state")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        const std::string message = views::artifact_save_to_files_refusal(c->args.text("fileId"));
                        // The refusal is sent as a gateway error object, not as the bare JSON
                        // string that the other view and print commands use for their errors.
                        co_return Reply::error(gateway::GatewayError::invalid_argument(message).to_json());
                      }));
}

}  // namespace wendral::shell
