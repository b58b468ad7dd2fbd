// Files and uploads commands. Until that subsystem lands, each answers "not
// available in this build" after reading its arguments; `SetUploadRoots`
// joins the argument lists once it exists. The view and print commands are
// bound in views.cpp.
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

RecordCheck print_page_check() {
  return struct_check("PrintPage", {{"widthPt", ArgKind::number}, {"heightPt", ArgKind::number}});
}

void manage_files_states(StateContext&) {}

void bind_files_commands(CommandTable& t) {
  auto A = [&](const char* name, std::vector<ArgSpec> args) {
    t.add(async_binding(name, std::move(args), unavailable_async));
  };
  auto R = [&](const char* name) { t.add(raw_binding(name, {arg::request()}, unavailable_async)); };

  A("apps_for_file", {arg::text("extension")});
  A("artifact_download_file", {arg::text("fileId")});
  A("artifact_save_file", {arg::text("fileId"), arg::text("filename")});
  R("cache_file_for_open");
  A("chat_download_artifact", {arg::text("runId"), arg::text("filename"), arg::opt_u32("width")});
  A("chat_download_attachment",
    {arg::text("conversationId"), arg::text("attachmentId"), arg::opt_u32("width")});
  A("chat_download_file", {arg::text("conversationId"), arg::text("fileId"), arg::opt_u32("width")});
  R("chat_put_docx_reviewed");
  A("chat_save_artifact", {arg::text("runId"), arg::text("filename")});
  A("chat_save_attachment", {arg::text("conversationId"), arg::text("attachmentId"), arg::text("filename")});
  A("chat_save_file", {arg::text("conversationId"), arg::text("fileId"), arg::text("filename")});
  R("chat_upload_attachment");
  A("open_external", {arg::text("url")});
  A("open_file_with", {arg::text("path"), arg::opt_text("appPath")});
  A("reveal_in_finder", {arg::text("path")});
  R("save_bytes_file");
  A("save_text_file", {arg::text("suggestedName"), arg::text("contents")});
  A("set_pick_folder", {});
  R("set_upload_file");
  A("set_upload_path",
    {arg::text("collectionId"), arg::text("root"), arg::text("relativePath"), arg::text("contentType")});
  A("space_thread_download_attachment",
    {arg::text("spaceId"), arg::text("threadId"), arg::text("attachmentId"), arg::opt_u32("width")});
}

}  // namespace wendral::shell
