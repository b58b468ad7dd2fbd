// The relay connection task (tickets, connecting, the socket's reader,
// writer, keepalive and watcher, back-off) and the relay handle that starts,
// notifies and stops it.
#include "relay/relay.hpp"

#include <time.h>

#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "core/log.hpp"
#include "relay/forward.hpp"
#include "relay/websocket.hpp"

#ifndef WENDRAL_APP_VERSION
// Used when the build defines no version; the hello sends it unless the tuning names one.
#define WENDRAL_APP_VERSION "0.0.0"
#endif

namespace wendral::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using local_mcp::LocalMcpState;
using local_mcp::RelayStatus;
using local_mcp::ServerRecord;
using local_mcp::ServerStatus;

namespace {
constexpr std::string_view kTarget = "wendral::relay";
constexpr std::string_view kMcpTarget = "wendral::local_mcp";
// Completion yields the error code as a value, so a cancelled timer resumes its loop normally
// instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A counter that wakes its one receiver when it moves (the relay handle's
// "connections changed"). Built on the stop signal: every bump is a change.
struct ChangeCounter {
  explicit ChangeCounter(asio::any_io_executor ex) : pair(streams::stop_channel_new(ex)) {}
  streams::StopPair pair;
  std::atomic<std::uint64_t> value{0};
};

Nanos clock_now(const RelayTuning& t) { return t.now ? t.now() : boot_clock_now(); }
double factor_of(const RelayTuning& t) { return t.backoff_factor ? t.backoff_factor() : relay_backoff_factor(); }
// Whole units of `second` in `d`.
std::int64_t units(Nanos d, const RelayTuning& t) {
  // Rounds down: with second at 1000 ms, 59.9 s is 59 units and misses a limit of 60. A second of
  // zero gives 0, which avoids the division and reaches none of the limits.
  auto unit = std::chrono::duration_cast<Nanos>(t.second).count();
  return unit > 0 ? d.count() / unit : 0;
}
// Takes fractions: 1.5 gives 1500 ms for a second of 1000 ms. The result is cut to whole
// milliseconds.
std::chrono::milliseconds scaled(double n, const RelayTuning& t) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(n * static_cast<double>(t.second.count())));
}

// How a socket ended decides what relay_task does next. Stopped ends the task, failed puts the
// reason into last_error, and reconnect is only logged; the last two both wait out the back-off
// before a new ticket is asked for.
struct SocketEnd {
  enum class Kind { stopped, failed, reconnect };
  Kind kind = Kind::failed;
  std::string reason;
};

// Read afresh from the state for the hello and for each update, so both carry the complete current
// list rather than a difference.
std::vector<HostedConnection> collect_hosted_connections(const LocalMcpState& state, const std::string& org) {
  std::vector<HostedConnection> out;
  for (const auto& r : state.servers())
    if (r.org_id && *r.org_id == org)
      if (auto h = hosted_connection_of(r)) out.push_back(std::move(*h));
  return out;
}

// The server whose connection the cloud revoked, back to ready; its id, or
// nothing when no record has the connection.
rt::awaitable<std::optional<std::string>> handle_connection_revoked(LocalMcpState& state, std::string connection_id) {
  // Serves only to find the server's id. The change below searches the list again by that id,
  // since the record may have changed or gone by the time the update runs.
  auto copy = state.server_by_connection(connection_id);
  if (!copy) co_return std::nullopt;
  std::string id = copy->id;
  bool found = false;
  // Captures locals by reference, which holds because they live in this coroutine's frame until
  // the update has been awaited.
  std::function<bool(std::vector<ServerRecord>&)> change = [&](std::vector<ServerRecord>& list) {
    for (auto& r : list) {
      if (r.id != id) continue;
      r.connection_id.reset();
      r.relay_token.reset();
      r.org_id.reset();
      // Any other status is kept: losing the cloud connection does not make a server ready that
      // was not usable before.
      if (r.status == ServerStatus::ready || r.status == ServerStatus::online || r.status == ServerStatus::offline)
        r.status = ServerStatus::ready;
      r.last_error = "Disconnected from Wendral on another device";
      found = true;
      return true;
    }
    return false;
  };
  co_await state.update(std::move(change));
  // The record vanished between the lookup and the update, so the caller hears the same as for an
  // unknown connection.
  if (!found) co_return std::nullopt;
  log::info(kMcpTarget, "local-mcp: connection {} revoked by the cloud; {} back to ready", connection_id, id);
  co_return id;
}

// One open relay socket: a reader, a writer, the keepalive ticker and a
// watcher of the stop signal and the change counter run side by side on the
// task's strand; the first to see an end ends the others.
class RelaySocket {
 public:
  // Keeps references to env, stop and changes, which must outlive the socket; relay_task holds all
  // three while it awaits run(). Members are initialised in the order of their declaration, so
  // org_ and t_ are ready when shared_ is built from them.
  RelaySocket(const RelayEnv& env, std::string org, std::string device, std::unique_ptr<WsClient> ws,
              streams::StopReceiver& stop, ChangeCounter& changes, asio::any_io_executor strand)
      : env_(env), t_(env.tuning), org_(std::move(org)), device_(std::move(device)), ws_(std::move(ws)),
        stop_(stop), changes_(changes), strand_(strand), ticker_(strand), ended_(strand, 1), closing_(strand, 1),
        shared_(std::make_shared<SocketShared>(strand, org_, t_.outgoing_budget, t_.permits, t_.stream_permits)) {}

  rt::awaitable<SocketEnd> run() {
    // Taken once the connection is open and before the hello. relay_task measures the socket's
    // lifetime from here to decide whether the back-off starts over.
    connected_at_ = clock_now(t_);
    last_tick_ = connected_at_;
    // Control frames do not come through reader() as text, so they are hooked up separately to
    // count as signs of life.
    ws_->on_control([this] { seen_inbound(); });

    // Hello, written before anything else.
    auto hosted = collect_hosted_connections(*env_.state, org_);
    // The ids are set before the hello goes out, so a request that arrives right behind it already
    // finds its connection announced.
    announce(hosted);
    std::string version = t_.app_version.empty() ? std::string(WENDRAL_APP_VERSION) : t_.app_version;
    auto hello = encode_c2s(c2s::Hello{device_, std::move(hosted), std::move(version)});
    if (auto e = co_await ws_->write_text(std::move(hello))) {
      finish({SocketEnd::Kind::failed, fmt::format("hello send failed: {}", *e)});
    } else {
      // Changes made before the hello are in it.
      if (changes_.pair.receiver.pending()) co_await changes_.pair.receiver.changed();
      // Returns when all five have ended. finish() sees to that: closing the queue releases
      // writer(), cancelling the ticker keepalive(), and the two channels watcher() and closer();
      // reader() ends when the connection is dropped or closed.
      co_await (reader() && writer() && keepalive() && watcher() && closer());
    }
    // Whatever still runs is left to end on its own; what it queues is dropped.
    shared_->out.close();
    // Releases request tasks that still wait for a permit; they get an empty one. Tasks hold
    // shared_ themselves, so it stays valid for them after this socket is gone.
    shared_->permits.close();
    in_flight_.clear();
    ws_->drop();
    // end_ is set on both paths: a failed hello calls finish() directly, and the loops run until
    // some part has called it.
    co_return std::move(*end_);
  }

  Nanos connected_at() const { return connected_at_; }

 private:
  // The first end wins. Later calls return at once, so a read error caused by our own closing
  // cannot replace the real reason.
  void finish(SocketEnd e) {
    if (end_) return;
    end_ = std::move(e);
    // Every end, EOF and socket errors too: a request still waiting on its
    // local server would otherwise hold that connection until its next byte.
    abort_in_flight();
    shared_->out.close();
    ticker_.cancel();
    // Both channels have one slot, so the wake is kept even if its receiver is not waiting yet.
    ended_.try_send(boost::system::error_code{});
    closing_.try_send(boost::system::error_code{});
    // A failed connection gets no closing handshake. For the other kinds the connection stays open
    // here, because closer() still needs it.
    if (end_->kind == SocketEnd::Kind::failed) ws_->drop();
  }

  // Our closing handshake after a stop or a reconnect (outcome ignored, its
  // own time limit), then the connection goes; a pending read ends with it.
  rt::awaitable<void> closer() {
    co_await closing_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (end_ && end_->kind != SocketEnd::Kind::failed) co_await ws_->close();
    ws_->drop();
  }

  // Sends no frames, unlike a cancel from the relay: the socket is ending, so there is nobody left
  // to answer. Clearing the map makes a second call harmless.
  void abort_in_flight() {
    for (auto& [id, h] : in_flight_) h->abort->fire();
    in_flight_.clear();
  }

  // Request tasks do not remove themselves from the map; they set done, and the reader sweeps
  // before it handles the next text frame.
  void purge_finished_requests() { std::erase_if(in_flight_, [](const auto& kv) { return kv.second->done.load(); }); }

  void seen_inbound() {
    // Any frame from the relay shows the socket is alive.
    awaiting_pong_ = false;
    missed_pongs_ = 0;
  }

  // Passes on the full set of ids, so a connection that has left the list is no longer in it.
  void announce(const std::vector<HostedConnection>& list) {
    std::set<std::string> ids;
    for (const auto& h : list) ids.insert(h.connection_id);
    shared_->set_announced(std::move(ids));
  }

  rt::awaitable<void> reader() {
    while (!end_) {
      WsMessage m = co_await ws_->read();
      // The end may have come while the read was pending; whatever arrived then is dropped unread.
      if (end_) break;
      switch (m.kind) {
        case WsMessage::Kind::eof: finish({SocketEnd::Kind::failed, "relay closed the socket"}); break;
        case WsMessage::Kind::error: finish({SocketEnd::Kind::failed, fmt::format("socket error: {}", m.data)}); break;
        case WsMessage::Kind::close:
          abort_in_flight();
          // A close without a code counts as failed. Code 4002 alone means reconnect and leaves
          // last_error as it is, while 1001, say, becomes "close 1001: ..." in the status.
          if (!m.close_code)
            finish({SocketEnd::Kind::failed, "close"});
          else
            finish({*m.close_code == 4002 ? SocketEnd::Kind::reconnect : SocketEnd::Kind::failed,
                    fmt::format("close {}: {}", *m.close_code, m.reason)});
          break;
        // The protocol uses text frames only, so a binary one proves the relay is alive and its
        // content is ignored.
        case WsMessage::Kind::binary:
          seen_inbound();
          break;
        case WsMessage::Kind::text: {
          seen_inbound();
          purge_finished_requests();
          auto frame = parse_s2c(m.data);
          // One bad frame does not cost the connection or the requests running on it.
          if (!frame) {
            log::warn(kTarget, "relay: unreadable frame ({})", frame.error());
            break;
          }
          // Awaited, so frames take effect one after another in the order they came. A request is
          // only spawned in there and does not hold up the next read.
          co_await act(std::move(frame.value()));
          break;
        }
      }
    }
  }

  rt::awaitable<void> act(S2C frame) {
    if (auto* r = std::get_if<s2c::HttpRequest>(&frame)) {
      auto handle = std::make_shared<RequestHandle>();
      // Copied first, because the request is moved into the task before the map entry is made.
      std::string id = r->request_id;
      // Everything the task needs is shared or copied, so it can outlive this socket.
      RequestContext ctx{env_.state, env_.credentials, env_.bridge, shared_, handle};
      rt::spawn(relay_request_task(std::move(ctx), std::move(*r)));
      in_flight_[id] = std::move(handle);  // one already there runs on untracked
    } else if (auto* c = std::get_if<s2c::Cancel>(&frame)) {
      auto it = in_flight_.find(c->request_id);
      // Already swept, cancelled before or never seen: in each case there is nothing to answer.
      if (it == in_flight_.end()) co_return;
      auto h = std::move(it->second);
      in_flight_.erase(it);
      // push_when_room takes the same gate for its abort check and its push. So either the task's
      // frame is queued before the error below, or the task finds the abort fired and queues
      // nothing more.
      std::lock_guard gate(h->gate);
      // Its last frame may be queued while the task is still ending: the
      // request is over, and a cancel of a finished request sends nothing.
      if (h->answered.load()) co_return;
      h->abort->fire();
      // Not urgent on purpose: with two http_body frames of this request still queued, the error
      // has to follow them, and the urgent queue would put it in front.
      shared_->out.push_now({encode_c2s(c2s::HttpError{c->request_id, "cancelled", "cancelled by relay"}),
                             OutgoingItem::Kind::frame});
    } else if (std::holds_alternative<s2c::Ping>(frame)) {
      // Urgent, so a queue full of answer bodies does not delay the pong.
      shared_->out.push_now({encode_c2s(c2s::Pong{}), OutgoingItem::Kind::frame}, true);
    } else if (auto* a = std::get_if<s2c::HelloAck>(&frame)) {
      log::info(kTarget, "relay: hello_ack, {} hosted connection(s)", a->hosted.size());
      auto since = local_mcp::now_rfc3339();
      // The status turns to connected only on this acknowledgement; an open socket with a sent
      // hello is not enough. An earlier error is cleared at the same moment.
      env_.state->write_relay_status([&](RelayStatus& s) {
        s.connected = true;
        s.since = since;
        s.last_error.reset();
      });
      co_await env_.state->set_org_servers_online(org_, true);
    } else if (auto* v = std::get_if<s2c::ConnectionRevoked>(&frame)) {
      auto id = co_await handle_connection_revoked(*env_.state, v->connection_id);
      if (!id) log::info(kTarget, "relay: connection_revoked for unknown connection {}; ignored", v->connection_id);
    }
    // S2C::Pong: the liveness mark above is all it does.
  }

  // After the hello this is the one place that writes text to the socket, so frames from many
  // tasks never interleave.
  rt::awaitable<void> writer() {
    while (!end_) {
      auto item = co_await shared_->out.pop();
      // An item popped just as the socket ended is discarded.
      if (!item || end_) break;
      auto kind = item->kind;
      if (auto e = co_await ws_->write_text(std::move(item->text))) {
        // Sets end_, so the loop condition ends the writer without a break.
        finish({SocketEnd::Kind::failed,
                fmt::format("{}: {}", kind == OutgoingItem::Kind::ping ? "ping send failed" : "send failed", *e)});
      }
    }
  }

  rt::awaitable<void> keepalive() {
    while (!end_) {
      // Ticks come every 5 units, so the limits below are noticed up to one tick late.
      ticker_.expires_after(scaled(5, t_));
      auto [ec] = co_await ticker_.async_wait(kTuple);
      if (end_) break;
      (void)ec;
      Nanos now = clock_now(t_);
      std::optional<Nanos> gap;
      // A clock that went backwards gives no gap at all rather than a negative one.
      if (now >= last_tick_) gap = now - last_tick_;
      last_tick_ = now;
      // A tick is due every 5 units, so 60 or more means the machine slept: after ten minutes
      // asleep the gap is about 600. The connection is replaced at once instead of waiting for two
      // lost pings.
      if (gap && units(*gap, t_) >= 60) {
        abort_in_flight();
        finish({SocketEnd::Kind::reconnect, "clock jumped (wake from sleep)"});
        break;
      }
      // With a silent relay the first ping goes out at 5, is counted as missed at 20, the second
      // goes out at 25 and is missed at 40, which ends the socket. Clearing awaiting_pong_ keeps
      // one ping from being counted twice, and any inbound frame in between sets the count back to
      // zero.
      if (awaiting_pong_ && last_ping_ && now >= *last_ping_ && units(now - *last_ping_, t_) >= 15) {
        awaiting_pong_ = false;
        missed_pongs_++;
        if (missed_pongs_ >= 2) {
          abort_in_flight();
          finish({SocketEnd::Kind::reconnect, fmt::format("no pong to {} consecutive pings", 2)});
          break;
        }
      }
      // The first tick pings at once, as last_ping_ is still empty. The time noted is when the
      // ping was queued, not when it was written.
      if (!last_ping_ || (now >= *last_ping_ && units(now - *last_ping_, t_) >= 20)) {
        last_ping_ = now;
        awaiting_pong_ = true;
        shared_->out.push_now({std::string(kKeepalivePing), OutgoingItem::Kind::ping}, true);
      }
    }
  }

  rt::awaitable<void> watcher() {
    while (!end_) {
      // Looked at before each wait, so a stop sent while the hello was being written or an update
      // was handled is not slept through.
      if (stop_.value() || stop_.pending()) {
        abort_in_flight();
        finish({SocketEnd::Kind::stopped, {}});
        break;
      }
      // The index of the result follows the order here: 0 for the stop, 1 for a change, 2 for the
      // socket's end. Reordering the operands would swap the branches below.
      auto woke = co_await (stop_.changed() || changes_.pair.receiver.changed() ||
                            ended_.async_receive(asio::as_tuple(asio::use_awaitable)));
      if (end_) break;
      if (woke.index() == 0) {
        abort_in_flight();
        finish({SocketEnd::Kind::stopped, {}});
        break;
      }
      if (woke.index() == 1) {
        if (stop_.value() || stop_.pending()) continue;  // the stop is handled first
        // Several changes before this point result in a single update, which is enough because the
        // whole list is sent.
        auto hosted = collect_hosted_connections(*env_.state, org_);
        announce(hosted);
        shared_->out.push_now({encode_c2s(c2s::ConnectionsUpdate{std::move(hosted)}), OutgoingItem::Kind::announce},
                              true);
      }
    }
  }

  const RelayEnv& env_;
  const RelayTuning& t_;
  std::string org_;
  std::string device_;
  std::unique_ptr<WsClient> ws_;
  streams::StopReceiver& stop_;
  ChangeCounter& changes_;
  asio::any_io_executor strand_;
  asio::steady_timer ticker_;
  // Two channels rather than one, since a single wake would reach either watcher() or closer() but
  // not both.
  asio::experimental::channel<void(boost::system::error_code)> ended_;
  asio::experimental::channel<void(boost::system::error_code)> closing_;
  std::shared_ptr<SocketShared> shared_;
  // This and the fields below have no lock; the five loops share them because they run on one
  // strand.
  std::map<std::string, std::shared_ptr<RequestHandle>> in_flight_;
  // Empty while the socket is in use; the loops test it after each wait to learn that it has
  // ended.
  std::optional<SocketEnd> end_;
  Nanos connected_at_{};
  Nanos last_tick_{};
  std::optional<Nanos> last_ping_;
  bool awaiting_pong_ = false;
  std::uint32_t missed_pongs_ = 0;
};

enum class WaitOutcome { stopped, elapsed };

rt::awaitable<WaitOutcome> wait_or_stop(streams::StopReceiver& stop, std::chrono::milliseconds d) {
  auto r = co_await streams::backoff_wait(stop, d);
  co_return r == streams::BackoffResult::stopped ? WaitOutcome::stopped : WaitOutcome::elapsed;
}

// Parameters are taken by value because the coroutine runs on long after start() has returned, and
// may outlive the Relay itself.
rt::awaitable<void> relay_task(RelayEnv env, std::string org_id, streams::StopReceiver stop,
                               std::shared_ptr<ChangeCounter> changes, std::shared_ptr<local_mcp::AbortSignal> kill) {
  auto strand = co_await asio::this_coro::executor;
  const RelayTuning& t = env.tuning;
  auto& state = *env.state;
  std::uint32_t attempt = 0;
  auto bump = [&attempt] {
    // Stays at the maximum instead of wrapping to 0, which would bring back the shortest delay.
    if (attempt != UINT32_MAX) attempt++;
  };
  // A failed attempt: its text in the status, then the back-off.
  auto record_failure = [&](std::string text) -> rt::awaitable<bool> {
    state.write_relay_status([&](RelayStatus& s) { s.last_error = std::move(text); });
    // The delay is computed for a second of 1000 ms and then scaled: 2000 with second at 10 ms
    // becomes 20 ms. The count goes up only after the wait, so a first failure uses attempt 0.
    auto d = std::chrono::milliseconds(relay_backoff_delay(attempt, factor_of(t)) * t.second.count() / 1000);
    if (co_await wait_or_stop(stop, d) == WaitOutcome::stopped) co_return false;
    bump();
    co_return true;
  };

  for (;;) {
    if (stop.value() || kill->fired()) co_return;
    std::string device = env.device_id ? env.device_id() : std::string();
    if (device.empty()) {
      // Having no device yet is a normal state, not a failure: it is polled every 1.5 units
      // without touching the status or the attempt count.
      if (co_await wait_or_stop(stop, scaled(1.5, t)) == WaitOutcome::stopped) co_return;
      continue;
    }
    std::optional<Json> body = Json::object();
    (*body)["deviceId"] = device;
    std::string method = "POST", path = "/v2/members/me/device-relay/ticket";
    auto ticket = co_await env.api(std::move(method), std::move(path), std::move(body));
    // The API call is not tied to the stop signal, so the abort that may have fired meanwhile is
    // checked as soon as it returns.
    if (kill->fired()) co_return;
    if (!ticket) {
      const auto& e = ticket.error();
      // Signed out is treated like a missing device, a quiet wait, so that signing in is picked up
      // within about 1.5 units instead of after a long back-off.
      if (e.kind == local_mcp::ApiError::Kind::not_signed_in) {
        if (co_await wait_or_stop(stop, scaled(1.5, t)) == WaitOutcome::stopped) co_return;
        continue;
      }
      log::warn(kTarget, "device-relay ticket failed: {}", e.display());
      if (!co_await record_failure(e.display())) co_return;
      continue;
    }
    auto reply = read_ticket_reply(ticket.value());
    if (!reply) {
      if (!co_await record_failure(fmt::format("ticket reply unreadable: {}", reply.error()))) co_return;
      continue;
    }
    // Built anew on each round, since the ticket comes from the reply just received.
    auto url = relay_connect_url(reply->relay_url, org_id, device, reply->ticket, t.hosts);
    if (!url) {
      if (!co_await record_failure(url.error())) co_return;
      continue;
    }
    state.write_relay_status([&](RelayStatus& s) { s.relay_url = reply->relay_url; });

    // The connect races the stop signal; its own limit covers every step.
    auto abort = local_mcp::AbortSignal::make();
    auto guard = stop.on_wake([abort] { abort->fire(); });
    auto kill_reg = kill->on_abort([abort] { abort->fire(); });
    WsLimits limits;
    limits.connect_timeout = scaled(15, t);
    limits.close_timeout = scaled(2, t);
    limits.ca_file = t.ca_file;
    auto ws = co_await ws_connect(strand, std::move(url.value()), limits, t.user_agent, abort);
    // Comes before the failure handling, so an aborted connect is not recorded as an error. A
    // connection that did succeed goes with ws.
    if (stop.value() || stop.pending() || kill->fired()) co_return;
    if (!ws) {
      const auto& f = ws.error();
      if (f.kind == WsConnectFailure::Kind::aborted) co_return;
      if (f.kind == WsConnectFailure::Kind::timed_out) {
        if (!co_await record_failure("relay connect timed out")) co_return;
      } else {
        log::warn(kTarget, "relay connect failed: {}", f.message);
        if (!co_await record_failure(fmt::format("relay connect failed: {}", f.message))) co_return;
      }
      continue;
    }

    RelaySocket socket(env, org_id, device, std::move(ws.value()), stop, *changes, strand);
    SocketEnd end = co_await socket.run();

    // Done for every kind of end, a stop included, before the kind is looked at, so neither the
    // status nor the servers stay online without a socket.
    state.write_relay_status([](RelayStatus& s) {
      s.connected = false;
      s.since.reset();
    });
    co_await state.set_org_servers_online(org_id, false);
    // A socket that lasted 60 units counts as a success and starts the back-off over. One that
    // lasted 59 raises the count, so a relay that accepts and soon drops us is not called at the
    // fastest pace.
    if (units(clock_now(t) - socket.connected_at(), t) >= 60)
      attempt = 0;
    else
      bump();
    if (end.kind == SocketEnd::Kind::stopped) co_return;
    if (end.kind == SocketEnd::Kind::failed) {
      log::info(kTarget, "relay socket ended: {}", end.reason);
      state.write_relay_status([&](RelayStatus& s) { s.last_error = end.reason; });
    } else {
      log::info(kTarget, "relay socket reconnecting: {}", end.reason);
    }
    // Unlike in record_failure, the count was adjusted before this wait: a short-lived first
    // socket waits with attempt 1, a long-lived one with attempt 0.
    auto d = std::chrono::milliseconds(relay_backoff_delay(attempt, factor_of(t)) * t.second.count() / 1000);
    if (co_await wait_or_stop(stop, d) == WaitOutcome::stopped) co_return;
  }
}

}  // namespace

Nanos boot_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

// ---- the handle -------------------------------------------------------------------

struct Relay::Handle {
  // What start() keeps of a running task. The task itself holds the receiving ends, so the handle
  // can be dropped while it is still finishing.
  std::string org_id;
  streams::StopSender stop;
  std::shared_ptr<ChangeCounter> changes;
  std::shared_ptr<local_mcp::AbortSignal> kill;  // the abort of join_or_abort
  // Set by the completion handler of the spawned task, also when it ended with an exception.
  std::shared_ptr<std::atomic<bool>> ended;
};

// Fills in what the caller left empty. The state must be set, as both the default bridge and
// stop() go through it.
Relay::Relay(RelayEnv env) : env_(std::move(env)) {
  if (!env_.credentials.bearer) env_.credentials = local_credentials(env_.state);
  if (!env_.bridge) env_.bridge = std::make_shared<Bridge>(env_.state->http_client());
}

// Defined here because Handle is incomplete in the header, and destroying the slot needs the full
// type.
Relay::~Relay() = default;

void Relay::notify_connections_changed() {
  std::lock_guard lock(slot_mu_);
  if (!slot_) return;
  slot_->changes->value.fetch_add(1);
  // On this pair the signal means a change, not a stop: it wakes watcher(), which sends the new
  // list.
  slot_->changes->pair.sender.send_stop();
}

void Relay::stop() {
  std::unique_ptr<Handle> h;
  {
    std::lock_guard lock(slot_mu_);
    // Empties the slot under the lock and does the rest outside it, so running_org() already
    // reports nothing while the task is still ending.
    h = std::move(slot_);
  }
  if (h) {
    h->stop.send_stop();
    // join_or_abort: two seconds for the task to end, then it is aborted.
    auto kill = h->kill;
    auto ended = h->ended;
    auto grace = std::chrono::milliseconds(2 * env_.tuning.second.count());
    rt::spawn([kill, ended, grace]() -> rt::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      auto deadline = std::chrono::steady_clock::now() + grace;
      // Polls every 20 ms for up to 2 units, so stop() itself returns at once and never waits for
      // the task.
      while (!ended->load() && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(kTuple);
      }
      if (!ended->load()) kill->fire();
    });
  }
  // reset_relay_status
  env_.state->write_relay_status([](RelayStatus& s) {
    s.connected = false;
    s.since.reset();
  });
}

void Relay::start(std::string org_id) {
  {
    std::lock_guard lock(slot_mu_);
    if (slot_ && slot_->org_id == org_id) {
      slot_->changes->value.fetch_add(1);
      slot_->changes->pair.sender.send_stop();
      return;
    }
  }
  // Called after the lock is released: stop() takes slot_mu_ itself, and locking that mutex twice
  // on one thread would hang.
  stop();
  // Each task gets a strand of its own, so an old task that is still ending does not hold up the
  // new one.
  auto strand = asio::make_strand(rt::executor());
  auto stop_pair = streams::stop_channel_new(strand);
  auto changes = std::make_shared<ChangeCounter>(strand);
  auto kill = local_mcp::AbortSignal::make();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto live = live_;
  // Counted before the task is spawned, so live_tasks() never falls below the tasks actually
  // running. The completion handler takes it back.
  live->fetch_add(1);
  // The task gets a copy of org_id, because the handle below takes the original by move.
  asio::co_spawn(strand, relay_task(env_, org_id, std::move(stop_pair.receiver), changes, kill),
                 [ended, live](std::exception_ptr e) {
                   ended->store(true);
                   live->fetch_sub(1);
                   if (e) rt::report_uncaught(e);
                 });
  auto h = std::make_unique<Handle>(Handle{std::move(org_id), std::move(stop_pair.sender), changes, kill, ended});
  // Declared outside the locked block, so a displaced handle is destroyed only after the lock has
  // been released.
  std::unique_ptr<Handle> displaced;
  {
    std::lock_guard lock(slot_mu_);
    displaced = std::move(slot_);  // another start's handle: dropping it closes its stop signal
    slot_ = std::move(h);
  }
}

rt::awaitable<void> Relay::close_bridge_session_for(std::string server_id) {
  co_await env_.bridge->close_session_for(std::move(server_id));
}

std::optional<std::string> Relay::running_org() const {
  std::lock_guard lock(slot_mu_);
  if (!slot_) return std::nullopt;
  return slot_->org_id;
}

std::optional<std::string> startup_relay_org(const std::vector<ServerRecord>& servers) {
  for (const auto& r : servers) {
    // With A unconnected, B connected but without an organisation and C connected with one, B
    // decides and the answer is nothing; C is not considered.
    if (!r.connection_id) continue;
    return r.org_id;  // the first connected one decides, with or without an organisation
  }
  return std::nullopt;
}

rt::awaitable<void> relay_startup(std::shared_ptr<Relay> relay) {
  auto state = relay->env().state;
  // Must come before servers() is read, since the list is what the rule works on.
  co_await state->ensure_servers_loaded();
  if (auto org = startup_relay_org(state->servers())) relay->start(std::move(*org));
}

}  // namespace wendral::relay
