// The file commands on real temporary trees: the folder walk, reads beneath
// a picked folder, the remembered roots file, replacing a saved file, and
// open-in copies with their gate and eviction.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "files/open_in.hpp"
#include "files/saves.hpp"
#include "files/set_upload.hpp"
#include "gateway/tests/temp_dir.hpp"

using namespace wendral;
using namespace wendral::files;
using wendral::gateway::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the file commands against real files, nearly all in a temporary folder per test, and
// compares exact listings, permission bits and error texts. Each test builds its tree with
// write_file, which makes parent folders as needed, calls the function under test and looks at the
// disk again. listed and message flatten results into strings, set_mtime ages folders for the
// eviction tests, and as_nobody runs checks that root would bypass. Tests that touch the umask,
// the file size limit or a signal handler put the old value back, since those belong to the whole
// process.
void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file also reads as "", so comparing with "" alone does not prove that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Uses lstat, so a link reports its own mode. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Falls back to the whole JSON text when there is no "message", so a failed comparison still shows
// something useful.
std::string message(const GatewayError& e) {
  auto j = e.to_json();
  return j.value("message", j.dump());
}

// Sets a path's modification time (not following a final link).
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // UTIME_OMIT leaves the access time alone. The count is split into seconds and a remainder:
  // 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Joins path and size, as in "a.txt:1", so one comparison covers names, sizes and order.
std::vector<std::string> listed(const FolderScan& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.relative_path + ":" + std::to_string(f.size));
  return out;
}

// Runs `body` in a child as the unprivileged user "nobody" (root bypasses
// the permission bits these cases are about); the child's exit status is
// the number of failed checks.
template <class F>
void as_nobody(F body) {
  // Without root the permission bits already apply, so no child is needed.
  if (::geteuid() != 0) {
    body();
    return;
  }
  // The drop happens in a child because it cannot be undone; the parent needs its rights for the
  // remaining tests.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    // A failed ASSERT only leaves `body`, so the child still reaches _exit, with 1 for any failure
    // and 0 for none. _exit skips destructors and exit handlers that belong to the parent.
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed as nobody (100: could not drop privileges)";
}

}  // namespace

TEST(FolderScan, SkipsSystemNamesLinksAndSpecialFilesInByteOrder) {
  TempDir t("files-scan");
  auto r = t.path / "picked";
  // Two files under one system-named folder, which must add 1 to the count, not 2.
  write_file(r / ".git" / "config", "x");
  write_file(r / ".git" / "objects" / "ab", "x");
  write_file(r / "~$report.docx", "x");
  write_file(r / "Thumbs.db", "x");
  write_file(r / "notes.txt", "12345");
  write_file(r / "sub" / "a.txt", "ab");
  // "B" sorts before "a" in byte order, and an empty file is still listed.
  write_file(r / "B.txt", "");
  write_file(r / "a.txt", "a");
  // "dir.txt" must come before "dir/x.txt" because "." (0x2E) is lower than "/" (0x2F): whole
  // paths are compared, not folder by folder.
  write_file(r / "dir.txt", "d");
  write_file(r / "dir" / "x.txt", "x");
  // Differs from "Thumbs.db" only in case, so it is an ordinary file and must be listed.
  write_file(r / "thumbs.db", "t");
  write_file(t.path / "outside" / "secret.txt", "s");
  // Both links lead out of the picked folder; neither they nor their targets may show up in the
  // list or in a count.
  fs::create_symlink(t.path / "outside", r / "link-dir");
  fs::create_symlink(t.path / "outside" / "secret.txt", r / "link-file.txt");
  ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = (r / "sock").string();
  // A socket address holds only a short path, so a long temporary folder fails here instead of
  // overflowing the copy below.
  ASSERT_LT(sp.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto scan = scan_picked_folder(r.string());
  ::close(sock);
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(listed(*scan), (std::vector<std::string>{"B.txt:0", "a.txt:1", "dir.txt:1", "dir/x.txt:1",
                                                     "notes.txt:5", "sub/a.txt:2", "thumbs.db:1"}));
  // The three are ".git", "~$report.docx" and "Thumbs.db". The links, the pipe and the socket are
  // left out uncounted.
  EXPECT_EQ(scan->system, 3u);
  EXPECT_EQ(scan->too_large, 0u);
  EXPECT_EQ(scan->over_count, 0u);
  auto j = scan->to_json();
  EXPECT_EQ(j["name"], "picked");
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison fixes the key order as well as the names.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "name", "files", "system", "tooLarge", "overCount"}));
  EXPECT_EQ(j["files"][0], Json::parse(R"({"relativePath":"B.txt","size":0})"));

  // The walk is the same for the picked path written with a trailing slash.
  auto again = scan_picked_folder(r.string() + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(listed(*again), listed(*scan));
  EXPECT_EQ(again->name, "picked");
}

TEST(FolderScan, SizeAndCountCaps) {
  TempDir t("files-scan");
  auto r = t.path / "picked";
  // Sparse files: the exact cap is listed, one byte more is too large.
  fs::create_directories(r);
  for (auto [name, size] : {std::pair{"exact.bin", kMaxSetFileBytes}, std::pair{"over.bin", kMaxSetFileBytes + 1}}) {
    int fd = ::open((r / name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so two files of about 64 MiB take almost no disk
    // space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  auto caps = scan_picked_folder(r.string());
  ASSERT_TRUE(caps);
  EXPECT_EQ(listed(*caps), (std::vector<std::string>{"exact.bin:67108864"}));
  EXPECT_EQ(caps->too_large, 1u);
  // The size check refuses this one before any content is read.
  auto big = read_picked_file(r.string(), "over.bin");
  ASSERT_FALSE(big);
  EXPECT_EQ(message(big.error()), "file is larger than 64 MB");

  // 1005 qualifying files over several folders: the first 1000 by bytes.
  TempDir many("files-scan");
  // Spreads the files by i % 7: d0 to d3 get 144 each and d4 to d6 get 143, which makes 1005.
  for (int i = 0; i < 1005; ++i) write_file(many.path / fmt::format("d{}", i % 7) / fmt::format("f{:04}", i), "");
  auto capped = scan_picked_folder(many.path.string());
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->files.size(), 1000u);
  EXPECT_EQ(capped->over_count, 5u);
  EXPECT_TRUE(std::is_sorted(capped->files.begin(), capped->files.end(),
                             [](auto& a, auto& b) { return a.relative_path < b.relative_path; }));
  EXPECT_EQ(capped->files.front().relative_path, "d0/f0000");
  // d6 holds 6, 13, ... up to 1000. Dropping its last five (972, 979, 986, 993 and 1000) leaves
  // f0965 at the end.
  EXPECT_EQ(capped->files.back().relative_path, "d6/f0965");  // d6 holds 143 files; its last 5 are left out
}

TEST(FolderScan, DoesNotCrossIntoAnotherFileSystem) {
  struct stat dev {}, shm {};
  // The test needs /dev/shm to be a separate, writable mount; elsewhere it would prove nothing, so
  // it is skipped.
  if (::stat("/dev", &dev) != 0 || ::stat("/dev/shm", &shm) != 0 || dev.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is not a writable mount of its own here";
  // The process id keeps parallel runs from sharing a marker.
  std::string marker = fmt::format("/dev/shm/wendral-scan-{}.txt", ::getpid());
  write_file(marker, "x");
  auto scan = scan_picked_folder("/dev");
  // Removed before the checks, so a failing test leaves nothing behind in /dev/shm.
  fs::remove(marker);
  ASSERT_TRUE(scan) << scan.error();
  // rfind with position 0 is a starts-with test: a result of 0 would mean that the path begins
  // with "shm/".
  for (const auto& f : scan->files) EXPECT_NE(f.relative_path.rfind("shm/", 0), 0u) << f.relative_path;
}

TEST(FolderScan, AnUnreadableSubfolderFailsTheWholeScan) {
  TempDir t("files-scan");
  // Lets other users list and enter the folder, so that "nobody" fails at the locked subfolder and
  // not at the root.
  fs::permissions(t.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  write_file(t.path / "ok.txt", "x");
  write_file(t.path / "locked" / "inside.txt", "x");
  fs::permissions(t.path / "locked", fs::perms::none);
  write_file(t.path / "unreadable.txt", "x");
  fs::permissions(t.path / "unreadable.txt", fs::perms::none);
  as_nobody([&] {
    auto scan = scan_picked_folder(t.path.string());
    // "ok.txt" alone could have been listed, yet the scan must fail. "unreadable.txt" is not the
    // cause, as the walk examines files without opening them.
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), "Permission denied (os error 13)");
    // Permission trouble keeps the system's text, unlike a path that leads outside.
    auto read = read_picked_file(t.path.string(), "unreadable.txt");
    ASSERT_FALSE(read);
    EXPECT_EQ(message(read.error()), "file could not be read: Permission denied (os error 13)");
  });
  // Gives the owner access again, so the folder can be cleaned up when the test does not run as
  // root.
  fs::permissions(t.path / "locked", fs::perms::owner_all);
}

TEST(PickedFile, ReadsOnlyRegularFilesBeneathTheRoot) {
  TempDir t("files-read");
  auto r = t.path / "picked";
  write_file(r / "a.txt", "abc");
  write_file(r / "sub" / "b.txt", "bee");
  write_file(r / "big.txt", "0123456789");
  write_file(t.path / "outside.txt", "secret");
  fs::create_symlink(t.path / "outside.txt", r / "link-out.txt");
  // An absolute link to a file inside the root: still refused, because a final link is not opened.
  fs::create_symlink(r / "a.txt", r / "link-in.txt");
  // A relative link that stays inside, which openat2 lets through. The step-by-step fallback in
  // open_beneath follows no links, so this case depends on a kernel with openat2.
  fs::create_symlink("sub", r / "subdir-link");
  // An absolute link to the parent. "up/picked/a.txt" ends at a file inside the root, but the way
  // there leaves it, so it is refused too.
  fs::create_symlink(t.path, r / "up");
  // No writer ever opens this pipe, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
  fs::create_symlink(r, t.path / "picked-link");

  const std::string kNotInside = "that file is not inside the picked folder";
  struct Case { std::string rel; std::string content_or_error; bool ok; };
  const Case cases[] = {
      {"a.txt", "abc", true},
      {"sub/b.txt", "bee", true},
      {"sub/./b.txt", "bee", true},
      {"sub//b.txt", "bee", true},
      {"subdir-link/b.txt", "bee", true},  // a link on the way that stays inside
      {"up/outside.txt", kNotInside, false},
      {"up/picked/a.txt", kNotInside, false},
      {"link-out.txt", kNotInside, false},
      {"link-in.txt", kNotInside, false},  // a final link is never opened
      {"../outside.txt", kNotInside, false},
      {"/etc/passwd", kNotInside, false},
      {"./a.txt", kNotInside, false},
      {"", kNotInside, false},
      {"missing.txt", kNotInside, false},
      {"pipe", "file could not be read: not a regular file", false},
      {"sub", "file could not be read: Is a directory (os error 21)", false},
      {"big.txt", "file is larger than 64 MB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // The cap of 9 makes the 10-byte "big.txt" one byte too large while the other files still fit.
    auto got = read_picked_file(r.string(), c.rel, 9);
    if (c.ok) {
      ASSERT_TRUE(got) << message(got.error());
      EXPECT_EQ(got->content, c.content_or_error);
      // Compares the digest built chunk by chunk during the read with the one computed in a single
      // call.
      EXPECT_EQ(got->sha256, sha256_hex(c.content_or_error));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(message(got.error()), c.content_or_error);
    }
  }
  // The picked folder itself may be a link, as the dialog gave it.
  auto via_link = read_picked_file((t.path / "picked-link").string(), "a.txt");
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->content, "abc");
}

TEST(SetUploadRootsFile, DamagedFilesReadAsEmpty) {
  TempDir t("files-roots");
  auto file = t.path / "set-upload-roots.json";
  struct Case { const char* text; std::vector<std::string> roots; };
  // Good lists may have white space around them. The others break one rule each: a number,
  // trailing text, a nested array, an object, a bare string, a missing bracket, no text at all.
  // Several hold a valid "/a" first, which must be dropped too.
  const Case cases[] = {
      {R"(["/a","/b"])", {"/a", "/b"}},
      {" \n [ \"/a\" ] \n", {"/a"}},
      {"[]", {}},
      {R"(["/a",1])", {}},
      {R"(["/a"] x)", {}},
      {R"(["/a"][])", {}},
      {R"([["/a"]])", {}},
      {R"({"a":"/a"})", {}},
      {R"("/a")", {}},
      {R"(["/a")", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(load_set_upload_roots(file), c.roots) << c.text;
  }
  EXPECT_TRUE(load_set_upload_roots(t.path / "missing.json").empty());
}

TEST(SetUploadRootsFile, RememberedAcrossRestartsNewestFiftyPrivately) {
  TempDir t("files-roots");
  auto data = t.path / "data" / "app";  // missing: made on the first write
  auto file = data / "set-upload-roots.json";
  write_file(t.path / "seed.json", "");
  {
    SetUploadRoots roots(data);
    // One more than the limit of 50, so "/picked/0" falls out as the oldest.
    for (int i = 0; i < 51; ++i) roots.remember(fmt::format("/picked/{}", i));
    EXPECT_FALSE(roots.contains("/picked/0"));
    // The trailing slash checks that the lookup goes by folder and not by exact text.
    EXPECT_TRUE(roots.contains("/picked/1/"));
    roots.remember("/picked//5");  // the same folder: moved to the end, kept as given
    auto list = roots.list();
    ASSERT_EQ(list.size(), 50u);
    // Moving folder 5 to the end neither pushes out an entry nor changes which one is oldest.
    EXPECT_EQ(list.front(), "/picked/1");
    EXPECT_EQ(list.back(), "/picked//5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& p) { return same_path(p, "/picked/5"); }), 1);
  }
  EXPECT_EQ(mode_of(file), 0600u);
  Json stored = Json::parse(read_file(file));
  ASSERT_EQ(stored.size(), 50u);
  EXPECT_EQ(stored.back(), "/picked//5");
  // The list is stored without white space; none of these paths contains a space of its own.
  EXPECT_EQ(read_file(file).find(' '), std::string::npos);
  // Any other name here would be a temporary file left over from one of the 52 writes.
  for (auto& e : fs::directory_iterator(data)) EXPECT_EQ(e.path().filename(), "set-upload-roots.json");

  // A second object on the same folder has no list in memory, so it has to read the file, just as
  // after a restart.
  SetUploadRoots restarted(data);
  EXPECT_TRUE(restarted.contains("/picked/50"));
  EXPECT_FALSE(restarted.contains("/picked/0"));

  // A path that is not UTF-8 leaves the file as it was.
  EXPECT_FALSE(write_set_upload_roots(file, {"/ok", "/bad\xff"}));
  // The refused write must not have replaced the stored list, even though its first path was
  // valid.
  EXPECT_EQ(Json::parse(read_file(file)).size(), 50u);

  // A damaged file is overwritten by the next pick with a list of one.
  write_file(file, R"(["/x",1])");
  // A new object is needed: `restarted` has its list in memory already and would not read the
  // damaged text.
  SetUploadRoots damaged(data);
  damaged.remember("/y");
  EXPECT_EQ(read_file(file), R"(["/y"])");
}

TEST(SavedFile, ReplacedThroughATemporaryFile) {
  TempDir t("files-save");
  auto fresh = t.path / "new.txt";
  Bytes hello{'h', 'i', '\n'};
  ASSERT_TRUE(replace_file(fresh.string(), hello));
  EXPECT_EQ(read_file(fresh), "hi\n");
  // umask can only be read by setting it, so the next line puts the old value straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the usual default mode; with a umask of 022 that is 0644.
  EXPECT_EQ(mode_of(fresh), 0666u & ~mask);

  auto kept = t.path / "kept.txt";
  write_file(kept, "old contents");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Empty content is a valid save and must empty the file, not leave the old text. The mode check
  // below shows that the replacement keeps the old file's 0640.
  ASSERT_TRUE(replace_file(kept.string(), Bytes{}));
  EXPECT_EQ(read_file(kept), "");
  EXPECT_EQ(mode_of(kept), 0640u);

  // Through a link the file it points to is replaced; the link stays.
  auto target = t.path / "target.txt";
  write_file(target, "before");
  fs::create_symlink(target, t.path / "link.txt");
  ASSERT_TRUE(replace_file((t.path / "link.txt").string(), hello));
  EXPECT_TRUE(fs::is_symlink(t.path / "link.txt"));
  EXPECT_EQ(read_file(target), "hi\n");

  // Missing parent folders are reported and not created, unlike in the roots file's writer.
  auto missing = replace_file((t.path / "no" / "such" / "x.txt").string(), hello);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = replace_file(t.path.string(), hello);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  // The explicit length of 8 keeps the NUL and the "b" after it; built from the literal alone, the
  // string would end at "/tmp/a".
  auto nul = replace_file(std::string("/tmp/a\0b", 8), hello);
  ASSERT_FALSE(nul);

  // A write that fails half-way (the file size limit stands in for a full
  // disk) leaves the old file whole and no temporary file behind.
  auto precious = t.path / "precious.txt";
  write_file(precious, "the old, complete file");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. With it ignored, the write returns EFBIG, the error 27
  // expected below.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again. The 100'000 bytes pass 4096 partway
  // through the save.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = replace_file(precious.string(), Bytes(100'000, 'x'));
  // Put back before the other checks, so that later writes by the test program are not limited.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(precious), "the old, complete file");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(t.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Lists the whole folder, so a temporary file left by any of the saves above would show up.
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "link.txt", "new.txt", "precious.txt", "target.txt"}));
}

TEST(OpenInCopy, WrittenPrivatelyOnceAndReused) {
  TempDir t("files-openin");
  auto dir = t.path / "cache" / "open-in";
  Bytes first{'o', 'n', 'e'};
  // "/" and ":" in the ids become "_", and the spaces around the file name are trimmed; the
  // expected path below shows all three.
  auto path = copy_for_open_in(dir, "art/1", "v:2", " Report.PDF ", first);
  ASSERT_TRUE(path) << message(path.error());
  // The returned path has links resolved, so the expected one starts from the canonical temporary
  // folder.
  auto expected = fs::canonical(t.path) / "cache" / "open-in" / "art_1" / "v_2" / "Report.PDF";
  EXPECT_EQ(*path, expected.string());
  EXPECT_EQ(read_file(expected), "one");
  EXPECT_EQ(mode_of(expected), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "art_1"), 0700u);
  EXPECT_EQ(mode_of(dir / "art_1" / "v_2"), 0700u);
  for (auto& e : fs::directory_iterator(dir / "art_1" / "v_2")) EXPECT_EQ(e.path().filename(), "Report.PDF");

  // The same triple again: the first copy, its bytes untouched, its version
  // folder's age refreshed. a.b and a_b share one artifact folder.
  auto old = std::chrono::system_clock::now() - 40 * 24h;
  // 40 days is past the 30-day limit, so without the refresh on reuse the eviction below would
  // delete the folder and return 1.
  set_mtime(dir / "art_1" / "v_2", old);
  // These ids are already in their cleaned form and so lead to the same folder. The different
  // bytes show whether the first copy was overwritten.
  auto again = copy_for_open_in(dir, "art_1", "v_2", "Report.PDF", Bytes{'t', 'w', 'o'});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(read_file(expected), "one");
  EXPECT_EQ(evict_open_in_copies(dir, std::chrono::system_clock::now()), 0u) << "a reused copy is young again";

  auto shared_a = copy_for_open_in(dir, "a.b", "", "x.txt", first);
  auto shared_b = copy_for_open_in(dir, "a_b", "", "x.txt", first);
  ASSERT_TRUE(shared_a && shared_b);
  EXPECT_EQ(*shared_a, *shared_b);
  // An empty version still needs a folder name of its own and becomes "_".
  EXPECT_EQ(fs::path(*shared_a).parent_path().filename(), "_");

  // An archive, a name of only dots and spaces, a bare extension and a script: none of them gives
  // an acceptable kind of file.
  for (const char* refused : {"archive.zip", ". . ..", ".pdf", "run.sh"}) {
    auto r = copy_for_open_in(dir, "a", "1", refused, first);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(message(r.error()), "this kind of file is not opened outside the app");
  }
  EXPECT_FALSE(fs::exists(dir / "a" / "1")) << "a refused kind creates nothing";
}

TEST(OpenInCopy, OnlyCopiesPassTheGate) {
  TempDir t("files-openin");
  auto dir = t.path / "open-in";
  auto copy = copy_for_open_in(dir, "a", "1", "doc.pdf", Bytes{'x'});
  ASSERT_TRUE(copy);
  write_file(t.path / "outside.pdf", "x");
  // "open-in2" begins with the same characters as "open-in", so a check that compared only the
  // text prefix would let it through.
  write_file(t.path / "open-in2" / "a.pdf", "x");
  // Lies inside the folder but is of a refused kind, so it must get the other error text.
  write_file(dir / "a" / "1" / "script.sh", "x");
  fs::create_symlink(t.path / "outside.pdf", dir / "a" / "1" / "link.pdf");
  // Points at a real copy and is still refused: the path itself must not end in a link.
  fs::create_symlink(*copy, dir / "a" / "1" / "link-in.pdf");

  const std::string kNot = "path is not an open-in copy";
  struct Case { std::string path; std::string error; };
  const Case cases[] = {
      {*copy, ""},
      {(dir / "a" / ".." / "a" / "1" / "doc.pdf").string(), ""},
      {(t.path / "outside.pdf").string(), kNot},
      {(dir / "a" / "1" / ".." / ".." / ".." / "outside.pdf").string(), kNot},
      {(t.path / "open-in2" / "a.pdf").string(), kNot},
      {(dir / "a" / "1" / "link.pdf").string(), kNot},
      {(dir / "a" / "1" / "link-in.pdf").string(), kNot},
      {(dir / "a" / "1").string(), kNot},
      {dir.string(), kNot},
      {(dir / "a" / "1" / "gone.pdf").string(), kNot},
      {"", kNot},
      {(dir / "a" / "1" / "script.sh").string(), "this kind of file is not opened outside the app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = check_open_in_copy(dir, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << message(r.error());
      // The spelling with ".." is accepted, but the path handed back is the plain one of the copy.
      EXPECT_EQ(r->string(), *copy);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(message(r.error()), c.error);
    }
  }
}

TEST(OpenInCopy, ProbeLeavesAnEmptyFilePerKind) {
  TempDir t("files-openin");
  auto dir = t.path / "open-in";
  auto first = probe_apps_for_file(dir, "pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Json::array());
  EXPECT_EQ(fs::file_size(dir / ".probe" / "probe.pdf"), 0u);
  // Marks the file, so that the second probe would be caught if it emptied or recreated it.
  write_file(dir / ".probe" / "probe.pdf", "kept");
  ASSERT_TRUE(probe_apps_for_file(dir, "pdf"));
  EXPECT_EQ(read_file(dir / ".probe" / "probe.pdf"), "kept");
  // A regular file in the folder's place makes the probe fail for root as well, which permission
  // bits would not.
  write_file(t.path / "blocked", "a file where the folder should be");
  auto blocked = probe_apps_for_file(t.path / "blocked", "pdf");
  ASSERT_FALSE(blocked);
  // Only the beginning is compared, because the rest depends on the system's error text.
  EXPECT_EQ(message(blocked.error()).rfind("probe dir: ", 0), 0u);
}

TEST(OpenInEviction, DeletesOnlyOldVersionFoldersAndNeverFollowsLinks) {
  TempDir t("files-evict");
  auto dir = t.path / "open-in";
  // Taken once and passed in, so the case of exactly 30 days cannot drift while the test runs.
  auto now = std::chrono::system_clock::now();
  auto age = [&](std::chrono::seconds s) { return now - s; };
  const auto month = std::chrono::seconds(kOpenInMaxAge);

  write_file(dir / "a" / "old" / "x.pdf", "x");
  write_file(dir / "a" / "exact" / "x.pdf", "x");
  write_file(dir / "b" / "old" / "x.pdf", "x");  // b becomes empty and goes too
  write_file(dir / "c" / "future" / "x.pdf", "x");
  // Old as well, but the probe folder is exempt from eviction.
  write_file(dir / ".probe" / "old" / "probe.pdf", "");
  // What the planted links aim at, all of it old.
  write_file(t.path / "victim" / "old" / "ver" / "keep.txt", "precious");
  write_file(t.path / "victim-file.txt", "precious");
  fs::create_symlink(t.path / "victim", dir / "planted");                 // an artifact folder that is a link
  fs::create_symlink(t.path / "victim" / "old", dir / "a" / "old-link");  // a version folder that is a link
  write_file(dir / "d" / "old" / "x.pdf", "x");
  // Links inside a folder that is itself deleted: the links must go while their targets stay.
  fs::create_symlink(t.path / "victim-file.txt", dir / "d" / "old" / "x-link.pdf");
  fs::create_symlink(t.path / "victim", dir / "d" / "old" / "sub-link");

  // Times are set after the tree is complete, because adding an entry to a folder renews its
  // modification time.
  set_mtime(dir / "a" / "old", age(month + 1s));
  set_mtime(dir / "a" / "exact", age(month));
  set_mtime(dir / "b" / "old", age(month + 1s));
  // A time ahead of `now` must not count as old.
  set_mtime(dir / "c" / "future", now + 3600s);
  set_mtime(dir / ".probe", age(3 * month));
  set_mtime(dir / ".probe" / "old", age(3 * month));
  set_mtime(t.path / "victim" / "old" / "ver", age(3 * month));
  set_mtime(t.path / "victim" / "old", age(3 * month));
  set_mtime(dir / "planted", age(3 * month));
  set_mtime(dir / "a" / "old-link", age(3 * month));
  set_mtime(dir / "d" / "old", age(month + 1s));

  // The three are a/old, b/old and d/old. Artifact folders removed because they became empty are
  // not counted.
  EXPECT_EQ(evict_open_in_copies(dir, now), 3u);
  EXPECT_FALSE(fs::exists(dir / "a" / "old"));
  EXPECT_TRUE(fs::exists(dir / "a" / "exact" / "x.pdf")) << "exactly 30 days survives";
  // b held nothing but its old version, whereas a stays because "exact" is still in it.
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_TRUE(fs::exists(dir / "c" / "future" / "x.pdf"));
  EXPECT_TRUE(fs::exists(dir / ".probe" / "old" / "probe.pdf"));
  EXPECT_FALSE(fs::exists(dir / "d"));
  // Three links led to this tree, and all of it was old enough to delete, so any followed link
  // would show here.
  EXPECT_EQ(read_file(t.path / "victim" / "old" / "ver" / "keep.txt"), "precious");
  EXPECT_EQ(read_file(t.path / "victim-file.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir / "planted"));

  // An open-in folder that is itself a link is not walked.
  fs::create_symlink(t.path / "victim", t.path / "linked-open-in");
  // The later date makes everything behind the link old, so the 0 comes from refusing the link and
  // not from the age.
  EXPECT_EQ(evict_open_in_copies(t.path / "linked-open-in", now + 365 * 24h), 0u);
  EXPECT_TRUE(fs::exists(t.path / "victim" / "old" / "ver" / "keep.txt"));
  // A folder that does not exist yet counts as nothing to evict, not as an error.
  EXPECT_EQ(evict_open_in_copies(t.path / "missing", now), 0u);
}
