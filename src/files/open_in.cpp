// Open-in copies: names and folders of a copy, writing and reusing it, the
// gate for paths coming back from the page, the opener and file-manager
// commands, the application probe, and the start-up eviction.
#include "files/open_in.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "files/uploads.hpp"
#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"

namespace wendral::files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "wendral::files::open_in";
constexpr std::string_view kNotACopy = "path is not an open-in copy";
constexpr std::string_view kRefusedKind = "this kind of file is not opened outside the app";
// The order of these names is the order of the fields read back: cache_file_for_open takes
// fields[0] as the artifact id, fields[1] as the version and fields[2] as the name.
const gateway::MetaRecordSpec kCacheMeta{"CacheMeta", {"artifactId", "version", "name"}};

GatewayError open_in_error(std::string message) { return GatewayError::invalid_argument(std::move(message)); }

// Length of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 6, so C3 A9 counts as
  // one character of two bytes. A sequence cut off by the end of the text, or one with a wrong
  // continuation byte, counts as 1, so the callers' loops move on and never read past the end.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool is_dot_or_space(char c) { return c == '.' || c == ' '; }

// The result is a view into the argument, so the caller's string must outlive it.
std::string_view trim_dots_spaces(std::string_view s) {
  while (!s.empty() && is_dot_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_dot_or_space(s.back())) s.remove_suffix(1);
  return s;
}

// Every missing folder of `path` is created with 0700.
std::optional<int> make_private_dirs(const fs::path& path) {
  std::string p = path.string();
  // Each prefix that ends at a separator or at the end of the string is created in turn: "/a/b"
  // gives "/a", then "/a/b". Starting at 1 skips the empty prefix before a leading slash.
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    // A folder that is already there keeps its permissions; the 0700 applies only to those made
    // here.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  // mkdir also answers EEXIST when a plain file has the name, so the last component is checked to
  // be a folder before success is reported.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return std::nullopt;
}

std::string uuid_v4() {
  std::uint8_t b[16] = {};
  std::string why;
  // Without system randomness the bytes come from the clock and the process id. That is enough for
  // a temporary name, since the file is opened with O_EXCL and a clash fails there instead of
  // overwriting.
  if (!gateway::os_random_bytes(b, sizeof b, &why)) {
    auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                static_cast<std::uint64_t>(::getpid());
    for (auto& x : b) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      x = static_cast<std::uint8_t>(seed >> 56);
    }
  }
  // The version and variant bits of a random UUID: a byte 6 of 0xFF becomes 0x4F, and a byte 8 of
  // 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

// Compares whole path components, not characters, so "/c/open-in-old/x" is not inside
// "/c/open-in". Equal paths answer false, because nothing of the inner path is left over. No link
// or ".." is resolved here; check_open_in_copy passes paths that went through realpath.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

// Removes the folder `name` beneath `parent` with everything in it, never
// following a link: a link inside is removed as a link.
bool remove_tree_at(int parent, const char* name) {
  // O_NOFOLLOW makes the open fail when the name is a link, even if it was swapped in after the
  // caller's own look at it.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // From here on the stream owns the descriptor: closedir closes it, and fd may be used only until
  // then.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  // One failure does not stop the pass. The removal stands before "&& ok" in each step below, so
  // it still runs after an earlier entry failed, and the final answer is true only if everything
  // went.
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      ok = remove_tree_at(fd, e->d_name) && ok;
    else
      ok = ::unlinkat(fd, e->d_name, 0) == 0 && ok;
  }
  ::closedir(d);
  // The folder can be removed only once it is empty, so this comes after the loop and fails when
  // an entry was left behind.
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

// Turns an id into one folder name. Dots and slashes both become "_", so ".." gives "__" and the
// result can't climb out of or add a level to the cache folder. The limit counts characters, and
// as each one yields one ASCII byte, the result is also at most 80 bytes.
std::string sanitize_component(std::string_view text) {
  if (text.empty()) return "_";
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 80; ++chars) {
    std::size_t n = char_len(text, i);
    char c = text[i];
    bool keep = n == 1 && (ascii::is_alpha(c) || ascii::is_digit(c) || c == '-');
    out += keep ? c : '_';
    i += n;
  }
  return out;
}

std::string sanitize_open_in_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = char_len(name, i);
    auto c = static_cast<unsigned char>(name[i]);
    // The second form is U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F. Reading name[i +
    // 1] is within bounds because n is 2, and char_len has already made sure that byte is at least
    // 0x80.
    bool control = (n == 1 && (c < 0x20 || c == 0x7F)) ||
                   (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F);
    if (control || (n == 1 && (c == '/' || c == ':' || c == '\\')))
      replaced += '_';
    else
      replaced.append(name.substr(i, n));
    i += n;
  }
  // Trimming also means a copy never has a hidden name, and ".." is reduced to nothing and becomes
  // "file".
  std::string out(trim_dots_spaces(replaced));
  if (out.empty()) return "file";
  constexpr std::size_t kMax = 180;
  if (out.size() <= kMax) return out;
  std::string_view stem = out, ext;
  // The length compared includes the dot, so an ending of up to 17 bytes is kept. A longer one is
  // treated as part of the stem and may be cut.
  if (auto dot = out.rfind('.'); dot != std::string::npos && dot != 0 && out.size() - dot < 18) {
    stem = std::string_view(out).substr(0, dot);
    ext = std::string_view(out).substr(dot);
  }
  // A name of 200 bytes ending in ".pdf" has a stem of 196; the cut falls at 176, and 176 + 4
  // gives 180. The loop after it steps back over continuation bytes so that no character is split,
  // which can make the result a little shorter.
  std::size_t cut = std::min(stem.size(), kMax - ext.size());
  while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  stem = stem.substr(0, cut);
  while (!stem.empty() && is_dot_or_space(stem.back())) stem.remove_suffix(1);
  return std::string(stem) + std::string(ext);
}

bool is_open_in_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A name whose only dot is the first character has no extension. Otherwise the text after the
  // last dot counts, so "a.tar.PDF" is tested as "pdf".
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(file_name.substr(dot + 1));
  ascii::lower_in_place(ext);
  for (auto e : kOpenInExtensions)
    if (ext == e) return true;
  return false;
}

Result<fs::path> open_in_cache_dir(const fs::path& cache_dir) {
  if (cache_dir.empty()) return open_in_error("no cache dir: unknown path");
  return cache_dir / "open-in";
}

Result<std::string> copy_for_open_in(const fs::path& dir, std::string_view artifact_id, std::string_view version,
                                     std::string_view name, std::span<const std::uint8_t> bytes) {
  std::string file_name = sanitize_open_in_name(name);
  fs::path parent = dir / sanitize_component(artifact_id) / sanitize_component(version);
  fs::path target = parent / file_name;
  // Tested on the sanitized name, the one that would reach the disk, and before any folder is
  // created, so a refused type leaves nothing behind.
  if (!is_open_in_extension(file_name)) return open_in_error(std::string(kRefusedKind));
  struct stat st {};
  // The artifact id, version and name alone identify a copy: when the target exists, the bytes
  // passed in are neither compared nor written.
  if (::stat(target.c_str(), &st) == 0) {
    // Reused as it is; its version folder counts as used now.
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      // Only the modification time is set, since that is what evict_open_in_copies measures the
      // age by. A reuse thus starts the 30 days anew.
      const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
      (void)::futimens(dfd, times);
      ::close(dfd);
    }
  } else {
    if (auto e = make_private_dirs(parent)) return open_in_error("could not create the copy dir: " + os_error(*e));
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and the final name never shows a half-written copy. The rename also updates the
    // folder's modification time.
    fs::path tmp = parent / (".partial-" + uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return open_in_error("could not write the copy: " + os_error(errno));
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    int e = 0;
    while (left > 0 && e == 0) {
      // A write may take fewer bytes than asked, so the pointer and the count advance by what was
      // accepted. Each call is capped at 1 GiB.
      ssize_t w = ::write(fd, p, std::min<std::size_t>(left, std::size_t(1) << 30));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) e = errno;
      else {
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name on an
    // incomplete file, which the next call would reuse as it is.
    while (e == 0 && ::fsync(fd) != 0)
      if (errno != EINTR) e = errno;
    // An interrupted close is not repeated: on Linux the descriptor is already released, and its
    // number may belong to another thread's file.
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) return open_in_error("could not write the copy: " + os_error(e));
    if (::rename(tmp.c_str(), target.c_str()) != 0)
      return open_in_error("could not place the copy: " + os_error(errno));
  }
  // New and reused copies both pass the gate that open and reveal apply later, so a target that is
  // a link or a folder is refused here too. The answer is the resolved path.
  auto checked = check_open_in_copy(dir, target.string());
  if (!checked) return checked.error();
  return gateway::utf8_lossy(checked->string());
}

Result<fs::path> check_open_in_copy(const fs::path& dir, std::string_view path) {
  auto not_a_copy = [] { return open_in_error(std::string(kNotACopy)); };
  // The system calls below stop at the first NUL, so a path containing one would be checked as a
  // different, shorter name.
  if (path.empty() || path.find('\0') != std::string_view::npos) return not_a_copy();
  const std::string given(path);
  struct stat st {};
  // lstat looks at the last component itself, so a link is refused even when it points to a proper
  // copy. Links in the folders above it are dealt with by realpath.
  if (::lstat(given.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_a_copy();
  char* real_dir = ::realpath(dir.c_str(), nullptr);
  if (!real_dir) return open_in_error("open-in cache unavailable: " + os_error(errno));
  fs::path resolved_dir(real_dir);
  std::free(real_dir);
  // Both sides are resolved before they are compared, so ".." or a linked folder in the given path
  // can't make an outside file look as if it were inside. realpath allocates the result, hence the
  // free.
  char* real = ::realpath(given.c_str(), nullptr);
  if (!real) return not_a_copy();
  fs::path resolved(real);
  std::free(real);
  if (resolved == resolved_dir || !is_inside(resolved, resolved_dir)) return not_a_copy();
  if (::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_a_copy();
  // The type is judged by the resolved name, the one callers receive and pass on.
  if (!is_open_in_extension(resolved.filename().string())) return open_in_error(std::string(kRefusedKind));
  return resolved;
}

// " ..PDF " gives "pdf". A result is always an entry of the list, so it holds no slash or dot, and
// probe_apps_for_file can append it to a file name as it is.
std::optional<std::string> normalize_open_in_extension(std::string_view extension) {
  std::string_view t = gateway::trim_unicode(extension);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  std::string ext(t);
  ascii::lower_in_place(ext);
  for (auto e : kOpenInExtensions)
    if (ext == e) return ext;
  return std::nullopt;
}

Result<Json> probe_apps_for_file(const fs::path& dir, const std::string& extension) {
  // The leading dot keeps this folder out of the eviction, which skips such names at the top
  // level.
  fs::path probe_dir = dir / ".probe";
  if (auto e = make_private_dirs(probe_dir)) return open_in_error("probe dir: " + os_error(*e));
  fs::path probe = probe_dir / ("probe." + extension);
  // Created when missing, an existing one left as it is.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return open_in_error("probe file: " + os_error(errno));
  ::close(fd);
  return Json::array();
}

std::size_t evict_open_in_copies(const fs::path& dir, std::chrono::system_clock::time_point now) {
  // The folder itself must not be a link either: a planted one would aim
  // the pass at another folder.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* top = ::fdopendir(dfd);
  if (!top) {
    ::close(dfd);
    return 0;
  }
  std::size_t count = 0;
  // Two levels are walked: artifact folders here, their version folders below. Entries are opened
  // relative to the parent's descriptor, so renaming a folder above them doesn't redirect the
  // pass.
  while (dirent* a = ::readdir(top)) {
    if (a->d_name[0] == '.') continue;
    struct stat ast {};
    if (::fstatat(dfd, a->d_name, &ast, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(ast.st_mode)) continue;
    int afd = ::openat(dfd, a->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (afd < 0) continue;
    DIR* artifact = ::fdopendir(afd);
    if (!artifact) {
      ::close(afd);
      continue;
    }
    while (dirent* v = ::readdir(artifact)) {
      std::string_view vn = v->d_name;
      if (vn == "." || vn == "..") continue;
      struct stat vst {};
      if (::fstatat(afd, v->d_name, &vst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(vst.st_mode)) continue;
      auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(vst.st_mtim.tv_sec) +
                                                                          std::chrono::nanoseconds(vst.st_mtim.tv_nsec)));
      // A folder dated in the future, as after the clock was set back, is kept.
      if (mtime > now) continue;
      // Only a version folder that was removed completely is counted; one that was partly emptied
      // is not.
      if (now - mtime > kOpenInMaxAge && remove_tree_at(afd, v->d_name)) ++count;
    }
    ::closedir(artifact);
    (void)::unlinkat(dfd, a->d_name, AT_REMOVEDIR);  // only when it became empty
  }
  ::closedir(top);
  if (count > 0) log::info(kLogTarget, "open-in: evicted {} stale copies", count);
  return count;
}

void start_open_in_eviction(const fs::path& cache_dir) {
  auto dir = open_in_cache_dir(cache_dir);
  if (!dir) return;
  try {
    // The thread is detached and may outlive the caller, so it gets its own copy of the path.
    std::thread([d = *dir] { (void)evict_open_in_copies(d, std::chrono::system_clock::now()); }).detach();
  } catch (const std::system_error&) {
    // No thread: the copies wait for the next start.
  }
}

rt::awaitable<Result<Json>> cache_file_for_open(const fs::path& cache_dir, const Payload& body, const Headers& headers) {
  auto upload = read_raw_upload(body, headers, kCacheMeta);
  if (!upload) co_return upload.error();
  auto dir = open_in_cache_dir(cache_dir);
  if (!dir) co_return dir.error();
  // The closure owns the path and the upload, so the worker depends on nothing in this coroutine's
  // frame.
  auto work = [d = *dir, u = std::move(*upload)] { return copy_for_open_in(d, u.fields[0], u.fields[1], u.fields[2], u.bytes); };
  Result<std::string> copied;
  std::string failed;
  // An exception from the worker becomes an ordinary error result, kept apart from an error that
  // the copy itself returned.
  try {
    copied = co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!failed.empty()) co_return open_in_error("copy failed: " + failed);
  if (!copied) co_return copied.error();
  co_return Json(std::move(*copied));
}

namespace {
using OpenerCall = std::optional<std::string> (*)(const fs::path&, const plugins::OpenerTuning&);

// The common path of open and reveal, which differ only in the plugin function and the error
// prefix. `failure` is a view kept across a suspension, so it must outlive the task; both callers
// pass literals.
rt::awaitable<Result<Json>> hand_to_desktop(const fs::path& cache_dir, std::string path, plugins::OpenerTuning tuning,
                                            OpenerCall call, std::string_view failure) {
  auto dir = open_in_cache_dir(cache_dir);
  if (!dir) co_return dir.error();
  auto checked = check_open_in_copy(*dir, path);
  if (!checked) co_return checked.error();
  // The desktop gets the resolved path from the gate, not the string the page sent.
  auto work = [p = *checked, tuning, call] { return call(p, tuning); };
  std::optional<std::string> failed;
  try {
    failed = co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    failed = e.what();
  }
  // The plugin call answers a text on failure and nothing on success, which the page sees as null.
  if (failed) co_return open_in_error(fmt::format("{}: {}", failure, *failed));
  co_return Json(nullptr);
}
}  // namespace

rt::awaitable<Result<Json>> open_file_with(const fs::path& cache_dir, std::string path,
                                           std::optional<std::string> /*app_path*/, plugins::OpenerTuning tuning) {
  co_return co_await hand_to_desktop(cache_dir, std::move(path), std::move(tuning), &plugins::open_path,
                                     "could not open");
}

rt::awaitable<Result<Json>> reveal_in_finder(const fs::path& cache_dir, std::string path,
                                             plugins::OpenerTuning tuning) {
  co_return co_await hand_to_desktop(cache_dir, std::move(path), std::move(tuning), &plugins::reveal_item,
                                     "could not reveal");
}

rt::awaitable<Result<Json>> apps_for_file(const fs::path& cache_dir, std::string extension) {
  // Normalised first, so an unsupported extension is refused before any folder or probe file is
  // created.
  auto ext = normalize_open_in_extension(extension);
  if (!ext) co_return open_in_error("unsupported extension");
  auto dir = open_in_cache_dir(cache_dir);
  if (!dir) co_return dir.error();
  auto work = [d = *dir, e = *ext] { return probe_apps_for_file(d, e); };
  Result<Json> probed;
  std::string failed;
  try {
    probed = co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!failed.empty()) co_return open_in_error("app lookup failed: " + failed);
  co_return probed;
}

}  // namespace wendral::files
