// A client window on the real application layer whose page frames the built
// view shell from the "wendral-artifact" scheme, served with the shell's real
// response policy. Used by the view shell's desktop tests and its benchmark.
#pragma once
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace wendral::viewshell::testing {

namespace fs = std::filesystem;

// The shell folder is read once, when the scheme handler is built, while the other three are read
// again on each asset request.
struct HostPaths {
  fs::path host;      // host.html, host.js
  fs::path fixtures;  // view sources and data, served under /fixtures/
  fs::path shell;     // the built shell: index.html, shell.js
  fs::path extra;     // optional: more files under /fixtures/ (generated ones)
};

// Returns nullopt only when the file cannot be opened; an empty file gives an empty Bytes, so
// callers can tell the two apart.
inline std::optional<Bytes> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The scheme part must stay equal to the name registered in build_view_host and to the frame-src
// entry in kHostPolicy, or the frame or its script is blocked.
inline constexpr std::string_view kShellOrigin = "wendral-artifact://localhost";

inline std::string shell_policy() {
  return "default-src 'none'; script-src " + std::string(kShellOrigin) +
         " 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; "
         "form-action 'none'; base-uri 'none'; frame-ancestors " +
         std::string(platform::kAppOrigin);
}

// The ipc sources let the host page itself reach commands, which gives the tests a contrast with
// the frame, whose own policy has connect-src 'none'.
inline const char* kHostPolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost; "
    "frame-src wendral-artifact:";

// The match is on the exact, case-sensitive ending, so "dashboard.view.tsx" falls through to plain
// text.
inline std::string mime_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  return "text/plain; charset=utf-8";
}

// Answers the shell's two routes the way the view scheme does.
inline platform::SchemeHandler shell_scheme(const fs::path& shell_dir) {
  // Shared buffers keep the contents alive after this function returns, and copies of the handler
  // share them.
  auto index = std::make_shared<Bytes>();
  auto script = std::make_shared<Bytes>();
  if (auto b = read_all(shell_dir / "index.html")) {
    std::string page(b->begin(), b->end());
    const std::string plain = "src=\"./shell.js\"";
    // Only the first exact match is rewritten, and a page without it is served as it stands. The
    // query gives the script a versioned URL to go with its long cache lifetime below.
    if (auto at = page.find(plain); at != std::string::npos) page.replace(at, plain.size(), "src=\"./shell.js?v=0.1.375\"");
    index->assign(page.begin(), page.end());
  }
  if (auto b = read_all(shell_dir / "shell.js")) *script = std::move(*b);
  return [index, script](platform::SchemeRequest req, platform::SchemeResponder resp) {
    platform::SchemeResponse r;
    // Set before the branches so that the 405 and 404 answers carry the policy too.
    r.headers = {{"Content-Security-Policy", shell_policy()}, {"X-Content-Type-Options", "nosniff"}};
    if (req.method != "GET" && req.method != "HEAD") {
      r.status = 405;
      r.content_type = "text/plain; charset=utf-8";
    } else if (req.path == "/" || req.path == "/index.html") {
      r.content_type = "text/html; charset=utf-8";
      r.headers.emplace_back("Cache-Control", "no-store");
      r.body = *index;
    } else if (req.path == "/shell.js") {
      r.content_type = "text/javascript; charset=utf-8";
      r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
      r.body = *script;
    } else {
      r.status = 404;
      r.content_type = "text/plain; charset=utf-8";
    }
    resp.respond(std::move(r));
  };
}

// Builds the application; `body` runs inside the main loop once it is up and
// its status becomes the process's.
inline std::unique_ptr<platform::App> build_view_host(HostPaths paths, std::function<int(platform::App&)> body,
                                                       std::function<void(const std::string&)> on_command = {}) {
  platform::Builder b;
  // The setup callback has to be registered before the App exists, so it captures this slot, which
  // is filled after build(). The pointer does not own the App.
  auto app_slot = std::make_shared<platform::App*>(nullptr);
  b.register_uri_scheme("wendral-artifact", shell_scheme(paths.shell));
  b.assets({[paths](std::string_view path) -> std::optional<platform::Asset> {
              std::string p(path);
              // Refuses parent-folder steps, and also "" and "/", so the substr(1) below always
              // leaves a name.
              if (p.find("..") != std::string::npos || p.size() < 2) return std::nullopt;
              std::optional<Bytes> bytes;
              if (p.starts_with("/fixtures/")) {
                // Skips the ten characters of "/fixtures/": "/fixtures/probe.view.tsx" becomes
                // "probe.view.tsx".
                const std::string name = p.substr(10);
                bytes = read_all(paths.fixtures / name);
                // On a name clash the file in fixtures wins over the one in extra.
                if (!bytes && !paths.extra.empty()) bytes = read_all(paths.extra / name);
              } else {
                bytes = read_all(paths.host / p.substr(1));
              }
              if (!bytes) return std::nullopt;
              return platform::Asset{std::move(*bytes), mime_for(p)};
            },
            [](std::string_view) -> std::string { return kHostPolicy; }});
  b.invoke_handler([on_command](Invocation inv) {
    // Any command is recorded and then answered, so one that gets through shows up both in the
    // callback and in the caller's reply.
    if (on_command) on_command(inv.command);
    inv.responder.ok("reached");
    return true;
  });
  WindowConfig main;
  main.label = "main";
  main.url = "host.html";
  main.title = "view shell host";
  main.width = 960;
  main.height = 900;
  b.window(main);
  platform::Tuning tuning;
  tuning.ephemeral = true;
  b.tuning(tuning);
  b.setup([app_slot, body](AppHandle& h) -> std::optional<std::string> {
    // The body runs to its end inside setup, so a body that waits on the page must pump the loop
    // itself.
    h.exit(body(**app_slot));
    return std::nullopt;
  });
  // The slot must be filled before setup runs, because the callback dereferences it without a
  // check; the caller then starts the loop with run().
  auto app = b.build();
  *app_slot = app.get();
  return app;
}

}  // namespace wendral::viewshell::testing
