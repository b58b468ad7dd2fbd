// The opener plugin: URLs and paths handed to the desktop's opener programs, and reveal over D-Bus.
#include "plugins/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/ascii.hpp"
#include "core/percent.hpp"
#include "net/url.hpp"
#include "core/runtime.hpp"
#include "plugins/common.hpp"

// Opens links and paths by running the desktop's opener programs, and shows items in the file
// manager over D-Bus. URLs pass check_open_url and lose mail attachments before they reach
// open_with_system_opener; paths are first resolved to existing absolute ones. The opener tries
// its candidates in order until one succeeds or outlives a grace period. The functions return an
// empty optional on success and an error text otherwise. They block, so the plugin's handle
// validates its arguments first and runs them on the blocking pool.
extern char** environ;

namespace wendral::plugins {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWslTargetVar = "WENDRAL_OPEN_TARGET";

// Reads the kernel release once per process and keeps the answer. It is lowered first, so
// "Microsoft" and "WSL" match in any case. An unreadable file leaves the string empty and means
// no.
bool detect_wsl() {
  static const bool wsl = [] {
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string s;
    std::getline(in, s);
    ascii::lower_in_place(s);
    return s.find("microsoft") != std::string::npos || s.find("wsl") != std::string::npos;
  }();
  return wsl;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts a program with the parent's environment plus extra_env, whose entries must have the form
// NAME=value. On failure pid is -1 and error holds the error number; on success the caller must
// wait for the child.
Spawned spawn_quiet(const Argv& argv, const std::vector<std::string>& extra_env) {
  std::vector<char*> args;
  // The pointer arrays borrow from argv and extra_env, which must stay unchanged until the spawn
  // returns. The spawn does not write through them, hence the const_cast.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const auto& x : extra_env) {
      auto eq = x.find('=');
      // Compares up to and including the "=", so WSLENV=... replaces an inherited WSLENV but
      // leaves a variable such as WSLENVX alone.
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(*e);
  }
  for (const auto& x : extra_env) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input, output and error go to /dev/null, so the opener neither reads the
  // application's terminal nor writes to it.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and no blocked signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned s;
  // Looks the program up in PATH and returns the error number itself instead of setting errno.
  int rc = posix_spawnp(&s.pid, args[0], &fa, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    s.pid = -1;
    s.error = rc;
  }
  return s;
}

// Waits on a detached thread for a child that is still running, so it does not stay a zombie after
// it exits and the caller need not block.
void reap_child(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::vector<Argv> opener_candidates(const std::string& target, bool wsl) {
  // A leading "-" would read as an option to the opener.
  std::string t = !target.empty() && target[0] == '-' ? "./" + target : target;
  std::vector<Argv> out;
  if (wsl)
    out.push_back({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                   fmt::format("Start-Process -FilePath $env:{}", kWslTargetVar)});
  out.push_back({"xdg-open", t});
  out.push_back({"gio", "open", t});
  out.push_back({"gnome-open", t});
  // Gets the raw target, since "--" already ends the options. The others take the adjusted form,
  // in which "-x" has become "./-x".
  out.push_back({"kde-open", "--", target});
  return out;
}

std::optional<std::string> open_with_system_opener(const std::string& target,
                                                   const OpenerTuning& tuning) {
  bool wsl = tuning.wsl.value_or(detect_wsl());
  std::string last_error;
  for (const auto& argv : opener_candidates(target, wsl)) {
    std::vector<std::string> env;
    if (argv[0] == "powershell.exe") {
      // The target travels in a variable that the PowerShell command refers to, so its quotes or
      // semicolons are not parsed as script.
      env.push_back(std::string(kWslTargetVar) + "=" + target);
      const char* prev = std::getenv("WSLENV");
      // WSLENV lists, separated by colons, the variables passed on to Windows programs. An
      // existing value is kept: with FOO set before, the result is WENDRAL_OPEN_TARGET:FOO.
      env.push_back(std::string("WSLENV=") + kWslTargetVar +
                    (prev && *prev ? std::string(":") + prev : std::string()));
    }
    auto s = spawn_quiet(argv, env);
    if (s.pid < 0) {
      last_error = fmt::format("{}: {}", argv[0], std::strerror(s.error));
      continue;
    }
    auto deadline = std::chrono::steady_clock::now() + tuning.grace;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(s.pid, &status, WNOHANG);
      if (r == s.pid) {
        // Only exit status 0 counts as opened; another status or a signal records an error and
        // moves on to the next candidate.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        last_error = WIFEXITED(status)
                         ? fmt::format("{} exited with exit status: {}", argv[0], WEXITSTATUS(status))
                         : fmt::format("{} exited with signal: {}", argv[0], WTERMSIG(status));
        break;
      }
      if (r < 0 && errno != EINTR) {
        last_error = fmt::format("{}: {}", argv[0], std::strerror(errno));
        break;
      }
      // Some openers stay alive as the viewer itself, so one still running at the deadline counts
      // as success. The test follows waitpid, so even a grace of zero polls once.
      if (std::chrono::steady_clock::now() >= deadline) {
        reap_child(s.pid);
        return std::nullopt;
      }
      std::this_thread::sleep_for(tuning.poll);
    }
  }
  // Each failure overwrites the one before, so the text describes the last candidate tried.
  return last_error;
}

std::optional<std::string> check_open_url(std::string_view url) {
  // Looks at the raw text before parsing, so a tab or newline inside a link is refused whatever
  // the parser makes of it.
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return std::string("not a valid URL: control characters are not allowed in a link");
  }
  if (!url.empty() && (url.front() == ' ' || url.back() == ' '))
    return std::string("not a valid URL: a link must not begin or end with a blank");
  auto parsed = net::parse_url(url);
  if (!parsed) return fmt::format("not a valid URL: {}", parsed.error());
  const std::string& scheme = parsed->scheme;  // lower-cased by the parser
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return fmt::format("refusing to open a `{}:` link", scheme);
  return std::nullopt;
}

// Drops the mailto query parameters whose name begins with "attach", in any case and after
// percent-decoding: "mailto:x?subject=Hi&%61ttach=/f#t" becomes "mailto:x?subject=Hi#t". The kept
// parameters retain their original encoding and order, and the "?" goes too when none is left.
// Other URLs come back unchanged.
std::string without_mail_attachments(std::string_view url) {
  if (!ascii::istarts_with(url, "mailto:")) return std::string(url);
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  auto hash = url.find('#', q);
  std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string kept;
  while (true) {
    auto amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (!ascii::istarts_with(percent_decode(param.substr(0, param.find('='))), "attach")) {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::string out(url.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

std::optional<std::string> open_url(const std::string& url, const OpenerTuning& tuning) {
  if (auto err = check_open_url(url)) return err;
  return open_with_system_opener(without_mail_attachments(url), tuning);
}

std::optional<std::string> open_path(const fs::path& path, const OpenerTuning& tuning) {
  std::error_code ec;
  // Resolves symbolic links and fails when the path does not exist. The result is absolute, so it
  // cannot begin with "-".
  auto resolved = fs::canonical(path, ec);
  if (ec) return fmt::format("cannot open {}: {}", path.string(), ec.message());
  return open_with_system_opener(resolved.string(), tuning);
}

namespace {
std::optional<std::string> show_items_over_dbus(const std::string& uri, const OpenerTuning& tuning) {
  GDBusConnection* bus = nullptr;
  try {
    bus = open_session_bus(tuning.bus_address);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  GError* err = nullptr;
  // The "^as" format below reads this array up to the null entry.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, int(tuning.bus_timeout.count()), nullptr, &err);
  // Only a connection opened for a configured address is closed; the session bus may be shared.
  // This happens before the reply is examined, so both outcomes release it.
  if (!tuning.bus_address.empty()) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    std::string m = err ? err->message : "ShowItems failed";
    if (err) g_error_free(err);
    return m;
  }
  g_variant_unref(reply);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> reveal_item(const fs::path& path, const OpenerTuning& tuning) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec) return fmt::format("cannot reveal {}: {}", path.string(), ec.message());
  // Needs an absolute path, which canonical has provided, and escapes special characters. The
  // result is copied and then released with g_free.
  gchar* uri = g_filename_to_uri(resolved.c_str(), nullptr, nullptr);
  if (!uri) return fmt::format("cannot reveal {}: not a local path", path.string());
  std::string u = uri;
  g_free(uri);
  auto dbus_err = show_items_over_dbus(u, tuning);
  if (!dbus_err) return std::nullopt;
  // Without a file manager on the bus, the folder is opened instead: /a/b.txt opens /a, while a
  // directory opens itself. If that fails as well, the message carries both errors.
  auto folder = fs::is_directory(resolved) ? resolved : resolved.parent_path();
  if (auto err = open_with_system_opener(folder.string(), tuning))
    return fmt::format("file manager: {}; opening the folder: {}", *dbus_err, *err);
  return std::nullopt;
}

const std::string& link_click_script() {
  // Routes clicks on links that ask for a new window (target _blank, Ctrl or Shift) to the
  // open_url command, which checks the URL again. The window property keeps a second run from
  // adding another listener. The default action is cancelled only once the scheme matches and
  // invoke exists; otherwise the click proceeds as usual.
  static const std::string script = R"JS((function () {
  if (window.__WENDRAL_OPENER_LINKS__) return;
  Object.defineProperty(window, "__WENDRAL_OPENER_LINKS__", { value: true });
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  // Bubble phase on window: runs after the page's own handlers, so a click
  // they handled (defaultPrevented) is left alone.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === "a" && el.href)) el = el.parentElement;
    if (!el) return;
    if (!(el.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href, document.baseURI); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    var api = window.__WENDRAL__;
    if (!api || typeof api.invoke !== "function") return;
    e.preventDefault();
    api.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
)JS";
  return script;
}

bool OpenerPlugin::handle(std::string_view command, Invocation inv) {
  if (command != "open_url" && command != "reveal_item_in_dir") return false;
  const std::string cmd(command);
  answer_errors(inv, [&] {
    std::vector<std::string> targets;
    if (cmd == "open_url") {
      targets.push_back(arg_string(inv, cmd, "url"));
      // "with" names a program chosen by the page: never run it.
      if (auto err = check_open_url(targets[0])) throw std::runtime_error(*err);
      targets[0] = without_mail_attachments(targets[0]);
    } else if (const Json* paths = arg(inv, cmd, "paths")) {
      // A "paths" list takes precedence over a single "path". It is checked in full before the job
      // starts, so one bad entry means nothing is revealed.
      if (!paths->is_array() || paths->empty())
        throw ArgError(invalid_args(cmd, "paths", "invalid type: expected a list of paths"));
      for (const auto& p : *paths) {
        if (!p.is_string())
          throw ArgError(invalid_args(cmd, "paths", "invalid type: expected a list of paths"));
        targets.push_back(p.get<std::string>());
      }
    } else {
      targets.push_back(arg_string(inv, cmd, "path"));
    }
    bool urls = cmd == "open_url";
    // Captures copies, tuning included, so the job does not depend on the plugin still existing.
    run_on_blocking_pool(inv, [urls, targets, tuning = tuning_]() -> Json {
      for (const auto& t : targets) {
        auto e = urls ? open_with_system_opener(t, tuning) : reveal_item(t, tuning);
        // The first failure ends the job; items revealed before it stay open.
        if (e) throw std::runtime_error(*e);
      }
      return nullptr;
    });
  });
  return true;
}

}  // namespace wendral::plugins
