// Shared cloud transfer steps of the file commands: copying the signed-in
// upstream, building one authenticated request, reading its answer.
#include "files/cloud.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "gateway/request.hpp"

namespace wendral::files {

// Splits a cloud transfer into steps that callers chain: copy the signed-in upstream, build a
// request from it, send it, then read the open stream as bytes or as JSON. Working on a copy means
// no gateway lock is held while a coroutine waits. Each step returns a Result, so the first
// failure can be passed straight up.
Result<SignedInApi> signed_in_api(const gateway::GatewayState& state) {
  auto copy = state.copy_for(gateway::GatewayHost::api);  // both locks released on return
  if (!copy) return copy.error();
  if (!copy->token) return GatewayError::not_initialized();
  return SignedInApi{std::move(copy->upstream.origin), std::move(copy->upstream.client), std::move(*copy->token)};
}

Result<net::Request> cloud_request(const SignedInApi& api, std::string method, std::string_view path_and_query) {
  std::string url_text = api.origin;
  // The two parts are joined as they stand, so the caller supplies the leading slash and encodes
  // the segments beforehand.
  url_text += path_and_query;
  auto parsed = net::parse_url(url_text);
  if (!parsed) return GatewayError::network(fmt::format("builder error for url ({}): {}", url_text, parsed.error()));
  net::Request req;
  req.method = std::move(method);
  req.url = std::move(*parsed);
  req.max_body = static_cast<std::size_t>(kMaxTransferBytes);
  auto bearer = gateway::add_bearer_header(req, api.token);
  if (!bearer) return bearer.error();
  return req;
}

// `api` is held by reference across the wait, so the caller must keep it alive until this
// completes.
rt::awaitable<Result<net::ResponseStream>> send_for_success(const SignedInApi& api, net::Request request) {
  auto opened = co_await api.client.open(std::move(request));
  if (!opened) co_return gateway::gateway_error_from_http(opened.error());
  net::ResponseStream stream = std::move(*opened);
  int status = stream.status();
  if (status < 200 || status > 299) {
    // The stream ends with this function on an error status, so its text has to be read before
    // returning.
    std::string text = co_await gateway::read_text_or_empty(stream);
    co_return GatewayError::http(static_cast<std::uint16_t>(status), std::move(text));
  }
  co_return std::move(stream);
}

rt::awaitable<Result<Bytes>> read_body_bytes(net::ResponseStream& stream) {
  Bytes out;
  if (auto declared = stream.content_length()) {
    // Refused at once rather than after 2 GiB have arrived.
    if (*declared > kMaxTransferBytes) {
      stream.cancel();
      co_return GatewayError::network(fmt::format("response body too large: {} bytes declared, at most {} are read",
                                                  *declared, kMaxTransferBytes));
    }
    // Reserving up front spares copies as chunks arrive, and lets the huge page advice come before
    // the memory is first written, when it matters.
    out.reserve(static_cast<std::size_t>(*declared));
    advise_huge_pages(out.data(), out.capacity());
  }
  for (;;) {
    auto chunk = co_await stream.next_chunk();
    if (!chunk) co_return gateway::gateway_error_from_http(chunk.error());
    // Two layers: a failed Result is a transport error, while an empty optional inside a good one
    // marks the end of the body.
    if (!*chunk) break;
    const std::string& piece = **chunk;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  co_return out;
}

rt::awaitable<Result<Json>> read_json_answer(net::ResponseStream& stream) {
  auto text = co_await stream.read_all();
  if (!text) co_return gateway::gateway_error_from_http(text.error());
  std::string why;
  auto value = gateway::parse_answer_json(*text, &why);
  if (!value) co_return GatewayError::network(fmt::format("error decoding response body: {}", why));
  co_return std::move(*value);
}

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // From 4 MiB up, a buffer holds at least one aligned 2 MiB block wherever it starts.
  if (bytes < 2 * kHuge) return;
  // The start is rounded up and the end down, so memory outside the buffer is never touched by the
  // advice. A buffer of 8 MiB starting at 5 MiB is advised from 6 to 12 MiB.
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::system_category()).message(), err);
}

}  // namespace wendral::files
