// Avatar and logo uploads: the picture as a one-part form, the API's JSON answer back.
#include "gateway/uploads.hpp"

#include <fmt/format.h>

#include "gateway/encoding.hpp"
#include "gateway/request.hpp"
#include "gateway/upload_body.hpp"

namespace wendral::gateway {

namespace {
// Sends a picture to the API as a multipart POST and hands back its JSON answer. The target picks
// both the metadata record to expect and the path to post to, so spec_of and path_of must agree on
// where the id stands. upload_picture checks the body, the metadata and the token first and opens
// the connection last, so bad input costs no network call. Each failure ends the coroutine with
// its own error.
const MetaRecordSpec& spec_of(UploadTarget t) {
  // Static, since the function returns references. The order of the fields matters: an id, where
  // there is one, comes first, and filename and contentType come last.
  static const MetaRecordSpec agent{"AgentAvatarMeta", {"agentId", "filename", "contentType"}};
  static const MetaRecordSpec org{"OrgLogoMeta", {"orgId", "filename", "contentType"}};
  static const MetaRecordSpec member{"AvatarMeta", {"filename", "contentType"}};
  switch (t) {
    case UploadTarget::agent_avatar: return agent;
    case UploadTarget::org_logo: return org;
    default: return member;
  }
}

std::string path_of(UploadTarget t, const std::vector<std::string>& meta) {
  switch (t) {
    // meta[0] is the id here. It is the caller's text, so it is encoded to stay one segment of the
    // path.
    case UploadTarget::agent_avatar: return "/v2/agents/" + encode_path_segment(meta[0]) + "/avatar";
    case UploadTarget::org_logo: return "/v2/orgs/" + encode_path_segment(meta[0]) + "/logo";
    default: return "/v2/members/me/avatar";
  }
}
}  // namespace

// The body and the headers are taken by reference, and so is the state, which is used until the
// request is built; the caller must keep them alive while the coroutine runs.
rt::awaitable<Result<Json>> upload_picture(const GatewayState& state, UploadTarget target, const Payload& body,
                                           const Headers& headers) {
  auto bytes = decode_upload_body(body);
  if (!bytes) co_return bytes.error();
  auto meta_text = upload_meta_text(headers);
  if (!meta_text) co_return meta_text.error();
  auto meta = read_meta_record(meta_text.value(), spec_of(target));
  if (!meta) co_return meta.error();
  const auto& fields = meta.value();
  // Counted from the end because the member record has no id: with three fields these are 1 and 2,
  // with two fields 0 and 1.
  const std::string& filename = fields[fields.size() - 2];
  const std::string& content_type = fields[fields.size() - 1];

  // An upload needs both the upstreams and a token; copied, locks released.
  auto copy = state.copy_for(GatewayHost::api);
  if (!copy) co_return copy.error();
  if (!copy->token) co_return GatewayError::not_initialized();

  net::Multipart form;
  // A part that cannot be added is reported as a bad content type, with the form's own reason
  // after it.
  if (auto added = form.add({"file", filename, content_type, std::string(bytes->begin(), bytes->end())}); !added)
    co_return GatewayError::invalid_argument(
        fmt::format("invalid content type '{}': {}", content_type, added.error().message));
  std::string url_text = copy->upstream.origin + path_of(target, fields);
  auto parsed = net::parse_url(url_text);
  if (!parsed) co_return GatewayError::network(fmt::format("builder error for url ({}): {}", url_text, parsed.error()));

  net::Request req;
  req.method = "POST";
  req.url = *parsed;
  auto bearer = add_bearer_header(req, *copy->token);
  if (!bearer) co_return bearer.error();
  // Must come from the same form as the body, since it names the boundary that separates the
  // parts.
  req.headers.set("Content-Type", form.content_type());
  req.body = form.body();
  // Limits the size of the answer, not of the picture.
  req.max_body = state.config().tuning.max_answer_bytes;
  auto opened = co_await copy->upstream.client.open(std::move(req));
  if (!opened) co_return gateway_error_from_http(opened.error());
  net::ResponseStream& stream = *opened;
  int status = stream.status();
  // Anything outside 200 to 299 is an error, redirects included, and carries the answer's text to
  // the caller.
  if (status < 200 || status > 299) {
    std::string text = co_await read_text_or_empty(stream);
    co_return GatewayError::http(static_cast<std::uint16_t>(status), std::move(text));
  }
  std::string text;  // (no co_await inside ?: — g++ 12 destroys its temporaries twice)
  // A 204 answer has no body, so nothing is read; the text stays empty and ends up as null below.
  if (status != 204) {
    auto read = co_await stream.read_all();
    if (!read) co_return gateway_error_from_http(read.error());
    text = std::move(*read);
  }
  // An empty 2xx answer is success: the picture was stored.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) co_return Json(nullptr);
  std::string why;
  // Blank answers have returned by now, so a failure here means the server sent text that is not
  // JSON.
  auto v = parse_answer_json(text, &why);
  if (!v) co_return GatewayError::network(fmt::format("error decoding response body: {}", why));
  co_return std::move(*v);
}

}  // namespace wendral::gateway
