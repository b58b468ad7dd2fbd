// Folder-set uploads: the user picks a folder, the walk lists the files a
// document set can take, and each listed file is read and hashed here and
// sent to the collection. Files are read only beneath folders the user has
// picked, remembered across restarts in "set-upload-roots.json".
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/cloud.hpp"
#include "files/dialogs.hpp"

namespace wendral::files {

inline constexpr std::uint64_t kMaxSetFileBytes = 67'108'864;  // 64 MiB, that length allowed
inline constexpr std::size_t kMaxScanFiles = 1000;
inline constexpr std::size_t kMaxRoots = 50;
inline constexpr std::string_view kRootsFileName = "set-upload-roots.json";

// Byte-equal, or equal component by component (/a/b, /a/b/ and /a//b are
// one folder; /a/c/../b is another).
bool same_path(std::string_view a, std::string_view b);

// Dot names, "~$" names (longer than "~$" alone), "__MACOSX", "desktop.ini"
// and "Thumbs.db", compared by bytes.
bool is_system_name(std::string_view name);

struct FolderScanFile {
  std::string relative_path;  // "/"-joined, invalid UTF-8 replaced
  std::uint64_t size = 0;
};

struct FolderScan {
  std::string root;  // the picked path, invalid UTF-8 replaced
  std::string name;  // its last component; "" for "/"
  std::vector<FolderScanFile> files;  // sorted by the bytes of relative_path
  std::uint64_t system = 0;
  std::uint64_t too_large = 0;
  std::uint64_t over_count = 0;
  Json to_json() const;
};

struct ScanLimits {
  std::uint64_t max_file_bytes = kMaxSetFileBytes;
  std::size_t max_files = kMaxScanFiles;
};

// Walks the picked folder without following a symbolic link and without
// entering another file system (a folder whose device differs from the
// picked one's is left out, like links, pipes, sockets and devices). Fails
// with the system's description when the picked folder or one below it
// cannot be listed. Blocking.
wendral::Result<FolderScan, std::string> scan_picked_folder(const std::string& root, const ScanLimits& limits = {});

// "a/./b" and "a//b" read as "a/b"; nothing when the path is empty, absolute,
// starts with ".", climbs with "..", or holds a NUL.
std::optional<std::string> relative_beneath(std::string_view relative_path);

// A file of a picked folder, read for upload.
struct PickedFile {
  std::string content;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Opens `relative_path` beneath `root` (the kernel keeps the walk inside it,
// a final symbolic link is refused, a pipe or device never blocks), checks it
// is a regular file of at most `max_bytes`, and reads at most that much.
// Blocking.
Result<PickedFile> read_picked_file(const std::string& root, const std::string& relative_path,
                                    std::uint64_t max_bytes = kMaxSetFileBytes);

// SHA-256 of `data` as lower-case hexadecimal.
std::string sha256_hex(std::string_view data);

// The remembered folders: loaded from the roots file at first use, at most 50,
// oldest first, rewritten whole after every successful pick.
class SetUploadRoots {
 public:
  // `data_dir` empty: the application data folder is unknown (nothing is
  // read or written).
  explicit SetUploadRoots(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::optional<std::filesystem::path> roots_file() const;
  bool contains(std::string_view root);
  // Moves `root` to the end (adding it when new), keeps the newest 50, and
  // rewrites the file after the lock is released.
  void remember(const std::string& root);
  std::vector<std::string> list();

 private:
  void load_locked();
  std::mutex mu_;
  std::optional<std::vector<std::string>> roots_;
  std::filesystem::path data_dir_;
};

// The roots file's list; the empty list when it is missing, unreadable or
// damaged in any way.
std::vector<std::string> load_set_upload_roots(const std::filesystem::path& file);
// Writes through a 0600 temporary file and a rename; nothing is written when
// a path is not UTF-8. False when it could not be written.
bool write_set_upload_roots(const std::filesystem::path& file, const std::vector<std::string>& roots);

// null when the dialog was cancelled or could not be shown, else the scan.
rt::awaitable<Result<Json>> set_pick_folder(AppHandle& app, const DialogHost& dialogs, SetUploadRoots& roots);
rt::awaitable<Result<Json>> set_upload_path(const gateway::GatewayState& state, SetUploadRoots& roots,
                                            std::string collection_id, std::string root, std::string relative_path,
                                            std::string content_type);
rt::awaitable<Result<Json>> set_upload_file(const gateway::GatewayState& state, const Payload& body,
                                            const Headers& headers);

}  // namespace wendral::files
