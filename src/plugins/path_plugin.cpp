// The path plugin: base folders after the XDG rules, and path text helpers.
#include "plugins/path_plugin.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugins/common.hpp"

namespace wendral::plugins {

namespace fs = std::filesystem;

namespace {

// Default source for PathConfig::env. A variable set to empty text comes back as an empty string,
// not as nothing; absolute_env treats the two alike.
std::optional<std::string> system_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Works on the text alone and never looks at the disk: "/a/b/../c/" becomes "/a/c", and ".." is
// folded even where "b" is a symbolic link. The size check keeps the root "/" whole, and an empty
// path becomes ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// The XDG rules: a relative value is ignored as if unset.
std::optional<fs::path> absolute_env(const PathConfig& c, const char* name) {
  auto v = c.env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> home(const PathConfig& c) { return absolute_env(c, "HOME"); }

// The variable wins over the home folder. With HOME=/home/u and XDG_CACHE_HOME=cache, the relative
// value is ignored and the result is /home/u/.cache. Nothing comes back only when neither is an
// absolute path.
std::optional<fs::path> xdg(const PathConfig& c, const char* name, const char* below_home) {
  if (auto v = absolute_env(c, name)) return v;
  if (auto h = home(c)) return *h / below_home;
  return std::nullopt;
}

// One entry of the user-dirs list: XDG_DOCUMENTS_DIR="$HOME/Documents". Its
// value is "$HOME/..." or an absolute path; a folder equal to the home
// folder means the user turned that folder off.
std::optional<fs::path> user_dir(const PathConfig& c, std::string_view key) {
  // The home folder is needed even for entries with an absolute path, because the result is
  // compared with it at the end.
  auto h = home(c);
  auto config = xdg(c, "XDG_CONFIG_HOME", ".config");
  if (!h || !config) return std::nullopt;
  // A missing or unreadable list is no error: the loop reads no line and the folder counts as
  // unset.
  std::ifstream f(*config / "user-dirs.dirs");
  std::string line;
  // Assigned again by each later match, so the last valid entry for a key wins.
  std::optional<fs::path> found;
  while (std::getline(f, line)) {
    auto eq = line.find('=');
    // The text before the first '=' must be exactly the key, so comments and indented lines are
    // skipped.
    if (eq == std::string::npos || line.compare(0, eq, key) != 0 || eq != key.size()) continue;
    std::string v = line.substr(eq + 1);
    // The length test rejects a lone quote, which would pass as both first and last character and
    // make size() - 2 wrap around.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // Drops the five characters of "$HOME" and keeps the slash: "$HOME/Music" with home /home/u
    // gives /home/u/Music.
    if (v.starts_with("$HOME")) found = fs::path(h->string() + v.substr(5));
    else if (!v.empty() && v[0] == '/') found = fs::path(v);
  }
  // Both sides are normalized, so "$HOME/" equals the home folder despite its trailing slash.
  if (found && normal(*found) == normal(*h)) return std::nullopt;
  return found;
}

// Follows the kernel's link to the running program. The error_code overload turns a failed read
// into nothing instead of an exception.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// An explicit null counts as a missing key. It throws, so call it inside the answer_errors block
// of handle.
const Json& required(const Invocation& inv, std::string_view cmd, std::string_view key) {
  const Json* v = arg(inv, cmd, key);
  if (!v || v->is_null())
    throw ArgError(invalid_args(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key)));
  return *v;
}

// Checks each element up front, so handle can call get<std::string>() on them without a type
// error. An empty array passes.
Json path_list(const Invocation& inv, std::string_view cmd) {
  const Json& v = required(inv, cmd, "paths");
  if (!v.is_array()) throw ArgError(invalid_args(cmd, "paths", "invalid type: expected a sequence of strings"));
  for (const auto& p : v)
    if (!p.is_string()) throw ArgError(invalid_args(cmd, "paths", "invalid type: expected a sequence of strings"));
  return v;
}

}  // namespace

// Numbers outside 1 to 23 give nothing, as does a folder whose variables and home are unset. Apart
// from Desktop, the user-dirs folders have no fallback: without an entry in the list they are
// unknown.
std::optional<std::string> resolve_base_directory(const PathConfig& c, std::uint32_t d) {
  const fs::path id = c.identifier;
  std::optional<fs::path> p;
  switch (d) {
    case 1: p = user_dir(c, "XDG_MUSIC_DIR"); break;
    case 2: p = xdg(c, "XDG_CACHE_HOME", ".cache"); break;
    case 3: p = xdg(c, "XDG_CONFIG_HOME", ".config"); break;
    case 4:
    case 5: p = xdg(c, "XDG_DATA_HOME", ".local/share"); break;
    case 6: p = user_dir(c, "XDG_DOCUMENTS_DIR"); break;
    case 7: p = user_dir(c, "XDG_DOWNLOAD_DIR"); break;
    case 8: p = user_dir(c, "XDG_PICTURES_DIR"); break;
    case 9: p = user_dir(c, "XDG_PUBLICSHARE_DIR"); break;
    case 10: p = user_dir(c, "XDG_VIDEOS_DIR"); break;
    case 11:
      if (!c.resource_dir.empty()) p = fs::path(c.resource_dir);
      else p = executable_dir();
      break;
    case 12:
      // A relative TMPDIR is ignored like an unset one, so this case always has an answer.
      if (auto t = absolute_env(c, "TMPDIR")) p = t;
      else p = fs::path("/tmp");
      break;
    case 13:
      // The assignment doubles as the test: the identifier is appended only when a base folder was
      // found, otherwise p stays empty and the function returns nothing.
      if ((p = xdg(c, "XDG_CONFIG_HOME", ".config"))) p = *p / id;
      break;
    case 14:
    case 15:
      if ((p = xdg(c, "XDG_DATA_HOME", ".local/share"))) p = *p / id;
      break;
    case 16:
      if ((p = xdg(c, "XDG_CACHE_HOME", ".cache"))) p = *p / id;
      break;
    // Where the log plugin writes.
    case 17:
      if ((p = xdg(c, "XDG_DATA_HOME", ".local/share"))) p = *p / id / "logs";
      break;
    case 18:
      // A missing entry and one turned off by naming the home folder look the same here, and both
      // lead to Desktop below home.
      p = user_dir(c, "XDG_DESKTOP_DIR");
      if (!p && home(c)) p = *home(c) / "Desktop";
      break;
    case 19: p = xdg(c, "XDG_BIN_HOME", ".local/bin"); break;
    case 20:
      if ((p = xdg(c, "XDG_DATA_HOME", ".local/share"))) p = *p / "fonts";
      break;
    case 21: p = home(c); break;
    case 22: p = absolute_env(c, "XDG_RUNTIME_DIR"); break;
    case 23: p = user_dir(c, "XDG_TEMPLATES_DIR"); break;
    default: return std::nullopt;
  }
  if (!p) return std::nullopt;
  return normal(*p);
}

PathPlugin::PathPlugin(PathConfig config) : config_(std::move(config)) {
  // Calling an empty std::function throws, so the process environment fills in before any lookup.
  if (!config_.env) config_.env = system_env;
}

// False means the command is not one of this plugin's and nothing was answered. The name must be
// checked first, because the last branch below treats whatever is left as "basename".
bool PathPlugin::handle(std::string_view command, Invocation inv) {
  const std::string cmd(command);
  static constexpr std::array<std::string_view, 8> known{"resolve_directory", "resolve", "normalize", "join",
                                                         "dirname",           "extname", "basename",  "is_absolute"};
  if (std::find(known.begin(), known.end(), cmd) == known.end()) return false;
  answer_errors(inv, [&] {
    if (cmd == "resolve_directory") {
      const Json& d = required(inv, cmd, "directory");
      // 0 and small numbers may come typed signed.
      if (!d.is_number_integer() || d.get<std::int64_t>() < 0 || d.get<std::int64_t>() > 0xffff)
        throw ArgError(invalid_args(cmd, "directory", "invalid type: expected u16"));
      const auto which = static_cast<std::uint32_t>(d.get<std::int64_t>());
      if (which < 1 || which > 23)
        throw ArgError(invalid_args(cmd, "directory", "unknown base directory " + std::to_string(which)));
      // A valid number can still have no folder for this user; that is reported apart from an
      // unknown number.
      auto base = resolve_base_directory(config_, which);
      if (!base) throw std::runtime_error("unknown path");
      std::string rest = arg_opt_string(inv, cmd, "path").value_or("");
      // An empty path returns the base as it is. Otherwise base /home/u/Music with "x/../y" gives
      // /home/u/Music/y.
      inv.responder.ok(rest.empty() ? *base : normal(fs::path(*base) / rest));
      return;
    }
    if (cmd == "resolve" || cmd == "join") {
      const Json paths = path_list(inv, cmd);
      fs::path out;
      // "resolve" starts from the working folder and "join" from an empty path, so joining no
      // paths gives ".". If the working folder can't be read, out stays empty and the result is
      // relative.
      if (cmd == "resolve") {
        std::error_code ec;
        out = fs::current_path(ec);
      }
      // operator/= starts over at an absolute entry: "/a", "b", "/c" gives "/c".
      for (const auto& p : paths) out /= p.get<std::string>();
      inv.responder.ok(normal(out));
      return;
    }
    const fs::path path = arg_string(inv, cmd, "path");
    if (cmd == "normalize") {
      inv.responder.ok(normal(path));
    } else if (cmd == "is_absolute") {
      inv.responder.ok(path.is_absolute());
    } else if (cmd == "dirname") {
      // Normalizing first removes a trailing slash; otherwise the parent of "/a/b/" would be
      // "/a/b" instead of "/a". A bare "file.txt" and the root "/" both have no parent to give and
      // end in the error.
      fs::path trimmed = fs::path(normal(path));
      if (!trimmed.has_parent_path() || trimmed == trimmed.root_path())
        throw std::runtime_error("Couldn't get the parent directory");
      inv.responder.ok(trimmed.parent_path().string());
    } else if (cmd == "extname") {
      // extension() keeps its dot, so a length below 2 means no extension or only a dot.
      // "a.tar.gz" gives "gz", while ".bashrc" has none and fails.
      const std::string ext = fs::path(normal(path)).extension().string();
      if (ext.size() < 2) throw std::runtime_error("Couldn't get the extension of the file");
      inv.responder.ok(ext.substr(1));
    } else {  // basename
      std::string base = fs::path(normal(path)).filename().string();
      if (base.empty() || base == "." || base == "..") throw std::runtime_error("Couldn't get the basename");
      if (auto ext = arg_opt_string(inv, cmd, "ext")) {
        // "txt" and ".txt" mean the same suffix.
        const std::string suffix = ext->starts_with('.') ? *ext : "." + *ext;
        // The name must be longer than the suffix, so a file called ".txt" keeps its name instead
        // of becoming empty.
        if (base.size() > suffix.size() && base.ends_with(suffix)) base.resize(base.size() - suffix.size());
      }
      inv.responder.ok(base);
    }
  });
  return true;
}

}  // namespace wendral::plugins
