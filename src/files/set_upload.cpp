// Folder-set uploads: the remembered roots and their file, the folder walk,
// reading a picked file beneath its root, and the three commands.
#include "files/set_upload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <queue>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "files/uploads.hpp"
#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"

namespace wendral::files {
namespace fs = std::filesystem;

namespace {

// Turns a picked folder into a capped, sorted file list, then reads and hashes single files
// beneath a remembered folder and hands them to the collection upload. set_pick_folder scans first
// and remembers the folder only when the scan succeeds; set_upload_path refuses a root that is not
// remembered before it touches the disk. The walk and the read share open_beneath, which keeps
// path lookups under the root's descriptor. SetUploadRoots holds the remembered list behind a
// mutex, loads it at first use and saves a copy after unlocking. set_upload_file takes its bytes
// from the request instead, so it consults neither the disk nor the roots.
constexpr std::string_view kNotInside = "that file is not inside the picked folder";
// The wording is fixed, so a caller that passes a smaller max_bytes still gets this text.
constexpr std::string_view kTooLarge = "file is larger than 64 MB";

// Owns one descriptor and closes it once; -1 means it holds nothing. It can be neither copied nor
// moved, so ownership passes through release() or by swapping the fd members.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Clears the member first, so the destructor no longer closes the descriptor the caller now
  // owns.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Path components as a path splitter reads them: a leading "/" is one
// component, empty and "." components are dropped except a leading ".".
std::vector<std::string_view> components(std::string_view p) {
  // The views point into `p`, so the text behind it has to outlive the result.
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && p[0] == '/';
  if (absolute) out.push_back("/");
  std::size_t i = 0;
  // The bound includes p.size() so that a trailing slash ends cleanly: "a/" yields "a", then an
  // empty piece at i == 2, which is dropped, and i becomes 3.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // "a/./b" gives a, b and "/./a" gives /, a, but "./a" keeps its dot. relative_beneath relies
    // on that leftover dot to refuse such paths.
    if (!c.empty() && !(c == "." && (absolute || i != 0))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

// The result can differ from the name on disk, so it is for text shown or sent on, not for opening
// the file again.
std::string lossy(std::string_view s) { return gateway::is_utf8(s) ? std::string(s) : gateway::utf8_lossy(s); }

// openat2 beneath `dirfd` with `resolve`; where the kernel lacks it, the
// components are opened one at a time without following any link (stricter).
int open_beneath(int dirfd, const std::string& rel, int flags, std::uint64_t resolve) {
  // Zeroed because openat2 refuses a non-zero mode when the flags create nothing, and refuses
  // unknown bits.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the manual walk. Other failures, such as EXDEV or ELOOP, are the kernel's
  // answer and reach the caller through errno.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  struct stat base {};
  if (::fstat(dirfd, &base) != 0) return -1;
  auto parts = components(rel);
  if (parts.empty() || parts[0] == "/") {
    // EXDEV is also what openat2 gives for a path that leaves the root, so callers need one errno
    // mapping for both ways of opening.
    errno = EXDEV;
    return -1;
  }
  // Works on a duplicate, since each step closes the folder it came from and the caller's dirfd
  // must stay open.
  Fd cur(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  if (cur.fd < 0) return -1;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string name(parts[k]);
    // Refused even where it would stay inside, as in "a/../b", because this loop keeps no way back
    // to a parent.
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    bool last = k + 1 == parts.size();
    // Folders on the way are opened with O_PATH, which needs no read permission on them;
    // O_DIRECTORY with O_NOFOLLOW makes a link fail. The last component gets the caller's own
    // flags.
    int f = ::openat(cur.fd, name.c_str(),
                     last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (f < 0) return -1;
    Fd next(f);
    // Stands in for the kernel's mount check by comparing each opened component's device with that
    // of the starting folder.
    if (resolve & RESOLVE_NO_XDEV) {
      struct stat st {};
      if (::fstat(next.fd, &st) != 0) return -1;
      if (st.st_dev != base.st_dev) {
        errno = EXDEV;
        return -1;
      }
    }
    // After the swap `next` holds the parent folder, which its destructor closes at the end of
    // this round.
    std::swap(cur.fd, next.fd);
  }
  return cur.release();
}

// The first `cap` files in byte order of their relative paths, whatever
// the number found: the walk keeps a bounded heap, not the whole tree.
class FirstFiles {
 public:
  explicit FirstFiles(std::size_t cap) : cap_(cap) {}
  void add(std::string path, std::uint64_t size) {
    // Counted before the cap is applied, so found() covers the files that are dropped too.
    ++found_;
    // With a cap of 0 the heap stays empty, and heap_.front() below would be undefined.
    if (cap_ == 0) return;
    if (heap_.size() < cap_) {
      heap_.push_back({std::move(path), size});
      std::push_heap(heap_.begin(), heap_.end(), later);
    } else if (path < heap_.front().relative_path) {
      // The front is the largest path kept. With a cap of 2 and "b", "d" held, "a" pushes out "d",
      // while "z" would have been ignored.
      std::pop_heap(heap_.begin(), heap_.end(), later);
      heap_.back() = {std::move(path), size};
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
  }
  std::uint64_t found() const { return found_; }
  // Gives ascending order and moves the storage out, so it is meant to be called once, after the
  // last add().
  std::vector<FolderScanFile> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), later);
    return std::move(heap_);
  }

 private:
  // A less-than comparison makes the standard heap keep its largest element in front. std::string
  // compares bytes as unsigned values, so non-ASCII names sort after ASCII ones.
  static bool later(const FolderScanFile& a, const FolderScanFile& b) { return a.relative_path < b.relative_path; }
  std::size_t cap_;
  std::uint64_t found_ = 0;
  std::vector<FolderScanFile> heap_;
};

// "/a/b/" gives "b"; "/" and a path ending in ".." give the empty string, as neither ends in a
// usable name.
std::string last_component(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
  return std::string(parts.back());
}

// Accepts exactly one JSON array of texts; anything else stops the reader.
struct RootsSax : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::string> out;
  // 1 while inside the outer array, 0 before and after it.
  int depth = 0;
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& s) override {
    // Refuses a document that is just one string, which would arrive here at depth 0.
    if (depth != 1) return false;
    out.push_back(std::move(s));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  // A nested array raises the depth to 2, which returns false and stops the parse.
  bool start_array(std::size_t) override { return ++depth == 1; }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// Compares text only: links are not resolved and the disk is not read. Equal bytes skip the
// splitting.
bool same_path(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

bool is_system_name(std::string_view name) {
  if (!name.empty() && name[0] == '.') return true;
  if (name.size() > 2 && name.substr(0, 2) == "~$") return true;
  return name == "__MACOSX" || name == "desktop.ini" || name == "Thumbs.db";
}

// The page reads these keys, and a test fixes both their names and their order.
Json FolderScan::to_json() const {
  Json list = Json::array();
  for (const auto& f : files) list.push_back(Json{{"relativePath", f.relative_path}, {"size", f.size}});
  return Json{{"root", root},           {"name", name},           {"files", std::move(list)},
              {"system", system},       {"tooLarge", too_large},  {"overCount", over_count}};
}

wendral::Result<FolderScan, std::string> scan_picked_folder(const std::string& root, const ScanLimits& limits) {
  FolderScan scan;
  scan.root = lossy(root);
  scan.name = lossy(last_component(root));
  // c_str() would end at the NUL, so a different, shorter path would be opened.
  if (root.find('\0') != std::string::npos) return err(os_error(EINVAL));
  // Links are followed here on purpose: the picked folder may itself be one. The limits on links
  // start below it.
  Fd rootfd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootfd.fd < 0) return err(os_error(errno));
  struct stat rootst {};
  if (::fstat(rootfd.fd, &rootst) != 0) return err(os_error(errno));

  struct Pending {
    std::string fs_rel;    // raw bytes beneath the root
    std::string text_rel;  // as the page sees it
  };
  // An explicit stack instead of recursion keeps deep trees off the call stack. The visiting order
  // does not matter, because FirstFiles orders the result.
  std::vector<Pending> stack;
  stack.push_back({});
  FirstFiles first(limits.max_files);
  // A folder is reopened from the root, so the walk holds one descriptor per
  // level of nothing: depth costs no descriptors, and no link or mount point
  // on the way is ever crossed.
  constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // An empty path is the root itself. Opening "." gives a separate descriptor for closedir to
    // close, while rootfd stays open for the later lookups.
    int dfd = p.fs_rel.empty() ? ::openat(rootfd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : open_beneath(rootfd.fd, p.fs_rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, kResolve);
    // A folder that cannot be opened ends the whole scan, so the user does not get a list that
    // silently lacks a part.
    if (dfd < 0) return err(os_error(errno));
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      // Saved first because close() may overwrite errno. When fdopendir fails the descriptor is
      // still ours to close; when it succeeds, closedir closes it.
      int e = errno;
      ::close(dfd);
      return err(os_error(e));
    }
    while (dirent* e = ::readdir(dir)) {
      // Points into the entry that the next readdir may overwrite, hence the copies made below.
      std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      std::string name = lossy(raw);
      // Tested before the type, so a system-named folder counts once and is not entered: ".git"
      // adds 1 to the count however many files it holds.
      if (is_system_name(name)) {
        ++scan.system;
        continue;
      }
      // Links, pipes, sockets and devices are left out without a look.
      if (e->d_type != DT_REG && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
      // Supplies the size and device, and settles the type on file systems that report DT_UNKNOWN.
      // An entry that cannot be examined, for instance one deleted meanwhile, is skipped
      // uncounted.
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string rel = p.text_rel.empty() ? name : p.text_rel + "/" + name;
      if (S_ISREG(st.st_mode)) {
        // A file of exactly the limit is still listed.
        if (static_cast<std::uint64_t>(st.st_size) <= limits.max_file_bytes)
          first.add(std::move(rel), static_cast<std::uint64_t>(st.st_size));
        else
          ++scan.too_large;
      } else if (S_ISDIR(st.st_mode) && st.st_dev == rootst.st_dev) {
        // Built from the raw bytes, since a name with replaced characters would not open again.
        // `rel` carries the readable form in parallel.
        std::string fs_rel = p.fs_rel.empty() ? std::string(raw) : p.fs_rel + "/" + std::string(raw);
        stack.push_back({std::move(fs_rel), std::move(rel)});
      }
    }
    ::closedir(dir);
  }
  std::uint64_t found = first.found();
  scan.files = first.take_sorted();
  // 1005 qualifying files with a cap of 1000 give 5. System names and oversized files are not part
  // of `found`.
  scan.over_count = found - scan.files.size();
  return scan;
}

std::optional<std::string> relative_beneath(std::string_view rel) {
  // A NUL would cut the path short when it is later passed on as a C string.
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string_view::npos) return std::nullopt;
  auto parts = components(rel);
  if (parts.empty() || parts[0] == ".") return std::nullopt;
  std::string out;
  for (auto c : parts) {
    // Refused wherever it stands, so even "a/../b" is turned down.
    if (c == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(2 * n);
  static const char* hex = "0123456789abcdef";
  for (unsigned i = 0; i < n; ++i) {
    // High four bits first: the byte 0xab becomes "ab", and the 32 bytes of a digest become 64
    // digits.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Result<PickedFile> read_picked_file(const std::string& root, const std::string& relative_path,
                                    std::uint64_t max_bytes) {
  auto not_inside = [] { return GatewayError::invalid_argument(std::string(kNotInside)); };
  auto unreadable = [](const std::string& why) {
    return GatewayError::invalid_argument("file could not be read: " + why);
  };
  auto clean = relative_beneath(relative_path);
  // Both texts are checked before the file system is touched.
  if (!clean || root.find('\0') != std::string::npos) return not_inside();
  // The picked folder itself may be reached through a link, as it was picked.
  Fd rootfd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootfd.fd < 0) return not_inside();
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting, and O_NOFOLLOW refuses a
  // final link. Unlike the walk, links on the way are allowed here as long as the kernel finds
  // that they stay beneath the root.
  Fd fd(open_beneath(rootfd.fd, *clean, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                     RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
  if (fd.fd < 0) {
    // These errors mean that the path does not lead to a file beneath the root, so a missing file
    // and an escape get the same answer. Others, such as EACCES, carry the system's own text.
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case EXDEV:
      case ELOOP:
      case ENAMETOOLONG:
      case EINVAL: return not_inside();
      default: return unreadable(os_error(errno));
    }
  }
  struct stat st {};
  // Examines the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd.fd, &st) != 0) return unreadable(os_error(errno));
  if (S_ISDIR(st.st_mode)) return unreadable(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return GatewayError::invalid_argument(std::string(kTooLarge));
  ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // One byte past the cap tells a file that grew since fstat. The file is
  // read in chunks through a small buffer that stays in the cache: each chunk
  // is hashed while hot and appended to storage reserved once, so the whole
  // body is never zero-filled first nor read back from memory to be hashed.
  const std::size_t limit = static_cast<std::size_t>(max_bytes) + 1;
  PickedFile out;
  // A 10-byte file reserves 11 bytes, and no size reserves more than `limit`, so appending up to
  // the expected length does not move the storage.
  out.content.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit));
  // Has to follow the reserve, since the range passed is the storage that the loop then fills.
  advise_huge_pages(out.content.data(), out.content.capacity());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return unreadable("no SHA-256 digest");
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  // Plain new[] leaves the buffer uninitialised; std::make_unique<char[]> would zero it.
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  // Stops at end of file or after max_bytes + 1 bytes. With max_bytes 9, a file that grew to 20
  // bytes is read for 10 and then refused.
  while (out.content.size() < limit) {
    ssize_t r = ::read(fd.fd, chunk.get(), std::min(kChunk, limit - out.content.size()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return unreadable(os_error(errno));
    }
    if (r == 0) break;
    auto n = static_cast<std::size_t>(r);
    EVP_DigestUpdate(ctx.get(), chunk.get(), n);
    out.content.append(chunk.get(), n);
  }
  // Reached by a file that passed the size check above and grew while it was being read.
  if (out.content.size() > max_bytes) return GatewayError::invalid_argument(std::string(kTooLarge));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &md_len);
  static const char* hex = "0123456789abcdef";
  out.sha256.reserve(2 * md_len);
  for (unsigned i = 0; i < md_len; ++i) {
    out.sha256 += hex[md[i] >> 4];
    out.sha256 += hex[md[i] & 15];
  }
  return out;
}

// ---- remembered roots -------------------------------------------------------

std::optional<fs::path> SetUploadRoots::roots_file() const {
  // data_dir_ is set in the constructor and not changed here, so remember() can call this after
  // unlocking.
  if (data_dir_.empty()) return std::nullopt;
  return data_dir_ / std::string(kRootsFileName);
}

// The caller must hold mu_. Even an empty result fills roots_, so the file is read once per object
// and later changes on disk are not seen.
void SetUploadRoots::load_locked() {
  if (roots_) return;
  auto file = roots_file();
  roots_ = file ? load_set_upload_roots(*file) : std::vector<std::string>{};
}

// Matches by folder, not by spelling: with "/a/b" remembered, "/a/b/" is accepted too.
bool SetUploadRoots::contains(std::string_view root) {
  std::lock_guard lock(mu_);
  load_locked();
  for (const auto& r : *roots_)
    if (same_path(r, root)) return true;
  return false;
}

std::vector<std::string> SetUploadRoots::list() {
  std::lock_guard lock(mu_);
  load_locked();
  // Returns a copy, so the caller reads nothing shared once the lock is gone.
  return *roots_;
}

void SetUploadRoots::remember(const std::string& root) {
  std::vector<std::string> copy;
  {
    std::lock_guard lock(mu_);
    load_locked();
    auto& list = *roots_;
    // Drops an earlier spelling of the same folder, so the list holds it once, as last given.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& r) { return same_path(r, root); }),
               list.end());
    list.push_back(root);
    // The oldest entries are in front: 51 entries lose the first one. A longer list loaded from
    // the file is trimmed here too.
    if (list.size() > kMaxRoots) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - kMaxRoots));
    // Copied so that the slow file write below does not hold up contains() and list().
    copy = list;
  }
  // The result is dropped: after a failed write the folder still works in this run but may be
  // forgotten at the next start.
  if (auto file = roots_file()) (void)write_set_upload_roots(*file, copy);
}

std::vector<std::string> load_set_upload_roots(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  RootsSax sax;
  bool ok = false;
  try {
    // The last argument makes the parser refuse text after the array, so `["/a"] x` counts as
    // damaged.
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  // Roots gathered before the damage are thrown away as well, so a damaged file yields no partial
  // list.
  if (!ok || sax.depth != 0) return {};
  return std::move(sax.out);
}

bool write_set_upload_roots(const fs::path& file, const std::vector<std::string>& roots) {
  Json list = Json::array();
  for (const auto& r : roots) {
    // Checked before any file is made; dump() would throw on such text.
    if (!gateway::is_utf8(r)) return false;
    list.push_back(r);
  }
  std::string text = list.dump();
  std::error_code ec;
  // The error is not looked at: if the folder is missing after this, the open below fails and
  // reports it.
  fs::create_directories(file.parent_path(), ec);
  std::uint8_t rnd[6] = {};
  std::string why;
  (void)gateway::os_random_bytes(rnd, sizeof rnd, &why);
  // Placed beside the target because rename replaces a file atomically only within one file
  // system.
  std::string tmp = (file.parent_path() / fmt::format(".{}.{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}.tmp",
                                                      file.filename().string(), rnd[0], rnd[1], rnd[2], rnd[3],
                                                      rnd[4], rnd[5]))
                        .string();
  // O_EXCL fails if the name already exists, so another file is neither opened nor overwritten.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return false;
  bool ok = true;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    ssize_t w = ::write(fd.fd, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    // Treating a return of 0 as failure keeps the loop from spinning without progress. A short
    // write just continues with the rest.
    if (w <= 0) ok = false;
    else rest.remove_prefix(static_cast<std::size_t>(w));
  }
  // Flushed before the rename, so the final name does not come to point at content that is not yet
  // on disk.
  ok = ok && ::fsync(fd.fd) == 0;
  // close() stands on the left so that it runs even after an earlier failure, and release() keeps
  // the destructor from closing again.
  ok = ::close(fd.release()) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// ---- commands ----------------------------------------------------------------

rt::awaitable<Result<Json>> set_pick_folder(AppHandle& app, const DialogHost& dialogs, SetUploadRoots& roots) {
  DialogRequest request{DialogRequest::Kind::pick_folder, {}};
  auto chosen = co_await dialogs.choose(app, std::move(request));
  // Cancelling is a success with a null value, not an error.
  if (!chosen) co_return Json(nullptr);
  // Copies the path, because the work runs elsewhere and *chosen is needed again for remember().
  auto work = [root = *chosen] { return scan_picked_folder(root); };
  wendral::Result<FolderScan, std::string> scan;
  std::string stopped;
  try {
    scan = co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    stopped = e.what();
  }
  if (!stopped.empty()) co_return GatewayError::invalid_argument("folder scan stopped: " + stopped);
  if (!scan) co_return GatewayError::invalid_argument("folder could not be read: " + scan.error());
  // Comes after both failure exits, so a folder that could not be scanned does not become a source
  // for uploads.
  roots.remember(*chosen);
  co_return scan->to_json();
}

rt::awaitable<Result<Json>> set_upload_path(const gateway::GatewayState& state, SetUploadRoots& roots,
                                            std::string collection_id, std::string root, std::string relative_path,
                                            std::string content_type) {
  // The root comes from the caller as plain text; this check ties it to a folder chosen in the
  // dialog.
  if (!roots.contains(root))
    co_return GatewayError::invalid_argument("that folder was not picked for a document set");
  // Captured by copy, since relative_path is moved into the upload further down.
  auto work = [root, relative_path] { return read_picked_file(root, relative_path); };
  Result<PickedFile> file;
  bool failed = false;
  try {
    file = co_await rt::blocking(std::move(work));
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) co_return GatewayError::invalid_argument("file could not be read: background task failed");
  if (!file) co_return file.error();
  // The path goes on as the caller wrote it, not in the form cleaned for opening. Digest and
  // content are moved, which spares a copy of up to 64 MiB.
  co_return co_await upload_collection_file(state, std::move(collection_id), std::move(relative_path),
                                            std::move(content_type), std::move(file->sha256),
                                            std::move(file->content));
}

rt::awaitable<Result<Json>> set_upload_file(const gateway::GatewayState& state, const Payload& body,
                                            const Headers& headers) {
  // The order of these names fixes the indexes below: f[0] is collectionId and f[3] is sha256.
  static const gateway::MetaRecordSpec spec{"SetUploadMeta", {"collectionId", "relativePath", "contentType", "sha256"}};
  auto upload = read_raw_upload(body, headers, spec);
  if (!upload) co_return upload.error();
  auto& f = upload->fields;
  std::string bytes(upload->bytes.begin(), upload->bytes.end());
  // Swapping with an empty value releases the memory, so two copies of the body do not stay alive
  // during the upload.
  Bytes().swap(upload->bytes);
  co_return co_await upload_collection_file(state, std::move(f[0]), std::move(f[1]), std::move(f[2]),
                                            std::move(f[3]), std::move(bytes));
}

}  // namespace wendral::files
