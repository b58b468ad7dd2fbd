// wendral-invoke: runs commands without windows, for integration tests.
// Reads one JSON request per line on standard input and writes one JSON line
// per answer and per channel frame on standard output (see README.md).
// Logs go to standard error; standard output carries only protocol lines.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "shell/access.hpp"
#include "shell/bindings/bindings.hpp"
#include "shell/dispatcher.hpp"
#include "shell/folders.hpp"
#include "shell/windows.hpp"

namespace wendral::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kEndWait{10};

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
// carried a frame but were not closed by the core.
class Outstanding {
 public:
  void add_call() {
    std::lock_guard lock(mu_);
    ++calls_;
  }
  void call_done() {
    std::lock_guard lock(mu_);
    --calls_;
    cv_.notify_all();
  }
  void channel_frame(std::uint32_t id) {
    std::lock_guard lock(mu_);
    if (!closed_.count(id)) open_.insert(id);
  }
  void channel_closed(std::uint32_t id) {
    std::lock_guard lock(mu_);
    open_.erase(id);
    closed_.insert(id);
    cv_.notify_all();
  }
  bool wait_idle(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return calls_ == 0 && open_.empty(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long calls_ = 0;
  std::set<std::uint32_t> open_, closed_;
};

Output g_out;
Outstanding g_pending;

class CaptureSink : public ChannelSink {
 public:
  explicit CaptureSink(long seq) : seq_(seq) {}
  bool send(std::uint32_t id, std::string json_text) override {
    g_pending.channel_frame(id);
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
  g_pending.add_call();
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
    g_pending.call_done();
  });
}

void error_line(long seq, std::string text) { g_out.line({{"seq", seq}, {"err", std::move(text)}}); }

int run() {
  auto app = std::make_shared<HeadlessApp>();
  StateContext ctx{app, folders_from_process_env()};
  try {
    manage_command_states(ctx);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wendral-invoke: %s\n", e.what());
    return 101;
  }
  app->states().manage(std::make_shared<MenubarLastHidden>());
  Dispatcher dispatcher(command_table(), app);
  AccessCheck access = default_access;

  std::string text;
  long seq = 0;
  while (std::getline(std::cin, text)) {
    ++seq;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req = Json::parse(text, nullptr, false);
    if (!req.is_object()) {
      error_line(seq, "invoke: a line must be a JSON object");
      continue;
    }
    if (auto w = req.find("wait_ms"); w != req.end()) {
      if (!w->is_number() || w->get<double>() < 0) {
        error_line(seq, "invoke: wait_ms must be a number of milliseconds");
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(w->get<double>())));
      continue;
    }
    auto cmd = req.find("cmd");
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
      inv.payload.value = *a;
    }
    if (auto h = req.find("headers"); h != req.end()) {
      bool bad = !h->is_object();
      if (!bad)
        for (const auto& [k, v] : h->items()) {
          if (!v.is_string()) {
            bad = true;
            break;
          }
          std::string name = k;
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          inv.headers.items.emplace_back(name, v.get<std::string>());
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
    if (inv.command.rfind("plugin:", 0) == 0) {
      // No plugin runs without windows.
      std::string_view rest = std::string_view(inv.command).substr(7);
      error_line(seq, "plugin " + std::string(rest.substr(0, rest.find('|'))) + " not found");
      continue;
    }
    inv.webview = std::make_shared<HeadlessWebview>(window, seq);
    inv.responder = answer_to(seq);
    Responder responder = inv.responder;
    std::string name = inv.command;
    if (!dispatcher.invoke(std::move(inv))) responder.error(Json(not_found(name)));
  }
  bool idle = g_pending.wait_idle(Clock::now() + kEndWait);
  if (!idle) log::warn("wendral::shell::invoke", "invoke: gave up waiting for pending answers or channels");
  std::fflush(stdout);
  // Detached tasks may still hold the runtime; end without unwinding it.
  std::_Exit(0);
}

}  // namespace
}  // namespace wendral::shell

int main() { return wendral::shell::run(); }
