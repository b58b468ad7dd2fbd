// The download routines: paths of the five cloud file kinds and the one GET
// they share.
#include "files/downloads.hpp"

#include <algorithm>

#include "gateway/encoding.hpp"

namespace wendral::files {

using gateway::encode_path_segment;

// Fetches cloud files of several kinds through a single GET routine. The kind-specific functions
// only build a path, passing each id or name through encode_path_segment() before joining it, and
// hand it to fetch_cloud_file(), which runs the steps of cloud.hpp in order and returns the first
// error. The gateway state is taken by reference throughout, so it must outlive the awaited
// download.
std::string width_query(std::optional<std::uint32_t> width) {
  if (!width || *width == 0) return {};
  // A width of 800 gives "?w=800", and 5000 gives "?w=4096".
  return "?w=" + std::to_string(std::min<std::uint32_t>(*width, 4096));
}

rt::awaitable<Result<Bytes>> fetch_cloud_file(const gateway::GatewayState& state, std::string path_and_query) {
  auto api = signed_in_api(state);
  if (!api) co_return api.error();
  // `api` lives in this coroutine's frame, so the reference that send_for_success() holds stays
  // good while it waits.
  auto req = cloud_request(*api, "GET", path_and_query);
  if (!req) co_return req.error();
  auto stream = co_await send_for_success(*api, std::move(*req));
  if (!stream) co_return stream.error();
  // Awaited here rather than handed on, because the stream is a local that must last until its
  // body has been read.
  co_return co_await read_body_bytes(*stream);
}

rt::awaitable<Result<Bytes>> fetch_artifact_content(const gateway::GatewayState& state, std::string file_id) {
  // This route takes no width, so the path goes out without a query.
  std::string path = "/v2/artifacts/" + encode_path_segment(file_id) + "/content";
  co_return co_await fetch_cloud_file(state, std::move(path));
}

rt::awaitable<Result<Bytes>> fetch_conversation_file(const gateway::GatewayState& state, std::string conversation_id,
                                                     std::string file_id, std::optional<std::uint32_t> width) {
  // width_query() brings its own question mark and so must come last: the path ends in
  // "/download?w=800", or in plain "/download" without a width.
  std::string path = "/v2/conversations/" + encode_path_segment(conversation_id) + "/files/" +
                     encode_path_segment(file_id) + "/download" + width_query(width);
  co_return co_await fetch_cloud_file(state, std::move(path));
}

rt::awaitable<Result<Bytes>> fetch_chat_attachment(const gateway::GatewayState& state, std::string conversation_id,
                                                   std::string attachment_id, std::optional<std::uint32_t> width) {
  // The conversation comes before the attachment. Both are strings, so swapped arguments would
  // still compile.
  std::string path = "/v2/chat/attachments/" + encode_path_segment(conversation_id) + "/" +
                     encode_path_segment(attachment_id) + "/download" + width_query(width);
  co_return co_await fetch_cloud_file(state, std::move(path));
}

rt::awaitable<Result<Bytes>> fetch_run_artifact(const gateway::GatewayState& state, std::string run_id,
                                                std::string filename, std::optional<std::uint32_t> width) {
  // The last segment is a file name rather than an id, so it is encoded like the others.
  std::string path = "/v2/runs/" + encode_path_segment(run_id) + "/artifacts/" + encode_path_segment(filename) +
                     "/download" + width_query(width);
  co_return co_await fetch_cloud_file(state, std::move(path));
}

rt::awaitable<Result<Bytes>> fetch_space_thread_attachment(const gateway::GatewayState& state, std::string space_id,
                                                           std::string thread_id, std::string attachment_id,
                                                           std::optional<std::uint32_t> width) {
  // The three ids appear in the path in the order of the parameters: space, thread, attachment.
  std::string path = "/v2/spaces/" + encode_path_segment(space_id) + "/threads/" + encode_path_segment(thread_id) +
                     "/attachments/" + encode_path_segment(attachment_id) + "/download" + width_query(width);
  co_return co_await fetch_cloud_file(state, std::move(path));
}

}  // namespace wendral::files
