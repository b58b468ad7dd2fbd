// Opener plugin ("opener"): hands URLs and files to the desktop's programs
// and reveals files in the file manager. Programs are started with an argv,
// never through a shell.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"

namespace wendral::plugins {

struct OpenerTuning {
  // A started opener that has not exited by then counts as success.
  std::chrono::milliseconds grace{400};
  std::chrono::milliseconds poll{10};
  // Unset: detected once per process from the kernel release.
  std::optional<bool> wsl;
  // D-Bus address of the session bus for the file manager; empty: the
  // process's session bus.
  std::string bus_address;
  std::chrono::milliseconds bus_timeout{5000};
};

// One candidate program with its arguments (argv[0] is the program name).
using Argv = std::vector<std::string>;
// The candidates in order for `target` (WSL host first when under WSL).
std::vector<Argv> opener_candidates(const std::string& target, bool wsl);

// Tries each candidate; nothing on success, else the last failure's text.
// Blocking (sleeps while it waits): run it on the blocking pool.
std::optional<std::string> open_with_system_opener(const std::string& target,
                                                   const OpenerTuning& tuning = {});

// Nothing when `url` is an absolute http, https, mailto or tel URL, else why not.
// The text must be exactly what the parser read: a control character or a
// blank at either end (which the parser would drop silently) is refused.
std::optional<std::string> check_open_url(std::string_view url);

// A mailto link without its attach-style parameters (names that begin with
// "attach" once percent-decoded, in any case): some mail programs attach the
// local files they name. Other links come back unchanged.
std::string without_mail_attachments(std::string_view url);

// Checks the URL, then opens it (a mailto link without attach parameters). Blocking.
std::optional<std::string> open_url(const std::string& url, const OpenerTuning& tuning = {});

// Opens an existing file or folder with the desktop's default program. Blocking.
std::optional<std::string> open_path(const std::filesystem::path& path,
                                     const OpenerTuning& tuning = {});

// Shows the item selected in the file manager (org.freedesktop.FileManager1
// ShowItems); when no file manager answers, opens its folder. Blocking.
std::optional<std::string> reveal_item(const std::filesystem::path& path,
                                       const OpenerTuning& tuning = {});

// The page script that hands unhandled link clicks to "plugin:opener|open_url".
const std::string& link_click_script();

class OpenerPlugin {
 public:
  static constexpr std::string_view name = "opener";
  explicit OpenerPlugin(OpenerTuning tuning = {}) : tuning_(std::move(tuning)) {}
  // "open_url" {url, with?} and "reveal_item_in_dir" {path | paths}; the
  // work runs on the blocking pool and answers null or the error text.
  bool handle(std::string_view command, Invocation inv);
  const OpenerTuning& tuning() const { return tuning_; }

 private:
  OpenerTuning tuning_;
};

}  // namespace wendral::plugins
