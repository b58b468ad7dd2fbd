// The agent-inbox thread subscription and the run replay: timeline event
// streams turned into SubFrame frames.
#include <fmt/format.h>

#include "gateway/encoding.hpp"
#include "core/log.hpp"
#include "streams/commands.hpp"
#include "streams/sse.hpp"
#include "streams/timeline.hpp"

namespace wendral::streams {
namespace {
// Forwards timeline events from a gateway event stream to the caller's channel as the frames of
// one subscription. Both coroutines register under the given sub_id, open the stream, cut its
// chunks into events with a buffer and pass the admitted ones through the dispatcher to a frame
// builder. The thread subscription reconnects from the last event id until a limit, a refusal or a
// settling event ends it, while the run replay reads a single connection. A stop ends either of
// them without sub_done.
constexpr const char* kAgentTarget = "wendral::chat::commands";

// An event lacking a name or data is dropped here, so callers may dereference ev.data after a true
// result.
bool admitted(const sse::SseEvent& ev) {
  if (!ev.data || !ev.event) return false;
  return *ev.event == "entry" || *ev.event == "stream_delta" || *ev.event == "run_lifecycle";
}
}  // namespace

// The gateway and registry are references held across suspensions, so both must outlive the
// coroutine; the ids are taken by value and live in its frame. With consumer_settles true, neither
// a failed run nor a message ends the subscription.
rt::awaitable<Result<Json>> chat_thread_subscribe(const GatewayState& gateway, ChatStreamRegistry& registry,
                                                  std::string agent_id, std::string thread_id, std::string sub_id,
                                                  Channel ch, bool consumer_settles) {
  // Copied once, so the limits stay the same for the whole subscription.
  const StreamTuning tuning = registry.tuning;
  auto reg = registry.insert(sub_id, co_await boost::asio::this_coro::executor);
  RegistrationGuard guard(registry, sub_id, reg.generation);
  StopReceiver& rx = reg.receiver;

  const std::string path = "/v2/agents/" + gateway::encode_path_segment(agent_id) + "/inbox/" +
                           gateway::encode_path_segment(thread_id) + "/stream";
  const auto start = tuning.now();
  auto elapsed = [&] { return tuning.now() - start; };
  std::optional<std::string> last_event_id;
  unsigned attempts = 0;
  unsigned oversized_run = 0;

  // False means the wait did not run its full length; the callers then finish without another
  // frame.
  auto pause = [&]() -> rt::awaitable<bool> {
    co_return co_await backoff_wait(rx, tuning.pause()) == BackoffResult::elapsed;
  };

  for (;;) {
    // Counts every pass, and a good connection does not reset it. With thread_attempts at 3, three
    // connections may be tried and the fourth pass sends sub_done.
    if (attempts >= tuning.thread_attempts) {
      send_sub_frame(ch, sub_done());
      co_return Json();
    }
    attempts++;
    if (elapsed() >= tuning.thread_lifetime) {
      send_sub_frame(ch, sub_done());
      co_return Json();
    }
    // The count rises by one per overflowing connection, so the third one without a good
    // connection in between ends here.
    if (oversized_run > 2) {
      log::warn(
          kAgentTarget,
          "chat_thread_subscribe: {}, connections in a row ended on a frame over {} bytes after Last-Event-ID {}; "
          "ending without sub_done (the store reconciles the reply from REST)",
          3, sse::kOverflowLimit, debug_optional(last_event_id));
      co_return Json();
    }
    auto api = copy_api(gateway);
    if (!api) co_return GatewayError::not_initialized();

    auto conn = co_await connect_event_stream(rx, *api, path, last_event_id);
    if (conn.waited == Waited::stopped) co_return Json();
    auto& stream = conn.stream;
    if (conn.error) {
      log::warn(kAgentTarget, "chat_thread_subscribe: connect failed: {}", conn.error->message);
      if (!co_await pause()) co_return Json();
      continue;
    }
    int status = stream->status();
    if (status == 429 || status >= 500) {
      log::warn(kAgentTarget, "chat_thread_subscribe: http {} (retryable)", status);
      // Released before the pause, so the connection is not held while waiting.
      stream.reset();
      if (!co_await pause()) co_return Json();
      continue;
    }
    if (status < 200 || status > 299) {
      log::warn(kAgentTarget, "chat_thread_subscribe: http {}", status);
      send_sub_frame(ch, sub_done());
      co_return Json();
    }

    // A new buffer for each connection keeps half an event from a broken stream from being joined
    // to the start of the next one.
    sse::SseBuffer buf(8192);
    bool events_seen = false, overflow = false, connection_over = false;
    while (!connection_over) {
      auto chunk = co_await next_chunk_racing_stop(rx, *stream, conn.cancel);
      if (chunk.waited == Waited::stopped) co_return Json();
      // A read error and a normal end are treated alike: both lead to a reconnect, not to
      // sub_done.
      if (chunk.error || !chunk.bytes) break;
      buf.push(*chunk.bytes);
      for (;;) {
        auto next = buf.next_event();
        if (auto* ov = std::get_if<sse::SseOverflow>(&next)) {
          log::warn(kAgentTarget, "chat_thread_subscribe: {} — reconnecting", ov->message());
          overflow = true;
          send_sub_frame(ch, sub_gap());
          connection_over = true;
          break;
        }
        if (std::holds_alternative<sse::NeedMore>(next)) {
          // Checked only once the buffer has no whole event left, so events already received are
          // handled before the lifetime closes the connection.
          if (elapsed() > tuning.thread_lifetime - Millis(1)) connection_over = true;
          break;
        }
        auto& ev = std::get<sse::SseEvent>(next);
        events_seen = true;
        // Recorded before any filtering, so the resume position also moves past events that are
        // not forwarded.
        if (ev.id) last_event_id = ev.id;
        // The server's own notice only reports a gap; reading goes on over the same connection.
        if (ev.event && *ev.event == "reconnect") {
          send_sub_frame(ch, sub_gap());
          continue;
        }
        if (!admitted(ev)) continue;
        auto d = dispatch_timeline_event(*ev.data);
        using W = DispatchedEvent::What;
        if (d.what == W::lifecycle) {
          // A lifecycle event without an agent id is let through, unlike an entry without a thread
          // id, which is skipped below.
          if (d.lifecycle->agent_id && *d.lifecycle->agent_id != agent_id) continue;
          send_sub_frame(ch, status_frame(*d.lifecycle));
          if (d.lifecycle->status == "failed" && !consumer_settles) {
            send_sub_frame(ch, sub_done());
            co_return Json();
          }
        } else if (d.what == W::delta) {
          if (d.delta->thread_id != thread_id) continue;
          send_sub_frame(ch, read_agent_event(*d.delta));
        } else if (d.what == W::approval || d.what == W::message) {
          if (!d.entry->thread_id || *d.entry->thread_id != thread_id) continue;
          if (d.what == W::approval) {
            send_sub_frame(ch, approval_frame(*d.entry));
          } else {
            send_sub_frame(ch, message_frame(*d.entry, agent_id, true));
            // The first message of this thread settles the subscription unless the consumer
            // decides that itself; an approval leaves it open.
            if (!consumer_settles) {
              send_sub_frame(ch, sub_done());
              co_return Json();
            }
          }
        }
      }
    }
    stream.reset();
    if (overflow) {
      oversized_run++;
      if (!co_await pause()) co_return Json();
    } else if (events_seen) {
      // Any event clears the count, even one that was filtered out. A connection that ended
      // without events leaves it as it was.
      oversized_run = 0;
    }
  }
}

// Makes one attempt without a Last-Event-ID, so a failed connect or a broken stream ends with
// sub_done rather than a retry.
rt::awaitable<Result<Json>> chat_run_replay(const GatewayState& gateway, ChatStreamRegistry& registry,
                                            std::string run_id, std::string sub_id, Channel ch) {
  auto reg = registry.insert(sub_id, co_await boost::asio::this_coro::executor);
  RegistrationGuard guard(registry, sub_id, reg.generation);
  StopReceiver& rx = reg.receiver;

  auto api = copy_api(gateway);
  if (!api) co_return GatewayError::not_initialized();
  const std::string path = "/v2/runs/" + gateway::encode_path_segment(run_id) + "/stream-replay";
  auto conn = co_await connect_event_stream(rx, *api, path, std::nullopt);
  if (conn.waited == Waited::stopped) co_return Json();
  if (conn.error) {
    log::warn(kAgentTarget, "chat_run_replay: connect failed: {}", conn.error->message);
    send_sub_frame(ch, sub_done());
    co_return Json();
  }
  auto& stream = *conn.stream;
  if (stream.status() < 200 || stream.status() > 299) {
    log::warn(kAgentTarget, "chat_run_replay: http {}", stream.status());
    send_sub_frame(ch, sub_done());
    co_return Json();
  }
  auto ct = gateway::content_type_text(stream.headers());
  // A substring test, so a value with parameters such as "text/event-stream; charset=utf-8" still
  // passes.
  if (ct.find("text/event-stream") == std::string::npos) {
    send_sub_frame(ch, sub_done());
    co_return Json();
  }

  sse::SseBuffer buf(8192);
  for (;;) {
    auto chunk = co_await next_chunk_racing_stop(rx, stream, conn.cancel);
    if (chunk.waited == Waited::stopped) co_return Json();
    if (chunk.error) {
      log::warn(kAgentTarget, "chat_run_replay: stream interrupted: {}", chunk.error->message);
      send_sub_frame(ch, sub_done());
      co_return Json();
    }
    if (!chunk.bytes) {
      send_sub_frame(ch, sub_done());
      co_return Json();
    }
    buf.push(*chunk.bytes);
    for (;;) {
      auto next = buf.next_event();
      if (std::holds_alternative<sse::NeedMore>(next)) break;
      if (auto* ov = std::get_if<sse::SseOverflow>(&next)) {
        log::warn(kAgentTarget, "chat_run_replay: {}", ov->message());
        send_sub_frame(ch, sub_done());
        co_return Json();
      }
      auto& ev = std::get<sse::SseEvent>(next);
      if (!admitted(ev)) continue;
      auto d = dispatch_timeline_event(*ev.data);
      using W = DispatchedEvent::What;
      if (d.what == W::lifecycle) {
        send_sub_frame(ch, status_frame(*d.lifecycle));
        const auto& s = d.lifecycle->status;
        // These three statuses end a replay, whereas the thread subscription stops on "failed"
        // alone.
        if (s == "completed" || s == "cancelled" || s == "failed") {
          send_sub_frame(ch, sub_done());
          co_return Json();
        }
      } else if (d.what == W::delta) {
        // A delta that cannot be sent ends the replay at once; the results of the other sends are
        // not looked at.
        if (!send_sub_frame(ch, read_agent_event(*d.delta))) co_return Json();
      } else if (d.what == W::message) {
        // The path already names the run, so nothing is filtered by agent or thread. Approval
        // entries match no branch and are not sent.
        send_sub_frame(ch, message_frame(*d.entry, "", false));
      }
    }
  }
}

}  // namespace wendral::streams
