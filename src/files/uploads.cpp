// Attachment, reviewed-document and collection-file uploads: the raw-bytes
// call read, one PUT sent, the service's JSON answer checked.
#include "files/uploads.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "gateway/encoding.hpp"

namespace wendral::files {

using gateway::encode_path_segment;

namespace {

// Three upload commands end in one shared PUT helper and differ in where their input comes from.
// The two chat commands first split the page's call into bytes and metadata fields, while the
// collection command gets its values as arguments. Each then needs a signed-in API, builds an
// encoded path and hands its body on by move. Every step returns its error at once, so a bad input
// or a missing sign-in ends the command before a request goes out. Only the attachment answer is
// checked field by field and rebuilt.
const gateway::MetaRecordSpec kUploadMeta{"UploadMeta", {"conversationId", "filename", "contentType"}};
// The order of the names matters: the commands read the values by position, so here f[0] is
// conversationId, f[1] is fileId and f[2] is baseFileId. Reordering the list would put values in
// the wrong part of the URL.
const gateway::MetaRecordSpec kDocxMeta{"DocxReviewedMeta", {"conversationId", "fileId", "baseFileId"}};
constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Gives every malformed attachment answer the same kind, "network", and the same prefix.
GatewayError decode_error(std::string_view what) {
  return GatewayError::network(fmt::format("error decoding response body: {}", what));
}

// Copies the bytes into a string, then swaps the source with an empty temporary, which frees the
// old buffer at the end of that statement. Without the swap a large upload would stay in memory
// twice during the whole send.
std::string body_text(Bytes&& bytes) {
  std::string s(bytes.begin(), bytes.end());
  Bytes().swap(bytes);
  return s;
}

rt::awaitable<Result<Json>> put_json(const SignedInApi& api, std::string path_and_query, std::string content_type,
                                     std::string body, std::optional<std::string> sha256) {
  auto req = cloud_request(api, "PUT", path_and_query);
  if (!req) co_return req.error();
  // Set as given: the HTTP layer refuses a value that cannot travel in a
  // header (CR, LF, NUL, other controls) before anything is sent.
  req->headers.set("Content-Type", std::move(content_type));
  // Only collection files carry this header; both chat commands pass nullopt.
  if (sha256) req->headers.set("x-content-sha256", std::move(*sha256));
  req->body = std::move(body);
  auto stream = co_await send_for_success(api, std::move(*req));
  if (!stream) co_return stream.error();
  co_return co_await read_json_answer(*stream);
}

}  // namespace

Result<RawUpload> read_raw_upload(const Payload& body, const Headers& headers, const gateway::MetaRecordSpec& spec,
                                  std::uint64_t max_bytes) {
  auto bytes = gateway::decode_upload_body(body);
  if (!bytes) return bytes.error();
  // The cap is measured on the decoded bytes, and a body of exactly max_bytes passes.
  if (bytes->size() > max_bytes) return GatewayError::invalid_argument(std::string(kBodyTooLarge));
  auto text = gateway::upload_meta_text(headers);
  if (!text) return text.error();
  auto fields = gateway::read_meta_record(*text, spec);
  if (!fields) return fields.error();
  return RawUpload{std::move(*bytes), std::move(*fields)};
}

// Builds a new object instead of editing the answer, so keys not named here never reach the page.
// The order of the insertions below is the order of the keys in the output.
Result<Json> attachment_upload_result(const Json& answer) {
  if (!answer.is_object())
    return decode_error(
        fmt::format("invalid type: {}, expected struct AttachmentUploadResult", json::describe_unexpected(answer)));
  Json out = Json::object();
  // Copies one required string field into out and returns nothing on success. A missing field and
  // a field of another type give different messages.
  auto text_field = [&](const char* name) -> std::optional<GatewayError> {
    auto it = answer.find(name);
    if (it == answer.end()) return decode_error(fmt::format("missing field `{}`", name));
    if (!it->is_string())
      return decode_error(fmt::format("invalid type: {}, expected a string", json::describe_unexpected(*it)));
    out[name] = *it;
    return std::nullopt;
  };
  for (const char* name : {"id", "filename", "contentType"})
    if (auto e = text_field(name)) return *e;
  if (auto it = answer.find("sizeBytes"); it != answer.end() && !it->is_null()) {
    // This test must come before the next one, since is_number_integer is also true for unsigned
    // values. Parsed 10 is unsigned and is kept, -1 reaches the integer branch as an invalid
    // value, and 1.5 or "10" falls through to the invalid type.
    if (it->is_number_unsigned()) {
      out["sizeBytes"] = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
      return decode_error(fmt::format("invalid value: {}, expected u64", json::describe_unexpected(*it)));
    } else {
      return decode_error(fmt::format("invalid type: {}, expected u64", json::describe_unexpected(*it)));
    }
  }
  // Read last, after the optional size, to keep "r2Key" at the end of the output.
  if (auto e = text_field("r2Key")) return *e;
  return out;
}

rt::awaitable<Result<Json>> chat_upload_attachment(const gateway::GatewayState& state, const Payload& body,
                                                   const Headers& headers) {
  auto upload = read_raw_upload(body, headers, kUploadMeta);
  if (!upload) co_return upload.error();
  auto& f = upload->fields;
  auto api = signed_in_api(state);
  if (!api) co_return api.error();
  std::string path = "/v2/chat/attachments/stream?conversationId=" + encode_path_segment(f[0]) +
                     "&filename=" + encode_path_segment(f[1]);
  // The content type f[2] travels as a header and not in the URL, unlike the other two fields.
  auto answer = co_await put_json(*api, std::move(path), f[2], body_text(std::move(upload->bytes)), std::nullopt);
  if (!answer) co_return answer.error();
  co_return attachment_upload_result(*answer);
}

// The content type is the fixed DOCX one, not a value from the page, and the service's JSON is
// returned as it came.
rt::awaitable<Result<Json>> chat_put_docx_reviewed(const gateway::GatewayState& state, const Payload& body,
                                                   const Headers& headers) {
  auto upload = read_raw_upload(body, headers, kDocxMeta);
  if (!upload) co_return upload.error();
  auto& f = upload->fields;
  auto api = signed_in_api(state);
  if (!api) co_return api.error();
  std::string path = "/v2/conversations/" + encode_path_segment(f[0]) + "/files/" + encode_path_segment(f[1]) +
                     "/docx/reviewed?baseFileId=" + encode_path_segment(f[2]);
  co_return co_await put_json(*api, std::move(path), std::string(kDocxType), body_text(std::move(upload->bytes)),
                              std::nullopt);
}

rt::awaitable<Result<Json>> upload_collection_file(const gateway::GatewayState& state, std::string collection_id,
                                                   std::string relative_path, std::string content_type,
                                                   std::string sha256, std::string body) {
  // This command does not go through read_raw_upload, so it applies the same size cap itself.
  if (body.size() > kMaxTransferBytes) co_return GatewayError::invalid_argument(std::string(kBodyTooLarge));
  auto api = signed_in_api(state);
  if (!api) co_return api.error();
  std::string path = "/v2/collections/" + encode_path_segment(collection_id) +
                     "/files?relativePath=" + encode_path_segment(relative_path);
  co_return co_await put_json(*api, std::move(path), std::move(content_type), std::move(body), std::move(sha256));
}

}  // namespace wendral::files
