// A small application on the real GTK layer for the desktop tests and the
// benchmark: the fixture pages, a handful of test commands, a test scheme,
// and helpers that pump the main loop and run page code.
#pragma once
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/app.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/native.hpp"

namespace wendral::platform::testing {

inline std::optional<Bytes> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string mime_of(const std::string& path) {
  auto ends = [&](const char* s) { return path.size() >= std::strlen(s) && path.ends_with(s); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

inline const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; connect-src ipc: http://ipc.localhost 'self' wendral-test:; "
    "frame-src 'self' wendral-test:";
inline const char* kFramePolicy = "default-src 'none'; script-src wendral-app: wendral-test:; connect-src ipc:";

// What the test commands saw.
struct Record {
  std::mutex mu;
  std::vector<std::string> permission_asked;  // "label key"
  std::vector<std::string> invoked;           // command names that reached the handler
  std::vector<std::string> opened;            // URLs handed to the opener
  std::vector<std::string> window_events;     // "label kind"
  std::size_t raw_size = 0;
  bool raw_exact = false;
  std::string upload_header;
  bool prevent_close = true;
  std::shared_ptr<ChannelSink> last_sink;  // of the last "stream" call
  // Arrival times of "ping" calls: made one after the other, the gap between
  // two arrivals is one whole round trip (page timers are too coarse).
  std::vector<std::chrono::steady_clock::time_point> pings;

  void add(std::vector<std::string>& to, std::string s) {
    std::lock_guard lock(mu);
    to.push_back(std::move(s));
  }
  std::vector<std::string> get(const std::vector<std::string>& from) {
    std::lock_guard lock(mu);
    return from;
  }
};

// Coroutine parameters, not lambda captures: the frame must own them.
inline rt::awaitable<void> send_frames(Channel ch, int count, Responder r) {
  const std::string pad(180, 'x');  // frames of about 200 bytes
  for (int i = 0; i < count; i++)
    if (!ch.send(Json{{"i", i}, {"pad", pad}})) break;
  ch.close();
  r.ok(count);
  co_return;
}

inline rt::awaitable<void> serve_test_scheme(std::filesystem::path dir, SchemeRequest req, SchemeResponder resp) {
  if (req.path == "/streamed") {
    SchemeResponse r;
    r.content_type = "text/plain";
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    r.stream = [](std::shared_ptr<BodyWriter> w) {
      for (const char* part : {"one,", "two,", "three"}) w->write(std::string_view(part));
      w->close();
    };
    resp.respond(std::move(r));
    co_return;
  }
  auto bytes = read_file(dir / req.path.substr(1));
  if (!bytes) {
    resp.respond(SchemeResponse::text(404, "no"));
    co_return;
  }
  SchemeResponse r;
  r.content_type = mime_of(req.path);
  r.headers.emplace_back("Content-Security-Policy", kFramePolicy);
  r.body = std::move(*bytes);
  resp.respond(std::move(r));
}

inline bool handle_test_command(Record& rec, AppHandle* app, Invocation& inv) {
  rec.add(rec.invoked, inv.command);
  auto& r = inv.responder;
  const Json* j = inv.payload.json();
  if (inv.command == "ping") {
    {
      std::lock_guard lock(rec.mu);
      rec.pings.push_back(std::chrono::steady_clock::now());
    }
    r.ok(j ? *j : Json());
  } else if (inv.command == "echo") {
    r.ok(j ? *j : Json());
  } else if (inv.command == "bytes") {
    const Bytes* b = inv.payload.bytes();
    if (!b) {
      // The fallback transport brings bytes as an array of numbers.
      Bytes from_json;
      if (j && j->is_array())
        for (const auto& v : *j) from_json.push_back(static_cast<std::uint8_t>(v.get<int>()));
      Bytes rev(from_json.rbegin(), from_json.rend());
      r.ok_bytes(std::move(rev));
      return true;
    }
    {
      std::lock_guard lock(rec.mu);
      rec.raw_size = b->size();
      rec.raw_exact = true;
      if (b->size() == (1u << 20))
        for (std::size_t i = 0; i < b->size(); i++)
          if ((*b)[i] != static_cast<std::uint8_t>((i * 31 + 7) & 255)) {
            rec.raw_exact = false;
            break;
          }
      rec.upload_header = inv.headers.get("x-wendral-upload").value_or("");
    }
    r.ok_bytes(Bytes(b->rbegin(), b->rend()));
  } else if (inv.command == "payload_kind") {
    r.ok(inv.payload.is_raw() ? "bytes" : "json");
  } else if (inv.command == "stream") {
    auto id = j && j->contains("onFrame") && (*j)["onFrame"].is_string()
                  ? Channel::parse_id((*j)["onFrame"].get<std::string>())
                  : std::nullopt;
    if (!id) {
      r.error("bad channel");
      return true;
    }
    Channel ch(inv.webview->channels(), *id);
    {
      std::lock_guard lock(rec.mu);
      rec.last_sink = inv.webview->channels();
    }
    int count = j->value("count", 0);
    rt::spawn(send_frames(ch, count, r));
  } else if (inv.command == "emit_me") {
    app->emit("test:ping", j ? *j : Json());
    app->emit("test:done", nullptr);
    r.ok(nullptr);
  } else if (inv.command == "slow") {
    rt::spawn([r]() mutable -> rt::awaitable<void> {
      co_await rt::sleep_for(std::chrono::milliseconds(300));
      r.ok("late");
    });
  } else if (inv.command == "forbidden" || inv.command == "frame_cmd") {
    r.ok("reached");
  } else {
    return false;
  }
  return true;
}

// Builds the fixture application; the setup hook runs `body` (the tests)
// inside the running main loop, then exits with its status.
inline std::unique_ptr<App> build_fixture_app(const std::filesystem::path& dir, Record& rec,
                                              std::function<int(App&)> body, Tuning tuning = {}) {
  Builder b;
  auto app_slot = std::make_shared<App*>(nullptr);
  b.register_uri_scheme("wendral-test", [dir](SchemeRequest req, SchemeResponder resp) {
    // Answered later from the runtime, as an asynchronous handler would.
    rt::spawn(serve_test_scheme(dir, std::move(req), resp));
  });
  b.assets({[dir](std::string_view path) -> std::optional<Asset> {
              std::string p(path);
              if (p.find("..") != std::string::npos || p.size() < 2) return std::nullopt;
              auto bytes = read_file(dir / p.substr(1));
              if (!bytes) return std::nullopt;
              return Asset{std::move(*bytes), mime_of(p)};
            },
            [](std::string_view path) -> std::string {
              return path.starts_with("/frame") ? kFramePolicy : kPagePolicy;
            }});
  b.permission_check([&rec](std::string_view label, std::string_view key) -> std::optional<std::string> {
    rec.add(rec.permission_asked, std::string(label) + " " + std::string(key));
    if (key == "forbidden") return "Command " + std::string(key) + " not allowed by ACL";
    return std::nullopt;
  });
  b.invoke_handler([&rec, app_slot](Invocation inv) {
    return handle_test_command(rec, &(*app_slot)->handle(), inv);
  });
  WindowConfig main;
  main.label = "main";
  main.title = "platform fixture";
  main.width = 900;
  main.height = 640;
  b.window(main);
  b.opener([&rec](const std::string& url) { rec.add(rec.opened, url); });
  b.on_window_event([&rec](Window& w, WindowEvent& e) {
    static const char* names[] = {"close_requested", "destroyed", "focus_changed", "resized", "moved", "scale_changed"};
    rec.add(rec.window_events, w.label() + " " + names[int(e.kind)]);
    if (e.kind == WindowEvent::Kind::close_requested && w.label() == "main" && rec.prevent_close) e.prevent_close();
  });
  tuning.ephemeral = true;
  b.tuning(tuning);
  b.setup([app_slot, body](AppHandle& h) -> std::optional<std::string> {
    int rc = body(**app_slot);
    h.exit(rc);
    return std::nullopt;
  });
  auto app = b.build();
  *app_slot = app.get();
  return app;
}

// Iterates the main loop until pred holds or the limit passes.
inline bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = pred();
  while (!ok && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(tick);
  return ok;
}

// Runs an async function body in the window's page; the JSON text of its
// value, or "ERROR: ..." .
inline std::string run_js(Window& w, const std::string& body,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto state = std::make_shared<std::pair<bool, std::string>>(false, "");
  evaluate_script(w, body, [state](bool ok, std::string r) {
    state->first = true;
    state->second = ok ? std::move(r) : "ERROR: " + r;
  });
  if (!pump_until([&] { return state->first; }, limit)) return "ERROR: timed out";
  return state->second;
}

inline Json run_json(Window& w, const std::string& body) {
  auto text = run_js(w, body);
  if (text.rfind("ERROR: ", 0) == 0) return Json{{"__error", text}};
  return Json::parse(text);
}

// Waits until the fixture page's test functions exist.
inline bool wait_for_page(Window& w) {
  return pump_until([&] { return run_js(w, "return typeof window.T", std::chrono::seconds(5)) == "\"object\""; });
}

}  // namespace wendral::platform::testing
