// wendral-invoke: runs commands without windows, for integration tests.
// Reads one JSON request per line on standard input and writes one JSON line
// per answer and per channel frame on standard output (see README.md).
// Logs go to standard error; standard output carries only protocol lines.
// At the end of input it waits for every outstanding answer, at most
// --max-wait seconds, and exits with 1 when some never came.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <boost/asio/strand.hpp>

#include "context/app_context.hpp"
#include "core/ascii.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "extract/child.hpp"
#include "files/services.hpp"
#include "platform/core_plugins.hpp"
#include "plugins/plugins.hpp"
#include "shell/access.hpp"
#include "shell/bindings/bindings.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"
#include "shell/folders.hpp"
#include "shell/windows.hpp"
#if defined(WENDRAL_LOOPBACK_CLOUD)
#include "local_mcp/state.hpp"
#include "shell/invoke/headless_opener.hpp"
#include "shell/invoke/signed_in_probe.hpp"
#endif

namespace wendral::shell {
namespace {

using Clock = std::chrono::steady_clock;
// How long the end of input waits for outstanding answers by default: longer
// than any command's own time limit, so only a lost answer runs into it.
constexpr std::chrono::seconds kDefaultMaxWait{120};

// Exit statuses besides 0 (every answer given) and 101 (start-up failed).
constexpr int kExitGaveUp = 1;
constexpr int kExitUsage = 2;

class Output {
 public:
  void line(const Json& j) {
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// What is still outstanding: answers not yet given and channels that have
// carried a frame but were not closed by the core, each by its input line.
class Outstanding {
 public:
  void add_call(long seq) {
    std::lock_guard lock(mu_);
    ++calls_[seq];
  }
  void call_done(long seq) {
    std::lock_guard lock(mu_);
    if (auto it = calls_.find(seq); it != calls_.end() && --it->second == 0) calls_.erase(it);
    cv_.notify_all();
  }
  void channel_frame(std::uint32_t id, long seq) {
    std::lock_guard lock(mu_);
    if (!closed_.count(id)) open_.emplace(id, seq);
  }
  void channel_closed(std::uint32_t id) {
    std::lock_guard lock(mu_);
    open_.erase(id);
    closed_.insert(id);
    cv_.notify_all();
  }
  // Every call so far answered (channels may stay open).
  bool wait_answered(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return calls_.empty(); });
  }
  bool wait_idle(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return calls_.empty() && open_.empty(); });
  }
  // The input lines still waited on, in order.
  std::set<long> pending_lines() {
    std::lock_guard lock(mu_);
    std::set<long> lines;
    for (const auto& [seq, n] : calls_) lines.insert(seq);
    for (const auto& [id, seq] : open_) lines.insert(seq);
    return lines;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<long, long> calls_;  // input line -> answers still owed
  std::map<std::uint32_t, long> open_;
  std::set<std::uint32_t> closed_;
};

Output g_out;
Outstanding g_pending;

class CaptureSink : public ChannelSink {
 public:
  explicit CaptureSink(long seq) : seq_(seq) {}
  bool send(std::uint32_t id, std::string json_text) override {
    g_pending.channel_frame(id, seq_);
    Json frame = Json::parse(json_text, nullptr, false);
    g_out.line({{"seq", seq_}, {"channel", id}, {"frame", frame}});
    return true;
  }
  void close(std::uint32_t id) override { g_pending.channel_closed(id); }

 private:
  long seq_;
};

class HeadlessWebview : public WebviewRef {
 public:
  HeadlessWebview(std::string label, long seq) : label_(std::move(label)), sink_(std::make_shared<CaptureSink>(seq)) {}
  std::string label() const override { return label_; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return sink_; }
  std::shared_ptr<Window> window() override { return nullptr; }

 private:
  std::string label_;
  std::shared_ptr<CaptureSink> sink_;
};

// The application without windows: events are logged, window look-ups find
// nothing, main-thread work runs in order on a strand of the runtime.
class HeadlessApp : public AppHandle {
 public:
  HeadlessApp() : main_(boost::asio::make_strand(rt::executor())) {}
  void emit(std::string_view event, const Json&) override {
    log::debug("wendral::shell::invoke", "invoke: event {} emitted", event);
  }
  void emit_to(std::string_view label, std::string_view event, const Json&) override {
    log::debug("wendral::shell::invoke", "invoke: event {} emitted to {}", event, label);
  }
  void post_main(std::function<void()> work) override { boost::asio::post(main_, std::move(work)); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return states_; }
  void exit(int code) override { log::info("wendral::shell::invoke", "invoke: exit({}) requested", code); }
  void restart() override {}

 private:
  boost::asio::strand<boost::asio::any_io_executor> main_;
  StateManager states_;
};

// The plugins that need no window: the layer's own (event bookkeeping,
// images, resources, menu models, the tray's answers), path and app. The
// window and web view queries and every other plugin answer that they need
// one, since the driver runs none.
class HeadlessPlugins {
 public:
  explicit HeadlessPlugins(AppHandle& app) : app_(app) {}

  void call(Invocation inv) {
    Responder responder = inv.responder;
    const std::string full = inv.command;
    std::string_view rest = std::string_view(full).substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    const std::string plugin(rest.substr(0, bar));
    const std::string command(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));
    const bool lists_windows = command == "get_all_windows" || command == "get_all_webviews";
    if ((plugin == "window" || plugin == "webview") && !lists_windows) {
      responder.error(Json(needs_a_window(full)));
      return;
    }
    if (platform::is_core_plugin(plugin)) {
      platform::core_plugin_call(core_, &app_, plugin, command, inv);
      return;
    }
    platform::Plugin* p = plugin == "path" ? &path_handler() : plugin == "app" ? &app_handler() : nullptr;
    if (!p) {
      responder.error(Json(needs_a_window(full)));
      return;
    }
    inv.command = command;
    if (!p->handler(std::move(inv))) responder.error(Json("Command " + full + " not found"));
  }

 private:
  static std::string needs_a_window(const std::string& command) {
    return command + " needs a window, and wendral-invoke runs none";
  }
  // The compiled-in configuration, as the client reads it (no assets).
  const context::AppConfig& config() {
    if (!context_) context_ = context::build_app_context(context::AssetDescriptor{});
    return context_->config;
  }
  platform::Plugin& path_handler() {
    if (!path_) path_ = plugins::path_plugin({config().identifier, nullptr, ""});
    return *path_;
  }
  platform::Plugin& app_handler() {
    if (!app_plugin_) app_plugin_ = plugins::app_plugin({config().productName, config().version, config().identifier});
    return *app_plugin_;
  }

  AppHandle& app_;
  std::shared_ptr<platform::CoreState> core_;
  std::optional<context::AppContext> context_;
  std::optional<platform::Plugin> path_, app_plugin_;
};

std::optional<Bytes> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  Bytes out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

std::string base64_encode(const Bytes& b) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  if (i + 1 == b.size()) {
    unsigned v = b[i] << 16;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == b.size()) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8);
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Responder answer_to(long seq) {
  g_pending.add_call(seq);
  return Responder([seq](Answer a) {
    switch (a.kind) {
      case Answer::Kind::ok_json:
        g_out.line({{"seq", seq}, {"ok", Json::parse(a.json_text, nullptr, false)}});
        break;
      case Answer::Kind::ok_bytes: g_out.line({{"seq", seq}, {"ok_base64", base64_encode(a.bytes)}}); break;
      case Answer::Kind::error:
        g_out.line({{"seq", seq}, {"err", Json::parse(a.json_text, nullptr, false)}});
        break;
    }
    g_pending.call_done(seq);
  });
}

void error_line(long seq, std::string text) { g_out.line({{"seq", seq}, {"err", std::move(text)}}); }

struct Options {
  std::chrono::milliseconds max_wait = kDefaultMaxWait;
  bool manual_clock = false;
  std::optional<std::string> dialog_answers;  // --dialog-answers FILE
  bool headless_opener = false;  // test builds only
  std::optional<std::chrono::milliseconds> probe_deadline;  // --probe-deadline SECONDS
};

// The file commands' dialogs without a desktop: each dialog takes the next
// line of the answers file (a JSON text is the chosen path, null a cancel;
// past the last line every dialog is cancelled) and is reported as
// {"dialog": {"kind": "save" | "folder", "suggestedName": ...}}.
class ScriptedDialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}
  std::optional<std::string> next(const files::DialogRequest& r) {
    bool save = r.kind == files::DialogRequest::Kind::save;
    Json report = {{"kind", save ? "save" : "folder"}};
    if (save) report["suggestedName"] = r.suggested_name;
    g_out.line({{"dialog", std::move(report)}});
    std::lock_guard lock(mu_);
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
  }

 private:
  std::mutex mu_;
  std::vector<std::optional<std::string>> answers_;
  std::size_t next_ = 0;
};

rt::awaitable<std::optional<std::string>> scripted_answer(std::shared_ptr<ScriptedDialogs> script,
                                                          files::DialogRequest request) {
  co_return script->next(request);
}

// Nullopt after the error has been written to standard error.
std::optional<std::vector<std::optional<std::string>>> read_dialog_answers(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "wendral-invoke: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> answers;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json v = Json::parse(line, nullptr, false);
    if (v.is_string()) answers.emplace_back(v.get<std::string>());
    else if (v.is_null()) answers.emplace_back(std::nullopt);
    else {
      std::fprintf(stderr, "wendral-invoke: a dialog answer is a JSON text or null: %s\n", line.c_str());
      return std::nullopt;
    }
  }
  return answers;
}

#if defined(WENDRAL_LOOPBACK_CLOUD)
constexpr const char* kUsage =
    "usage: wendral-invoke [--max-wait SECONDS] [--manual-clock] [--probe-deadline SECONDS] [--dialog-answers FILE]\n"
    "                      [--headless-opener]\n";
#else
constexpr const char* kUsage =
    "usage: wendral-invoke [--max-wait SECONDS] [--manual-clock] [--probe-deadline SECONDS] [--dialog-answers FILE]\n";
#endif

// A non-negative number of seconds, fractions allowed ("0.5").
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0) || v > 1e9) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(v * 1000 + 0.5));
}

// Nullopt after a usage error has been written to standard error.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<std::string_view> value;
    if (a == "--dialog-answers") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "wendral-invoke: --dialog-answers needs a file\n");
        return std::nullopt;
      }
      o.dialog_answers = argv[++i];
      continue;
    }
    if (a == "--manual-clock") {
      o.manual_clock = true;
      continue;
    }
#if defined(WENDRAL_LOOPBACK_CLOUD)
    if (a == "--headless-opener") {
      o.headless_opener = true;
      continue;
    }
#endif
    if (a == "--probe-deadline") {
      auto d = i + 1 < argc ? parse_seconds(argv[++i]) : std::nullopt;
      if (!d || d->count() == 0) {
        std::fprintf(stderr, "wendral-invoke: --probe-deadline needs a number of seconds above 0\n");
        return std::nullopt;
      }
      o.probe_deadline = *d;
      continue;
    }
    if (a == "--max-wait") {
      if (i + 1 < argc) value = argv[++i];
    } else if (a.rfind("--max-wait=", 0) == 0) {
      value = a.substr(11);
    } else {
      std::fprintf(stderr, "wendral-invoke: unknown option %s\n%s", argv[i], kUsage);
      return std::nullopt;
    }
    auto wait = value ? parse_seconds(*value) : std::nullopt;
    if (!wait) {
      std::fprintf(stderr, "wendral-invoke: --max-wait needs a number of seconds\n");
      return std::nullopt;
    }
    o.max_wait = *wait;
  }
  return o;
}

// The states' monotonic clock under --manual-clock: it stands still until an
// {"advance_ms": N} line moves it on.
class ManualClock {
 public:
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  void advance(std::chrono::milliseconds d) { ticks_ += std::chrono::duration_cast<Clock::duration>(d).count(); }

 private:
  std::atomic<Clock::rep> ticks_{Clock::now().time_since_epoch().count()};
};

constexpr std::string_view kNotAnObject = "invoke: a line must be a JSON object";

int run(const Options& options) {
  auto app = std::make_shared<HeadlessApp>();
  StateContext ctx{app, folders_from_process_env()};
  auto clock = std::make_shared<ManualClock>();
  if (options.manual_clock) ctx.monotonic_clock = [clock] { return clock->now(); };
  ctx.probe_attempt_deadline = options.probe_deadline;
#if defined(WENDRAL_LOOPBACK_CLOUD)
  if (options.headless_opener) ctx.sign_in_opener = headless_opener();
#endif
  try {
    manage_command_states(ctx);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wendral-invoke: %s\n", e.what());
    return 101;
  }
  app->states().manage(std::make_shared<MenubarLastHidden>());
  if (options.dialog_answers) {
    auto answers = read_dialog_answers(*options.dialog_answers);
    if (!answers) return kExitUsage;
    auto script = std::make_shared<ScriptedDialogs>(std::move(*answers));
    if (auto services = app->states().try_get<files::FileServices>())
      services->dialogs.set([script](AppHandle&, files::DialogRequest r) { return scripted_answer(script, std::move(r)); });
  }
  Dispatcher dispatcher(command_table(), app);
  AccessCheck access = default_access;
  HeadlessPlugins plugins(*app);

  std::string text;
  long seq = 0;
  while (std::getline(std::cin, text)) {
    ++seq;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The JSON reader takes a NUL for the end of its input, so bytes after
    // one would go unread: such a line is not one JSON object.
    if (text.find('\0') != std::string::npos) {
      error_line(seq, std::string(kNotAnObject));
      continue;
    }
    // A line is read as the page's call body is, with the capped reader; the
    // line's own object takes one level, so `args` gets the page's 512.
    json::ReadOptions capped;
    capped.max_depth = json::kMaxDepth + 1;
    json::RepeatedNames repeated({"args"});
    capped.on_name = std::ref(repeated);
    auto line = json::read<Json>(text, capped);
    if (!line && line.error().too_deep) {
      error_line(seq, fmt::format("invoke: the arguments nest deeper than {} levels", json::kMaxDepth));
      continue;
    }
    Json req = line ? std::move(line.value()) : Json();
    if (!req.is_object()) {
      error_line(seq, std::string(kNotAnObject));
      continue;
    }
    auto cmd = req.find("cmd");
    if (auto w = req.find("wait_answers"); w != req.end()) {
      if (cmd != req.end() || !w->is_boolean() || !w->get<bool>()) {
        error_line(seq, "invoke: a wait_answers line is {\"wait_answers\": true} alone");
        continue;
      }
      if (!g_pending.wait_answered(Clock::now() + options.max_wait))
        error_line(seq, "invoke: earlier calls still unanswered after --max-wait");
      continue;
    }
    if (auto w = req.find("wait_ms"); w != req.end()) {
      if (cmd != req.end()) {
        error_line(seq, "invoke: a line holds either wait_ms or cmd, not both");
        continue;
      }
      if (!w->is_number() || w->get<double>() < 0) {
        error_line(seq, "invoke: wait_ms must be a number of milliseconds");
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(w->get<double>())));
      continue;
    }
    if (auto a = req.find("advance_ms"); a != req.end()) {
      if (cmd != req.end() || !options.manual_clock || !a->is_number() || a->get<double>() < 0) {
        error_line(seq, "invoke: advance_ms needs --manual-clock, a number of milliseconds and no cmd");
        continue;
      }
      clock->advance(std::chrono::milliseconds(static_cast<long>(a->get<double>())));
      continue;
    }
#if defined(WENDRAL_LOOPBACK_CLOUD)
    if (auto p = req.find("signed_in_probe"); p != req.end()) {
      auto state = app->states().try_get<local_mcp::LocalMcpState>();
      if (!p->is_string() || cmd != req.end() || !state) {
        error_line(seq, "invoke: signed_in_probe takes a server id and no cmd");
        continue;
      }
      Responder responder = answer_to(seq);
      rt::spawn([state, responder, id = p->get<std::string>()]() mutable -> rt::awaitable<void> {
        auto r = co_await signed_in_probe(*state, id);
        if (r) responder.ok(std::move(r.value()));
        else responder.error(Json(r.error()));
      });
      continue;
    }
#endif
    if (cmd == req.end() || !cmd->is_string()) {
      error_line(seq, "invoke: cmd must be a text");
      continue;
    }
    std::string window = "main";
    if (auto w = req.find("window"); w != req.end()) {
      if (!w->is_string()) {
        error_line(seq, "invoke: window must be a text");
        continue;
      }
      window = w->get<std::string>();
    }
    Invocation inv;
    inv.command = cmd->get<std::string>();
    if (auto raw = req.find("raw_base64"); raw != req.end()) {
      auto bytes = raw->is_string() ? base64_decode(raw->get<std::string>()) : std::nullopt;
      if (!bytes) {
        error_line(seq, "invoke: raw_base64 must be Base64 text");
        continue;
      }
      inv.payload.value = std::move(*bytes);
    } else if (auto a = req.find("args"); a != req.end()) {
      // Moved, not copied: a copy of what passed the cap is cheap, but
      // there is no need for one.
      inv.payload.value = std::move(*a);
      inv.payload.repeated = repeated.take();
    }
    if (auto h = req.find("headers"); h != req.end()) {
      bool bad = !h->is_object();
      if (!bad)
        for (const auto& [k, v] : h->items()) {
          if (!v.is_string()) {
            bad = true;
            break;
          }
          inv.headers.items.emplace_back(ascii::to_lower(k), v.get<std::string>());
        }
      if (bad) {
        error_line(seq, "invoke: headers must be an object of texts");
        continue;
      }
    }
    if (auto refusal = access(inv.command, window)) {
      error_line(seq, *refusal);
      continue;
    }
    inv.webview = std::make_shared<HeadlessWebview>(window, seq);
    inv.responder = answer_to(seq);
    if (inv.command.rfind("plugin:", 0) == 0) {
      plugins.call(std::move(inv));
      continue;
    }
    Responder responder = inv.responder;
    std::string name = inv.command;
    if (!dispatcher.invoke(std::move(inv))) responder.error(Json(not_found(name)));
  }
  int status = 0;
  if (!g_pending.wait_idle(Clock::now() + options.max_wait)) {
    std::string lines;
    for (long l : g_pending.pending_lines()) lines += (lines.empty() ? "" : ", ") + std::to_string(l);
    std::fprintf(stderr, "wendral-invoke: gave up after %.3f s waiting for lines %s\n",
                 static_cast<double>(options.max_wait.count()) / 1000.0, lines.c_str());
    status = kExitGaveUp;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached tasks may still hold the runtime; end without unwinding it.
  std::_Exit(status);
}

}  // namespace
}  // namespace wendral::shell

int main(int argc, char** argv) {
  // The extraction runner starts the running executable: answer its option
  // exactly as the client does.
  if (wendral::shell::wants_extraction_child(argc, argv)) return wendral::extract::extract_child_main();
  auto options = wendral::shell::parse_options(argc, argv);
  if (!options) return wendral::shell::kExitUsage;
  return wendral::shell::run(*options);
}
