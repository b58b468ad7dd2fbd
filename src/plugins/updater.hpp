// Updater plugin ("updater"): fetches the update manifest, compares versions,
// downloads with progress, verifies the minisign signature against the
// compiled-in public key, and replaces the program file atomically.
//
// Manifest (JSON): {"version", "notes"?, "pub_date"?, "platforms": {"<target>":
// {"url", "signature"}}}; a top-level "url" and "signature" serve every
// target. "signature" is the minisign signature file (text or base64).
// The update itself is the new program file.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_target.hpp"
#include "core/ipc.hpp"

namespace wendral::plugins {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // ignored by comparison
  // "1.2.3", "v1.2.3-beta.1+sha": strict semantic versions only.
  static std::optional<SemVer> parse(std::string_view text);
  int compare(const SemVer& other) const;  // -1, 0, 1 by semver precedence
  std::string str() const;
};

struct UpdaterError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdaterConfig {
  // Tried in order until one answers; "{{current_version}}", "{{target}}"
  // and "{{arch}}" are filled in.
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public key (file text or its base64 form)
  std::string current_version;
  std::string target = std::string(kTargetOs) + "-" + std::string(kTargetArch);
  // The file an install replaces; empty: the running executable.
  std::filesystem::path program;
  std::chrono::milliseconds timeout{30000};
#ifdef WENDRAL_LOOPBACK_CLOUD
  bool allow_loopback_http = true;
#else
  bool allow_loopback_http = false;
#endif
};

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
  Json raw;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Nothing when the manifest's version is not newer. Throws UpdaterError.
std::optional<UpdateInfo> check_for_update(const UpdaterConfig& config, const HeaderList& headers = {});

// Downloads into a private temporary folder and verifies the signature;
// returns the verified file. Throws UpdaterError (nothing is left behind).
std::filesystem::path download_update(const UpdaterConfig& config, const UpdateInfo& update,
                                      const HeaderList& headers, const DownloadEvents& events);

// Verifies again and atomically replaces the program file with the
// download. Throws UpdaterError; on failure the program file is unchanged.
void install_update(const UpdaterConfig& config, const UpdateInfo& update,
                    const std::filesystem::path& downloaded);

// Initialises the HTTP library once; false when it cannot start.
bool curl_ready();

class UpdaterPlugin {
 public:
  static constexpr std::string_view name = "updater";
  explicit UpdaterPlugin(UpdaterConfig config);
  ~UpdaterPlugin();
  // check, download, install, download_and_install; see docs/plugins.md.
  bool handle(std::string_view command, Invocation inv);
  const UpdaterConfig& config() const { return config_; }

 private:
  struct Downloaded {
    std::uint64_t update_rid;
    std::filesystem::path file;
  };
  std::optional<UpdateInfo> update(std::uint64_t rid) const;
  std::uint64_t keep_download(std::uint64_t update_rid, std::filesystem::path file);
  std::optional<Downloaded> take_download(std::uint64_t rid);

  UpdaterConfig config_;
  mutable std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, UpdateInfo> updates_;
  std::map<std::uint64_t, Downloaded> downloads_;
};

}  // namespace wendral::plugins
