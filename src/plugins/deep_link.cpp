// Deep-link plugin: scheme registration with the desktop, the start-up link, links from a second launch.
#include "plugins/deep_link.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "net/url.hpp"
#include "plugins/common.hpp"

namespace wendral::plugins {
namespace fs = std::filesystem;

// Picks a link with a configured scheme out of launch arguments, remembers the latest one and
// writes the per-user desktop files that route such links to the program. A start-up link is
// stored by the constructor without an event and is read with get_current. A later launch goes
// through handle_args, which replaces the stored link and emits it once an application is set. The
// stored link and the application pointer are guarded by mu_ after construction, whereas
// register_all works only from the configuration and the file system.
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto parsed = net::parse_url(args[1]);
  if (!parsed) return std::nullopt;
  for (const auto& s : schemes)
    if (parsed->scheme == s) return args[1];
  return std::nullopt;
}

std::optional<std::string> desktop_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    // These characters stay special inside double quotes, so each gets a backslash. With the
    // second pass below, a$b ends up as "a\\$b", and one literal backslash becomes four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A single percent sign would start a field code such as %u, so a folder named 50% is written
    // as 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string escape of desktop entries applies on top of the quoting.
  std::string out;
  // Must run after the quoting so that the backslashes added there are doubled too.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

DeepLinkPlugin::DeepLinkPlugin(DeepLinkConfig config, const std::vector<std::string>& start_args)
    : config_(std::move(config)) {
  current_ = deep_link_in_args(start_args, config_.schemes);
}

void DeepLinkPlugin::set_app(std::shared_ptr<AppHandle> app) {
  std::lock_guard lock(mu_);
  app_ = std::move(app);
}

namespace {
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every start registers again: a file that already says the same is left
// alone (no write, no flush to disk).
void write_if_changed(const fs::path& p, const std::string& text) {
  // With an error code, a file that does not exist or cannot be examined counts as changed and is
  // written, instead of throwing here.
  std::error_code ec;
  if (fs::is_regular_file(p, ec) && read_text(p) == text) return;
  atomic_write(p, text);
}

// Sets key=value in [Default Applications], keeping every other line.
std::string with_default(const std::string& text, const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::string group = "[Default Applications]";
  auto is_group = [](const std::string& l) { return !l.empty() && l[0] == '['; };
  // lines.size() stands for "group not found". The search does not stop at a match, so the last of
  // several such headers is used.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == group) start = i;
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(group);
    lines.push_back(key + "=" + value);
  } else {
    // The group ends at the next header or at the end of the text, so the same key in another
    // group is left alone.
    size_t end = start + 1;
    while (end < lines.size() && !is_group(lines[end])) ++end;
    bool set = false;
    // The equals sign is part of the match, so x-scheme-handler/ab does not hit a line for
    // x-scheme-handler/abc. Repeated entries are all rewritten.
    for (size_t i = start + 1; i < end; ++i)
      if (lines[i].rfind(key + "=", 0) == 0) {
        lines[i] = key + "=" + value;
        set = true;
      }
    if (!set) lines.insert(lines.begin() + long(start + 1), key + "=" + value);
  }
  std::string out;
  // Each line gets a newline, even a last one that had none. Running the result through again
  // gives the same text, which lets write_if_changed skip the write.
  for (const auto& l : lines) out += l + "\n";
  return out;
}
}  // namespace

std::optional<std::string> DeepLinkPlugin::register_all() {
  if (config_.schemes.empty()) return std::nullopt;
  try {
    std::error_code ec;
    // ec can be set only by reading the link to the running program; a configured path is taken as
    // it is, without a check that it exists.
    fs::path exe = config_.executable.empty() ? fs::read_symlink("/proc/self/exe", ec) : config_.executable;
    if (ec || exe.empty()) return std::string("cannot find the program file");
    auto exec = desktop_exec_arg(exe.string());
    if (!exec) return fmt::format("the program path {} cannot be written in a desktop entry", exe.string());
    std::string mime;
    for (const auto& s : config_.schemes) mime += "x-scheme-handler/" + s + ";";
    std::string entry = fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\n"
        "MimeType={}\n",
        config_.app_name, *exec, mime);
    fs::path apps = local_data_dir() / "applications";
    fs::create_directories(apps);
    // The entry is written before mimeapps.list, so the list does not name a desktop file that has
    // yet to be created.
    write_if_changed(apps / config_.desktop_file, entry);

    fs::path list = config_home_dir() / "mimeapps.list";
    fs::create_directories(list.parent_path());
    std::string text = fs::exists(list) ? read_text(list) : std::string();
    // Each round edits the previous round's text, so the file is written at most once however many
    // schemes there are.
    for (const auto& s : config_.schemes) text = with_default(text, "x-scheme-handler/" + s, config_.desktop_file);
    write_if_changed(list, text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> DeepLinkPlugin::handle_args(const std::vector<std::string>& args) {
  auto link = deep_link_in_args(args, config_.schemes);
  if (!link) return std::nullopt;
  // The application pointer is copied under the lock and used after it is released. Emitting with
  // mu_ held would deadlock if a listener called current() on the same thread.
  std::shared_ptr<AppHandle> app;
  {
    std::lock_guard lock(mu_);
    current_ = link;
    app = app_;
  }
  if (app) app->emit("deep-link://new-url", Json::array({*link}));
  return link;
}

// Reading does not clear the link, so repeated calls give the same one until another launch
// replaces it.
std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mu_);
  if (!current_) return std::nullopt;
  return std::vector<std::string>{*current_};
}

bool DeepLinkPlugin::handle(std::string_view command, Invocation inv) {
  // Returning false means the command is not handled here, and no answer has been sent.
  if (command != "get_current") return false;
  auto links = current();
  inv.responder.ok(links ? Json(*links) : Json());
  return true;
}

}  // namespace wendral::plugins
