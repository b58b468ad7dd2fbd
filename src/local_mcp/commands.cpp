// local_mcp_list, local_mcp_relay_status, local_mcp_add and the start-up task.
#include "local_mcp/commands.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"
#include "local_mcp/account.hpp"
#include "local_mcp/headers.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

namespace {
// Lists the stored servers, reports the relay status and adds new servers. Adding runs in stages:
// check_add_args cleans the input, the folded name is compared with the stored ones, the server is
// probed, and the outcome is written into a record that is stored even when the probe failed. The
// name is compared again inside the update, because the list can change while the probe is
// awaited. The commands that use the server list first await ensure_servers_loaded.
constexpr std::string_view kCommandsLog = "wendral::local_mcp::commands";

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "é" takes
// two bytes and counts as one, so the name limit does not depend on the script.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::string folded_name(std::string_view name) {
  auto trimmed = gateway::trim_unicode(name);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
  // become a dotless i and the same two names could compare differently.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string new_server_id() {
  std::uint8_t b[16];
  std::string why;
  // Throws instead of returning an error, so in local_mcp_add this leaves the coroutine as an
  // exception, before the probe and before anything is stored.
  if (!gateway::os_random_bytes(b, sizeof b, &why)) throw std::runtime_error("no random source: " + why);
  // The high half of byte 6 holds the UUID version and the top two bits of byte 8 the variant:
  // 0xFF becomes 0x4F here and 0xBF on the next line.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string id = "lm_";
  // Two digits with a leading zero for each byte keep the length fixed at 32.
  for (auto v : b) id += fmt::format("{:02x}", v);
  return id;
}

// Absent and blank text both mean automatic. Case and outer spaces are ignored, and the error
// quotes the text after that cleaning.
Result<TransportChoice, std::string> transport_choice_of(const std::optional<std::string>& text) {
  if (!text) return TransportChoice::automatic;
  std::string t = ascii::to_lower(gateway::trim_unicode(*text));
  if (t.empty() || t == "auto") return TransportChoice::automatic;
  if (t == "http" || t == "streamable_http" || t == "streamable-http") return TransportChoice::streamable_http;
  if (t == "sse") return TransportChoice::sse;
  return err(fmt::format("unknown transport `{}` (use auto, streamable_http or sse)", t));
}

Result<CheckedAdd, std::string> check_add_args(const AddArgs& a) {
  CheckedAdd c;
  c.name = std::string(gateway::trim_unicode(a.name));
  if (c.name.empty()) return err(std::string("give the server a name"));
  if (scalar_count(c.name) > 80) return err(std::string("keep the name under 80 characters"));
  auto parsed = net::parse_url(gateway::trim_unicode(a.url));
  if (!parsed) return err("that is not a valid URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return err(std::string("the server URL must start with http:// or https://"));
  if (!parsed->has_host() || parsed->host.empty()) return err(std::string("the server URL needs a host"));
  // The parser's spelling replaces what the user typed, so the probe, the account id and the
  // stored record work from the same text.
  c.url = parsed->href();
  if (a.static_token) {
    std::string t(gateway::trim_unicode(*a.static_token));
    // A blank token counts as none, so the server is added without authentication instead of with
    // an empty bearer token.
    if (!t.empty()) c.static_token = std::move(t);
  }
  auto choice = transport_choice_of(a.transport);
  if (!choice) return err(choice.error());
  c.choice = choice.value();
  // Sorting a copy makes the stored order, and which bad header is reported first, independent of
  // the order in which the page sent them.
  HeaderPairs sorted = a.headers;
  std::sort(sorted.begin(), sorted.end());
  for (auto& [raw_name, value] : sorted) {
    std::string name(gateway::trim_unicode(raw_name));
    // Rows with a blank name are dropped without looking at their value, and they do not count
    // towards the limit of 32 below.
    if (name.empty()) continue;
    if (!net::is_token(name)) return err(fmt::format("`{}` is not a valid header name", name));
    if (!gateway::is_valid_header_value(value)) return err(fmt::format("the value for header `{}` is not valid", name));
    if (!forwardable_header(name)) return err(fmt::format("header `{}` cannot be customised", name));
    c.headers.emplace_back(std::move(name), value);
  }
  if (c.headers.size() > 32) return err(std::string("keep custom headers under 32"));
  return c;
}

rt::awaitable<Json> local_mcp_list(LocalMcpState& state) {
  co_await state.ensure_servers_loaded();
  co_return server_views_of(state.servers());
}

Json local_mcp_relay_status(const LocalMcpState& state) { return relay_status_reply(state.read_relay_status()); }

namespace {
std::string duplicate_message(const std::string& name) {
  return fmt::format("a server named \"{}\" already exists — pick another name", name);
}

// Expects a name that is already folded; the stored names are folded here on each call.
bool name_taken(const std::vector<ServerRecord>& list, const std::string& folded) {
  for (const auto& r : list)
    if (folded_name(r.name) == folded) return true;
  return false;
}
}  // namespace

rt::awaitable<Result<Json, std::string>> local_mcp_add(LocalMcpState& state, AddArgs args) {
  co_await state.ensure_servers_loaded();
  auto checked = check_add_args(args);
  if (!checked) co_return err(checked.error());
  CheckedAdd c = std::move(checked.value());
  std::string folded = folded_name(c.name);
  // Spares the probe when the name is already known to be taken. The deciding check is the one
  // inside the update.
  if (name_taken(state.servers(), folded)) co_return err(duplicate_message(c.name));

  ServerRecord r;
  r.id = new_server_id();
  r.name = c.name;
  r.url = c.url;
  r.auth = c.static_token ? AuthState::static_token(*c.static_token) : AuthState::none();
  r.transport = Transport::streamable_http;
  r.headers = c.headers;
  // The record starts out as failed. A successful probe makes it ready and a sign-in request makes
  // it needs_auth; the other outcomes leave this value and fill in last_error.
  r.status = ServerStatus::error;
  r.added_at = now_rfc3339();

  ProbeRequest probe{state.http_client(), c.url, c.static_token, c.headers, c.choice};
  ProbeTuning tuning = state.config().probe;
  auto outcome = co_await probe_server(std::move(probe), std::move(tuning));
  if (outcome) {
    auto& o = outcome.value();
    r.status = ServerStatus::ready;
    r.transport = o.transport;
    // Needs the probe's result: without a readable subject in the token, the name the server
    // reported becomes the subject.
    r.external_account_id = external_account_id(c.static_token, o.server_name, c.url);
    r.account_label = r.name;
    r.server_name = o.server_name;
    r.server_version = o.server_version;
    r.tools = std::move(o.tools);
  } else {
    const ProbeFailure& f = outcome.error();
    // The same refusal has two meanings. With a token supplied, that token was rejected and the
    // status stays error; without one, the server wants a sign-in, and its challenge is kept in
    // the record for that.
    if (f.kind == ProbeFailure::Kind::sign_in_required && c.static_token) {
      r.last_error = "the server rejected the access token (401)";
    } else if (f.kind == ProbeFailure::Kind::sign_in_required) {
      r.auth = AuthState::oauth(f.www_authenticate);
      r.status = ServerStatus::needs_auth;
    } else {
      r.last_error = f.display();
    }
  }
  log::info(kCommandsLog, "local-mcp: added {} ({}) → {}", r.id, log_safe_url(r.url), status_log_name(r.status));
  Json view = server_view_of(r);

  // Two adds of one name may probe at the same time: only the first to get
  // here keeps it.
  bool duplicate = false;
  // Captures locals by reference, which holds because the coroutine awaits the update before they
  // go out of scope. It returns false when it leaves the list untouched.
  auto insert = [&r, &folded, &duplicate](std::vector<ServerRecord>& list) {
    if (name_taken(list, folded)) {
      duplicate = true;
      return false;
    }
    std::erase_if(list, [&](const ServerRecord& x) { return x.id == r.id; });
    list.push_back(r);
    return true;
  };
  std::function<bool(std::vector<ServerRecord>&)> fn = insert;
  co_await state.update(std::move(fn));
  if (duplicate) co_return err(duplicate_message(c.name));
  co_return view;
}

// Takes the shared pointer by value, so the coroutine itself keeps the state alive until loading
// ends.
rt::awaitable<void> local_mcp_startup(std::shared_ptr<LocalMcpState> state) {
  co_await state->ensure_servers_loaded();
}

}  // namespace wendral::local_mcp
