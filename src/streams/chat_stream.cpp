// Chat turns: POST the turn, read the answer as server-sent events, send one
// chat frame per usable event.
#include <fmt/format.h>

#include "gateway/encoding.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "streams/chat_events.hpp"
#include "streams/chat_frame.hpp"
#include "streams/commands.hpp"
#include "streams/sse.hpp"

namespace wendral::streams {
namespace {

// Checks the page's turn body, posts it to the gateway and turns the answer's server-sent events
// into chat frames on the page's channel. read_chat_turn_body fills a ChatTurnBody,
// chat_turn_body_to_value makes the request JSON from it, and chat_stream registers the sub id,
// sends the request and loops over chunks and events. Failures up to opening the response come
// back as a GatewayError; later ones reach the page as frames while the command answers null.
// Opening the response and waiting for chunks both race the stop receiver, and a stop there ends
// the turn with no closing frames.
constexpr const char* kTarget = "wendral::chat::commands";
constexpr const char* kNormalizeTarget = "wendral::chat::stream";

// One row drives both the type check on reading and the copy into the request, so a member without
// a row is dropped silently. spaceAsk is read apart from the table for that reason.
struct BodyMember {
  const char* name;
  enum Type { text, any, boolean, text_list, any_list } type;
  bool required;
};
// Request body order.
constexpr BodyMember kBodyMembers[] = {
    {"text", BodyMember::text, true},
    {"conversationId", BodyMember::text, true},
    {"maskingReceipt", BodyMember::any, false},
    {"idempotencyKey", BodyMember::text, false},
    {"spaceId", BodyMember::text, false},
    {"mentions", BodyMember::text_list, false},
    {"fullRun", BodyMember::boolean, false},
    {"permissionMode", BodyMember::text, false},
    {"model", BodyMember::text, false},
    {"enableThinking", BodyMember::boolean, false},
    {"thinkingLevel", BodyMember::text, false},
    {"attachments", BodyMember::any_list, false},
    {"collections", BodyMember::any_list, false},
    {"answeredQuestionId", BodyMember::text, false},
    {"answerValue", BodyMember::text, false},
};

std::string found(const Json& v) { return describe_found(v); }

bool send_frame(const Channel& ch, const ChatFrame& f) { return ch.send_text(chat_frame_text(f)); }

// The closing frames of a failed turn. After a real final the empty one is
// left out: a page that keeps the last final would lose the answer.
void emit_stream_error(const Channel& ch, const std::string& message, bool final_sent = false) {
  if (!final_sent) send_frame(ch, empty_final_frame());
  send_frame(ch, error_frame(message));
  send_frame(ch, done_frame());
}

}  // namespace

// Stops at the first failure in table order, not in the order the page wrote. {"text": 5} is
// refused for the integer before the missing conversationId is noticed.
std::variant<ChatTurnBody, std::string> read_chat_turn_body(const Json& v) {
  if (!v.is_object()) return fmt::format("invalid type: {}, expected struct ChatTurnBody", found(v));
  ChatTurnBody b;
  b.value = Json::object();
  for (const auto& m : kBodyMembers) {
    auto it = v.find(m.name);
    // A null counts as absent: a null "text" gives "missing field `text`", and a null "model" is
    // simply left out of the value.
    bool absent = it == v.end() || it->is_null();
    if (absent) {
      if (m.required) return fmt::format("missing field `{}`", m.name);
      continue;
    }
    const Json& x = *it;
    switch (m.type) {
      case BodyMember::text:
        if (!x.is_string()) return fmt::format("invalid type: {}, expected a string", found(x));
        break;
      case BodyMember::boolean:
        if (!x.is_boolean()) return fmt::format("invalid type: {}, expected a boolean", found(x));
        break;
      case BodyMember::text_list:
        if (!x.is_array()) return fmt::format("invalid type: {}, expected a sequence", found(x));
        // Elements are checked for text lists only; attachments and collections may hold values of
        // any type.
        for (const auto& e : x)
          if (!e.is_string()) return fmt::format("invalid type: {}, expected a string", found(e));
        break;
      case BodyMember::any_list:
        if (!x.is_array()) return fmt::format("invalid type: {}, expected a sequence", found(x));
        break;
      case BodyMember::any:
        break;
    }
    b.value[m.name] = x;
  }
  // "mentions" given as null is a wrong type, not an absent list.
  if (auto it = v.find("mentions"); it != v.end() && it->is_null())
    return std::string("invalid type: null, expected a sequence");
  // These reads cannot meet a null or a number, because the loop above stored both members only as
  // strings.
  if (b.value.contains("spaceId")) b.space_id = b.value["spaceId"].get<std::string>();
  if (b.value.contains("idempotencyKey")) b.idempotency_key = b.value["idempotencyKey"].get<std::string>();
  // Kept out of b.value, so it never reaches the request body. An empty object is enough to set
  // has_space_ask; channelId and title may be absent or null.
  if (auto it = v.find("spaceAsk"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return fmt::format("invalid type: {}, expected struct SpaceAskTarget", found(*it));
    for (const char* k : {"channelId", "title"}) {
      auto m = it->find(k);
      if (m == it->end() || m->is_null()) continue;
      if (!m->is_string()) return fmt::format("invalid type: {}, expected a string", found(*m));
      (std::string_view(k) == "channelId" ? b.space_ask_channel_id : b.space_ask_title) = m->get<std::string>();
    }
    b.has_space_ask = true;
  }
  return b;
}

// {"text": "hi", "conversationId": "c1"} comes out with those two members and "mentions": [].
Json chat_turn_body_to_value(const ChatTurnBody& body) {
  Json out = Json::object();
  for (const auto& m : kBodyMembers) {
    auto it = body.value.find(m.name);
    if (it != body.value.end()) out[m.name] = *it;
    else if (std::string_view(m.name) == "mentions") out["mentions"] = Json::array();
  }
  return out;
}

rt::awaitable<Result<Json>> chat_stream(const GatewayState& gateway, ChatStreamRegistry& registry, ChatTurnBody body,
                                        std::string sub_id, Channel ch) {
  auto reg = registry.insert(sub_id, co_await boost::asio::this_coro::executor);
  // Declared right after the insert, so that every co_return below runs its destructor.
  RegistrationGuard guard(registry, sub_id, reg.generation);
  StopReceiver& rx = reg.receiver;

  // Copy origin, client and token and release the locks at once: a slow turn
  // must not hold up token refresh or sign-out.
  auto api = copy_api(gateway);
  if (!api) co_return GatewayError::not_initialized();

  net::Request req;
  req.method = "POST";
  Json value = chat_turn_body_to_value(body);
  std::string path = "/v2/assistant/turns";
  // Both parts are needed: a spaceAsk without a spaceId goes to the plain turns path and is
  // otherwise ignored.
  bool space_path = body.has_space_ask && body.space_id;
  if (space_path) {
    // The space id moves into the path here. "mentions" has to be erased even if the page gave
    // none, since chat_turn_body_to_value fills it in. channelId is written as null when absent,
    // while title is left out.
    value.erase("conversationId");
    value.erase("spaceId");
    value.erase("mentions");
    value["channelId"] = body.space_ask_channel_id ? Json(*body.space_ask_channel_id) : Json();
    if (body.space_ask_title) value["title"] = *body.space_ask_title;
    path = "/v2/spaces/" + gateway::encode_path_segment(*body.space_id) + "/asks";
  }
  auto parsed = net::parse_url(api->origin + path);
  if (!parsed) co_return GatewayError::network("invalid url: " + parsed.error());
  req.url = *parsed;
  if (!gateway::add_bearer_header(req, api->token).ok())
    co_return GatewayError::network("invalid header value for authorization");
  // Only a space ask carries the key as a header; the body keeps its idempotencyKey member on both
  // paths.
  if (space_path && body.idempotency_key) {
    if (!net::is_valid_header_value(*body.idempotency_key))
      co_return GatewayError::network("invalid header value for Idempotency-Key");
    req.headers.set("Idempotency-Key", *body.idempotency_key);
  }
  req.headers.set("content-type", "application/json");
  req.body = json::dump(value);

  // Copied before the request is moved away below, as the chunk loop needs the token for each
  // wait.
  net::CancelToken cancel = req.cancel;
  auto opened = co_await open_racing_stop(rx, api->client, std::move(req));
  if (opened.waited == Waited::stopped) co_return Json();
  if (opened.error) co_return gateway::gateway_error_from_http(*opened.error);
  net::ResponseStream& stream = *opened.stream;

  // The status and body text become the error message: a 503 with the body "busy" gives
  // "503:busy". No final frame can have been sent yet, so the empty one goes first.
  if (stream.status() < 200 || stream.status() > 299) {
    std::string text = co_await gateway::read_text_or_empty(stream);
    emit_stream_error(ch, fmt::format("{}:{}", stream.status(), text));
    co_return Json();
  }

  // Lives across chunks, so an event cut between two of them is completed by the next push.
  sse::SseBuffer buf(8192);
  bool ended_by_server_event = false;
  bool final_sent = false;
  for (;;) {
    auto chunk = co_await next_chunk_racing_stop(rx, stream, cancel);
    if (chunk.waited == Waited::stopped) co_return Json();
    if (chunk.error) {
      log::warn(kTarget, "chat_stream: stream interrupted (is_timeout={}): {}{}", chunk.error->is_timeout(),
                chunk.error->message, "");
      emit_stream_error(ch, "stream_interrupted", final_sent);
      co_return Json();
    }
    if (!chunk.bytes) {
      // A body that ends before the turn said done or error would leave the
      // page waiting on a turn that silently stopped.
      if (!ended_by_server_event) emit_stream_error(ch, "stream_interrupted", final_sent);
      co_return Json();
    }
    buf.push(*chunk.bytes);
    // One chunk may complete several events or none, so the buffer is drained before the next
    // wait.
    for (;;) {
      auto next = buf.next_event();
      if (std::holds_alternative<sse::NeedMore>(next)) break;
      // An overflow and an unreadable event both fall through to the failure below the branches;
      // the other outcomes leave by continue, break or return.
      std::string decode_error;
      if (auto* ov = std::get_if<sse::SseOverflow>(&next)) {
        decode_error = ov->message();
      } else {
        auto got = chat_frame_from_event(std::get<sse::SseEvent>(next));
        using W = ChatEventOutcome::What;
        if (got.what == W::skip) continue;
        if (got.what == W::dropped_kind) {
          log::debug(kNormalizeTarget, "chat-stream: dropping unhandled gateway kind '{}'", got.text);
          continue;
        }
        if (got.what == W::frame) {
          const FrameKind kind = got.frame.kind;
          if (!send_frame(ch, got.frame)) {
            log::debug(kTarget, "chat_stream: channel send failed (webview gone)");
            co_return Json();
          }
          // The loop does not stop here but reads on to the end of the body. The flag keeps that
          // end from being reported as an interruption.
          if (kind == FrameKind::done || kind == FrameKind::error) ended_by_server_event = true;
          if (kind == FrameKind::final_) final_sent = true;
          continue;
        }
        decode_error = std::move(got.text);
      }
      // One unreadable event ends the whole turn; events still in the buffer are not sent.
      log::warn(kTarget, "chat_stream: envelope decode failed: {}", decode_error);
      emit_stream_error(ch, "decode_failed:" + decode_error, final_sent);
      co_return Json();
    }
  }
}

}  // namespace wendral::streams
