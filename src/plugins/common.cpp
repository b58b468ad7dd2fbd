// What every plugin shares: argument reading, the data folder, crash-safe file writes.
#include "plugins/common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <boost/asio/post.hpp>
#include <gio/gio.h>
#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/runtime.hpp"

namespace wendral::plugins {
namespace fs = std::filesystem;

// Reads typed values out of a command's payload, replaces files by writing a temporary copy and
// renaming it, opens D-Bus connections and turns exceptions into error answers. The typed readers
// fetch their value through arg, directly or by way of required, and report a bad one by throwing
// ArgError with the text built here. answer_errors and run_on_blocking_pool catch such throws and
// send the text to the caller. The functions keep no state of their own between calls.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// A payload that is not an object, a missing key and an explicit null all give nullptr. The result
// points into the payload's JSON instead of copying it, so it must not outlive that JSON.
const Json* arg(const Invocation& inv, std::string_view command, std::string_view key) {
  if (inv.payload.is_raw())
    throw ArgError(invalid_args(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  const Json* j = inv.payload.json();
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(std::string(key));
  if (it == j->end() || it->is_null()) return nullptr;
  return &*it;
}

// Relies on arg folding null into absent, so a key sent as null is reported as missing, not as the
// wrong type.
static const Json& required(const Invocation& inv, std::string_view command, std::string_view key) {
  const Json* v = arg(inv, command, key);
  if (!v)
    throw ArgError(
        invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
  return *v;
}

std::string arg_string(const Invocation& inv, std::string_view command, std::string_view key) {
  const Json& v = required(inv, command, key);
  if (!v.is_string())
    throw ArgError(
        invalid_args(command, key, fmt::format("invalid type: {}, expected a string", json::describe_unexpected(v))));
  return v.get<std::string>();
}

std::optional<std::string> arg_opt_string(const Invocation& inv, std::string_view command,
                                          std::string_view key) {
  const Json* v = arg(inv, command, key);
  if (!v) return std::nullopt;
  if (!v->is_string())
    throw ArgError(
        invalid_args(command, key, fmt::format("invalid type: {}, expected a string", json::describe_unexpected(*v))));
  return v->get<std::string>();
}

std::uint64_t arg_u64(const Invocation& inv, std::string_view command, std::string_view key) {
  const Json& v = required(inv, command, key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A non-negative number may also be stored as signed: a signed 5 is accepted here, -1 goes on to
  // the invalid value error and 1.5 to the invalid type error.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  if (v.is_number_integer())
    throw ArgError(
        invalid_args(command, key, fmt::format("invalid value: {}, expected u64", json::describe_unexpected(v))));
  throw ArgError(
      invalid_args(command, key, fmt::format("invalid type: {}, expected u64", json::describe_unexpected(v))));
}

// An absent key and a null one both come back as a null Json, so the caller cannot tell them
// apart.
Json arg_json(const Invocation& inv, std::string_view command, std::string_view key) {
  const Json* v = arg(inv, command, key);
  return v ? *v : Json();
}

// Each failure throws, so the optional that comes back always holds a channel.
std::optional<Channel> arg_channel(const Invocation& inv, std::string_view command,
                                   std::string_view key) {
  const Json& v = required(inv, command, key);
  // The page sends a channel as "__CHANNEL__:<id>" (or an object holding it).
  std::string text;
  // Both accepted forms are brought to the same text, so {"id": 7} becomes "__CHANNEL__:7" and
  // passes the same checks below.
  if (v.is_string()) text = v.get<std::string>();
  else if (v.is_object() && v.contains("id") && v["id"].is_number_integer() && v["id"].get<std::int64_t>() >= 0)
    text = "__CHANNEL__:" + std::to_string(v["id"].get<std::int64_t>());
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size())
    throw ArgError(invalid_args(command, key, "invalid value: not a channel, expected a channel"));
  std::uint64_t id = 0;
  for (char c : text.substr(prefix.size())) {
    // Testing id before the multiplication keeps it at most ten times 0xffffffff plus 9, which
    // cannot overflow 64 bits however many digits follow.
    if (c < '0' || c > '9' || id > 0xffffffffULL)
      throw ArgError(invalid_args(command, key, "invalid value: not a channel, expected a channel"));
    id = id * 10 + std::uint64_t(c - '0');
  }
  // The loop tests the value before adding a digit, so the last digit is still unchecked:
  // 4294967296 leaves the loop normally and is refused here, before the cast to 32 bits could turn
  // it into 0.
  if (id > 0xffffffffULL)
    throw ArgError(invalid_args(command, key, "invalid value: not a channel, expected a channel"));
  if (!inv.webview) throw ArgError(invalid_args(command, key, "no calling web view for a channel"));
  return Channel(inv.webview->channels(), std::uint32_t(id));
}

// An unset, empty or relative variable is ignored: with XDG_DATA_HOME=data and HOME=/home/u the
// data folder is /home/u/.local/share. HOME is needed only for this fallback.
static fs::path xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("HOME is not set");
  return fs::path(home) / fallback;
}

fs::path local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
fs::path config_home_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

void atomic_write(const fs::path& target, std::string_view data, const WriteHooks& hooks,
                  unsigned mode) {
  fs::path dir = target.parent_path();
  // A bare file name has no parent path, and both the temporary file and the folder sync below
  // need a real folder.
  if (dir.empty()) dir = ".";
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp replaces the X characters in tmpl with the name it picked, so temp is taken from it
  // only afterwards. It creates the file for the owner alone, hence the separate step that applies
  // mode.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + tmpl);
  fs::path temp = tmpl;
  auto fail = [&](const char* what) {
    // Saved first, since close and unlink may overwrite errno. The lambda always throws, so
    // nothing after a call to it runs.
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::system_error(e, std::generic_category(), std::string(what) + " " + temp.string());
  };
  ::fchmod(fd, mode);
  const char* p = data.data();
  size_t left = data.size();
  // write may take fewer bytes than asked, so the loop moves on by what was accepted. Empty data
  // skips it and gives an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    p += n;
    left -= size_t(n);
  }
  // The data must reach the disk before the rename does, or a crash could leave the target name on
  // incomplete content.
  if (::fsync(fd) != 0) fail("fsync");
  if (::close(fd) != 0) {
    // The fail helper is not used here because it would close the descriptor a second time.
    int e = errno;
    ::unlink(temp.c_str());
    throw std::system_error(e, std::generic_category(), "close " + temp.string());
  }
  if (hooks.before_rename) hooks.before_rename(temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    throw std::system_error(e, std::generic_category(), "rename to " + target.string());
  }
  // Makes the rename itself durable. A failure here is not reported, as the target already has its
  // new content.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

GDBusConnection* open_session_bus(const std::string& address) {
  GError* err = nullptr;
  GDBusConnection* bus = nullptr;
  // The session bus connection is one GLib shares across the process, while an address gives a
  // separate connection. Either way the caller receives a reference to release.
  if (address.empty())
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  else
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
  if (!bus) {
    // The message is copied before g_error_free releases the memory it lives in.
    std::string m = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    throw std::runtime_error(m);
  }
  return bus;
}

// Returns without waiting for the result. The work runs later on another thread, so it must own
// what it captures or be sure that it lives long enough.
void run_on_blocking_pool(Invocation inv, std::function<Json()> work) {
  // A plain posted job: the responder may answer from any thread.
  boost::asio::post(rt::blocking_pool(), [inv = std::move(inv), work = std::move(work)]() mutable {
    try {
      inv.responder.ok(work());
    } catch (const std::exception& e) {
      inv.responder.error(Json(std::string(e.what())));
    }
  });
}

// Covers only what fn does before it returns, not jobs it posts. The error is sent through the
// caller's inv, so fn should copy inv instead of moving it away while something can still throw.
void answer_errors(Invocation& inv, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    inv.responder.error(Json(std::string(e.what())));
  }
}

}  // namespace wendral::plugins
