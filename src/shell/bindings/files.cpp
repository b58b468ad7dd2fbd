// Files and uploads commands: adapters to src/files (downloads, saves,
// uploads, folder sets, the opener and open-in copies). The view and print
// commands are bound in views.cpp.
#include "files/downloads.hpp"
#include "files/external.hpp"
#include "files/open_in.hpp"
#include "files/saves.hpp"
#include "files/services.hpp"
#include "files/set_upload.hpp"
#include "files/uploads.hpp"
#include "gateway/state.hpp"
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

// Connects the names of the file commands to coroutines in the files library, and builds the two
// states that only the file side owns. For a call, the dispatcher reads the listed arguments in
// order and then runs the body, which takes its states from the call, awaits one library function
// and turns the result into a Reply. Downloads answer with bytes, the other groups with JSON. The
// states are looked up per call, so manage_files_states, and the gateway's own state function,
// must have run before the first command. The page check here is shared with other bindings files.
RecordCheck print_page_check() {
  return struct_check("PrintPage", {{"widthPt", ArgKind::number}, {"heightPt", ArgKind::number}});
}

namespace {

using files::FileServices;
using files::SetUploadRoots;
using gateway::GatewayState;

// Works for a T that Json can be built from. A failure goes out as the error's own to_json value,
// so its shape is decided in the files library and not here.
template <class T>
Reply json_reply(const files::Result<T>& r) {
  if (r) return Reply::ok(Json(r.value()));
  return Reply::error(r.error().to_json());
}

// Takes the result as an rvalue so that a large download is moved into the reply instead of
// copied; callers must std::move theirs. The move happens only on the success branch, so the error
// branch still reads an intact result.
Reply bytes_reply(files::Result<Bytes>&& r) {
  if (r) return Reply::ok_bytes(std::move(r).value());
  return Reply::error(r.error().to_json());
}

// The key and type in these three specs must match the three getters below. The key is also the
// name under which the dispatcher stores the state it found.
ArgSpec gateway_arg() { return arg::state<GatewayState>("state"); }
ArgSpec files_arg() { return arg::state<FileServices>("files"); }
ArgSpec roots_arg() { return arg::state<SetUploadRoots>("roots"); }

// Args casts the stored pointer to the requested type without a check, so the type here must be
// the one in the spec. A body that calls a getter for a state its binding does not list gets
// std::logic_error.
std::shared_ptr<GatewayState> gateway_of(const Call& c) { return c.args.state<GatewayState>("state"); }
std::shared_ptr<FileServices> files_of(const Call& c) { return c.args.state<FileServices>("files"); }
std::shared_ptr<SetUploadRoots> roots_of(const Call& c) { return c.args.state<SetUploadRoots>("roots"); }

void bind_downloads(CommandTable& t) {
  // Reading stops at the first failure, so the order of this list decides which error the page
  // sees: an unmanaged gateway state is answered before a missing fileId.
  t.add(async_binding("artifact_download_file", {gateway_arg(), arg::text("fileId")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        // The Call is a by-value parameter, so the coroutine frame owns it, and
                        // through its args the states, across every suspension. A reference
                        // parameter could dangle once the dispatcher returns.
                        auto s = gateway_of(*c);
                        // The temporary strings from text() live until the end of the whole
                        // co_await expression, so the library may refer to them while suspended.
                        // Splitting the call from its co_await would end them too early for that.
                        auto r = co_await files::fetch_artifact_content(*s, c->args.text("fileId"));
                        co_return bytes_reply(std::move(r));
                      }));
  // width may be left out. A value that is given has passed the u32 check before the body runs:
  // 800 is forwarded as 800, while -1 or 4294967296 is answered as an argument error.
  t.add(async_binding("chat_download_artifact",
                      {gateway_arg(), arg::text("runId"), arg::text("filename"), arg::opt_u32("width")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto r = co_await files::fetch_run_artifact(*s, c->args.text("runId"), c->args.text("filename"),
                                                                    c->args.opt_u32("width"));
                        co_return bytes_reply(std::move(r));
                      }));
  t.add(async_binding(
      "chat_download_attachment",
      {gateway_arg(), arg::text("conversationId"), arg::text("attachmentId"), arg::opt_u32("width")},
      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
        auto s = gateway_of(*c);
        // Both ids are read as std::string, so the compiler cannot catch a swapped pair; the
        // conversation goes before the attachment.
        auto r = co_await files::fetch_chat_attachment(*s, c->args.text("conversationId"), c->args.text("attachmentId"),
                                                       c->args.opt_u32("width"));
        co_return bytes_reply(std::move(r));
      }));
  t.add(async_binding("chat_download_file",
                      {gateway_arg(), arg::text("conversationId"), arg::text("fileId"), arg::opt_u32("width")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto r = co_await files::fetch_conversation_file(*s, c->args.text("conversationId"),
                                                                         c->args.text("fileId"),
                                                                         c->args.opt_u32("width"));
                        co_return bytes_reply(std::move(r));
                      }));
  t.add(async_binding("space_thread_download_attachment",
                      {gateway_arg(), arg::text("spaceId"), arg::text("threadId"), arg::text("attachmentId"),
                       arg::opt_u32("width")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        // Three ids of the same type go from the outermost to the innermost:
                        // space, thread, attachment. Keep that order when changing the call.
                        auto r = co_await files::fetch_space_thread_attachment(
                            *s, c->args.text("spaceId"), c->args.text("threadId"), c->args.text("attachmentId"),
                            c->args.opt_u32("width"));
                        co_return bytes_reply(std::move(r));
                      }));
}

void bind_saves(CommandTable& t) {
  // The gateway saves need two states: the gateway for the content, and FileServices for the
  // dialogs, which the library gets together with the app. The page receives a JSON result here,
  // not the bytes.
  t.add(async_binding("artifact_save_file", {gateway_arg(), files_arg(), arg::text("fileId"), arg::text("filename")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto f = files_of(*c);
                        auto r = co_await files::artifact_save_file(*c->app, f->dialogs, *s, c->args.text("fileId"),
                                                                    c->args.text("filename"));
                        co_return json_reply(r);
                      }));
  t.add(async_binding("chat_save_artifact", {gateway_arg(), files_arg(), arg::text("runId"), arg::text("filename")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto f = files_of(*c);
                        auto r = co_await files::chat_save_artifact(*c->app, f->dialogs, *s, c->args.text("runId"),
                                                                    c->args.text("filename"));
                        co_return json_reply(r);
                      }));
  t.add(async_binding("chat_save_attachment",
                      {gateway_arg(), files_arg(), arg::text("conversationId"), arg::text("attachmentId"),
                       arg::text("filename")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto f = files_of(*c);
                        auto r = co_await files::chat_save_attachment(*c->app, f->dialogs, *s,
                                                                      c->args.text("conversationId"),
                                                                      c->args.text("attachmentId"),
                                                                      c->args.text("filename"));
                        co_return json_reply(r);
                      }));
  t.add(async_binding("chat_save_file",
                      {gateway_arg(), files_arg(), arg::text("conversationId"), arg::text("fileId"),
                       arg::text("filename")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto f = files_of(*c);
                        auto r = co_await files::chat_save_file(*c->app, f->dialogs, *s, c->args.text("conversationId"),
                                                                c->args.text("fileId"), c->args.text("filename"));
                        co_return json_reply(r);
                      }));
  // The binding names no keys besides the state: payload and headers go to the library whole, so
  // whatever it needs from them is checked there and not by the argument reader. No gateway state
  // is listed, as the content arrives with the request.
  t.add(raw_binding("save_bytes_file", {files_arg(), arg::request()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto f = files_of(*c);
    auto r = co_await files::save_bytes_file(*c->app, f->dialogs, c->inv.payload, c->inv.headers);
    co_return json_reply(r);
  }));
  // The text travels as an ordinary JSON argument, so unlike save_bytes_file both values are
  // checked as text before the body starts.
  t.add(async_binding("save_text_file", {files_arg(), arg::text("suggestedName"), arg::text("contents")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto f = files_of(*c);
                        auto r = co_await files::save_text_file(*c->app, f->dialogs, c->args.text("suggestedName"),
                                                                c->args.text("contents"));
                        co_return json_reply(r);
                      }));
}

void bind_uploads(CommandTable& t) {
  // Takes the raw request for the same reason as the other uploads with a payload: the content is
  // the request itself. Details beyond it can only come from the headers or payload, since no
  // named argument is listed.
  t.add(raw_binding("chat_put_docx_reviewed", {gateway_arg(), arg::request()},
                    [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                      auto s = gateway_of(*c);
                      auto r = co_await files::chat_put_docx_reviewed(*s, c->inv.payload, c->inv.headers);
                      co_return json_reply(r);
                    }));
  t.add(raw_binding("chat_upload_attachment", {gateway_arg(), arg::request()},
                    [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                      auto s = gateway_of(*c);
                      auto r = co_await files::chat_upload_attachment(*s, c->inv.payload, c->inv.headers);
                      co_return json_reply(r);
                    }));
  // Receives the same SetUploadRoots object as set_upload_path, because one instance is managed
  // per type. Anything the library records in it here is therefore still there when a later
  // command runs.
  t.add(async_binding("set_pick_folder", {files_arg(), roots_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto f = files_of(*c);
    auto roots = roots_of(*c);
    auto r = co_await files::set_pick_folder(*c->app, f->dialogs, *roots);
    co_return json_reply(r);
  }));
  // Needs no roots, since the content comes in the request; set_upload_path instead names a file
  // by root and relativePath.
  t.add(raw_binding("set_upload_file", {gateway_arg(), arg::request()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = gateway_of(*c);
    auto r = co_await files::set_upload_file(*s, c->inv.payload, c->inv.headers);
    co_return json_reply(r);
  }));
  t.add(async_binding("set_upload_path",
                      {gateway_arg(), roots_arg(), arg::text("collectionId"), arg::text("root"),
                       arg::text("relativePath"), arg::text("contentType")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = gateway_of(*c);
                        auto roots = roots_of(*c);
                        // The roots object is passed beside the root text sent by the page, so the
                        // library can compare the two. The four strings share one type, so their
                        // order matters: collection, root, relative path, content type.
                        auto r = co_await files::set_upload_path(*s, *roots, c->args.text("collectionId"),
                                                                 c->args.text("root"), c->args.text("relativePath"),
                                                                 c->args.text("contentType"));
                        co_return json_reply(r);
                      }));
}

void bind_opener(CommandTable& t) {
  t.add(async_binding("apps_for_file", {files_arg(), arg::text("extension")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto f = files_of(*c);
                        // The opener commands that deal with files get the cache folder from
                        // FileServices, so they all work against the same directory as
                        // cache_file_for_open.
                        auto r = co_await files::apps_for_file(f->cache_dir, c->args.text("extension"));
                        co_return json_reply(r);
                      }));
  t.add(raw_binding("cache_file_for_open", {files_arg(), arg::request()},
                    [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                      auto f = files_of(*c);
                      auto r = co_await files::cache_file_for_open(f->cache_dir, c->inv.payload, c->inv.headers);
                      co_return json_reply(r);
                    }));
  t.add(async_binding("open_external", {files_arg(), arg::text("url")}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto f = files_of(*c);
    auto r = co_await files::open_external_url(c->args.text("url"), f->opener);
    // This error is put into Json directly instead of through to_json, so json_reply does not fit.
    // Success carries no value and is answered as JSON null.
    if (!r) co_return Reply::error(Json(r.error()));
    co_return Reply::ok(nullptr);
  }));
  t.add(async_binding("open_file_with", {files_arg(), arg::text("path"), arg::opt_text("appPath")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto f = files_of(*c);
                        // appPath stays an optional all the way, so the library can tell a call
                        // that names no application from one that does.
                        auto r = co_await files::open_file_with(f->cache_dir, c->args.text("path"),
                                                                c->args.opt_text("appPath"), f->opener);
                        co_return json_reply(r);
                      }));
  t.add(async_binding("reveal_in_finder", {files_arg(), arg::text("path")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto f = files_of(*c);
                        auto r = co_await files::reveal_in_finder(f->cache_dir, c->args.text("path"), f->opener);
                        co_return json_reply(r);
                      }));
}

}  // namespace

// Both constructors are given a folder path, so swapping them would compile: the upload roots
// belong to the data folder, the services to the cache folder. manage_once throws if either type
// is already registered, which makes a second call on the same app a fatal start-up error.
void manage_files_states(StateContext& ctx) {
  manage_once(ctx.app->states(), std::make_shared<SetUploadRoots>(ctx.folders.data));
  manage_once(ctx.app->states(), std::make_shared<FileServices>(ctx.folders.cache));
}

// Only fills the table. No state is touched here, so binding may come before or after the states
// are built, as long as both are done when the first command arrives.
void bind_files_commands(CommandTable& t) {
  bind_downloads(t);
  bind_saves(t);
  bind_uploads(t);
  bind_opener(t);
}

}  // namespace wendral::shell
