// Open-in copies: the page hands over a file's bytes, a private copy is kept
// in the "open-in" cache folder, and only such copies (of a few document and
// image types) can be opened with the desktop's default application or shown
// in the file manager. Copies nobody used for 30 days are evicted once per
// process, at start-up.
#pragma once
#include <array>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "files/cloud.hpp"
#include "plugins/opener.hpp"

namespace wendral::files {

inline constexpr std::array<std::string_view, 16> kOpenInExtensions = {
    "xlsx", "xlsm", "xls", "csv", "tsv", "docx", "doc", "pptx", "ppt", "pdf", "txt", "md", "png", "jpg", "jpeg", "gif"};

// A version folder unchanged for longer than this is evicted (exactly this
// long survives).
inline constexpr std::chrono::seconds kOpenInMaxAge{2'592'000};

// At most the first 80 characters; ASCII letters, digits and "-" stay, any
// other character becomes one "_"; "" becomes "_".
std::string sanitize_component(std::string_view text);
// The copy's file name: "/", ":", "\" and control characters become "_",
// dots and spaces trimmed at both ends, "file" when nothing is left, at most
// 180 bytes keeping an extension shorter than 18 bytes.
std::string sanitize_open_in_name(std::string_view name);
bool is_open_in_extension(std::string_view file_name);

// <cache folder>/open-in; invalid_argument "no cache dir: unknown path" when
// the cache folder is unknown. Only computes the path.
Result<std::filesystem::path> open_in_cache_dir(const std::filesystem::path& cache_dir);

// Writes (or reuses) <dir>/<artifact>/<version>/<name>: folders 0700, the
// file 0600, through ".partial-<uuid>" synced and renamed. Blocking.
Result<std::string> copy_for_open_in(const std::filesystem::path& dir, std::string_view artifact_id,
                                     std::string_view version, std::string_view name,
                                     std::span<const std::uint8_t> bytes);

// The gate for every path that comes back from the page: a regular file
// (not a link) strictly inside the open-in folder once both are resolved, of
// an allowed type. Answers the resolved path.
Result<std::filesystem::path> check_open_in_copy(const std::filesystem::path& dir, std::string_view path);

// Normalised extension (trimmed, leading dots dropped, lower-cased ASCII)
// when it is one of kOpenInExtensions.
std::optional<std::string> normalize_open_in_extension(std::string_view extension);
// Leaves ".probe/probe.<ext>" in the folder; always the empty list here (no
// platform list of applications). Blocking.
Result<Json> probe_apps_for_file(const std::filesystem::path& dir, const std::string& extension);

// Deletes version folders older than kOpenInMaxAge at `now`, never following
// a symbolic link at any level; top-level dot names are kept. Logs
// "open-in: evicted {} stale copies" when it deleted any. Answers the count.
std::size_t evict_open_in_copies(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
// The start-up step's pass: on a detached thread when the folder's path can
// be determined, else nothing.
void start_open_in_eviction(const std::filesystem::path& cache_dir);

rt::awaitable<Result<Json>> cache_file_for_open(const std::filesystem::path& cache_dir, const Payload& body,
                                                const Headers& headers);
// `app_path` has no effect on this platform: the page never names a program.
rt::awaitable<Result<Json>> open_file_with(const std::filesystem::path& cache_dir, std::string path,
                                           std::optional<std::string> app_path, plugins::OpenerTuning tuning);
rt::awaitable<Result<Json>> reveal_in_finder(const std::filesystem::path& cache_dir, std::string path,
                                             plugins::OpenerTuning tuning);
rt::awaitable<Result<Json>> apps_for_file(const std::filesystem::path& cache_dir, std::string extension);

}  // namespace wendral::files
