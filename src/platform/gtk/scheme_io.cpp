// Reading WebKit scheme requests and finishing them with a complete body.
#include "platform/gtk/scheme_io.hpp"

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "platform/gtk/log_channel.hpp"

namespace wendral::platform {

// Turns a WebKit scheme request into plain headers, body and path, and turns a status, headers and
// bytes into its answer. Response headers are checked before anything is built, so a bad one
// replaces the whole answer with a plain 500.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; the cast
  // catches them where it is unsigned, and DEL in both cases.
  for (char c : name)
    if (c <= ' ' || c == ':' || static_cast<unsigned char>(c) >= 0x7f) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Headers request_headers(SoupMessageHeaders* h) {
  Headers out;
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    out.items.emplace_back(ascii::to_lower(name), value);
  }
  return out;
}

Bytes read_body(WebKitURISchemeRequest* req) {
  Bytes out;
  GInputStream* s = webkit_uri_scheme_request_get_http_body(req);
  if (!s) return out;
  std::uint8_t buf[65536];
  for (;;) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      log::warn(kLog, "ipc: request body could not be read: {}", err ? err->message : "?");
      if (err) g_error_free(err);
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  // The getter returned a reference of our own, so it is released here on both ways out of the
  // loop.
  g_object_unref(s);
  return out;
}

void finish(WebKitURISchemeRequest* req, int status, const std::string& type,
            const HeaderList& headers, Bytes body) {
  for (const auto& [k, v] : headers)
    if (!valid_header(k, v)) {
      log::warn(kLog, "scheme: response header `{}` is not a valid field; answering 500", k);
      // This inner call passes no headers, so it cannot end up here again.
      finish(req, 500, "text/plain", {}, {});
      return;
    }
  // WebKit may read the body after this function has returned. The bytes therefore move to the
  // heap, and the GBytes deletes them with its last reference, without copying them.
  auto* owned = new Bytes(std::move(body));
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(b)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) soup_message_headers_replace(hs, "Content-Type", type.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(hs, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, hs);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(s);
  g_bytes_unref(b);
}

// The fallback is applied twice, since cutting can leave nothing: "/a?b" gives "/a", while "?b" is
// cut at 0 and gives "/".
std::string uri_path(WebKitURISchemeRequest* req) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p && *p ? p : "/";
  auto q = path.find_first_of("?#");
  if (q != std::string::npos) path.resize(q);
  return path.empty() ? "/" : path;
}

}  // namespace wendral::platform
