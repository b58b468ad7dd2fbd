// Tests of the deep-link plugin: link selection, Exec quoting, desktop registration, hand-over.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "plugins/deep_link.hpp"
#include "plugins/tests/fake_bus.hpp"
#include "plugins/tests/test_util.hpp"

// Checks link selection and Exec quoting by their return values, desktop registration by the files
// it writes and by what `gio mime` reports, and the single-instance hand-over by running real
// processes. Registration tests point the XDG variables at a temporary folder, so the user's own
// settings are not touched. The hand-over test starts probe processes on a private bus and
// compares the JSON lines they record. Child processes get their settings through the environment,
// which is why this variable is declared for the spawn call.
extern char** environ;

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;
namespace fs = std::filesystem;

// A link counts only when it is the sole one: two links give nothing. The scheme matches in either
// case and the link comes back as typed, while `wendral-dev` shows that a shared prefix is not a
// match.
TEST(DeepLink, OnlyOneConfiguredLinkCounts) {
  const std::vector<std::string> schemes{"wendral"};
  struct Case { std::vector<std::string> args; std::optional<std::string> link; };
  const Case cases[] = {
      {{"wendral"}, std::nullopt},
      {{"wendral", "wendral://inbox"}, "wendral://inbox"},
      {{"wendral", "WENDRAL://task/1?a=b"}, "WENDRAL://task/1?a=b"},
      {{"wendral", "wendral://inbox", "wendral://thread/1"}, std::nullopt},
      {{"wendral", "https://example.com"}, std::nullopt},
      {{"wendral", "wendral-dev://inbox"}, std::nullopt},
      {{"wendral", "not a url"}, std::nullopt},
      {{"wendral", "--flag"}, std::nullopt},
  };
  // Each case has at least the program name, so `back()` is valid.
  for (const auto& c : cases) EXPECT_EQ(deep_link_in_args(c.args, schemes), c.link) << c.args.back();
}

TEST(DeepLink, ExecArgumentQuoting) {
  EXPECT_EQ(desktop_exec_arg("/opt/Wendral App/wendral"), "\"/opt/Wendral App/wendral\"");
  // Two layers of escaping meet here. Quoting puts a backslash before `$`, the backtick, the
  // double quote and the backslash; the desktop file's string rules then double each backslash. So
  // `$` ends up with two backslashes before it, and a single backslash becomes four. A percent
  // sign is doubled because it would otherwise start a field code such as `%u`.
  EXPECT_EQ(desktop_exec_arg("/a/$HOME`x`\"q\"\\b%c"),
            "\"/a/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\"\\\\\\\\b%%c\"");
  // A path with a line break is refused rather than escaped.
  EXPECT_EQ(desktop_exec_arg("/a\nb"), std::nullopt);
}

namespace {
// Sends registration into a temporary folder while it lives. Neither subfolder is created here, so
// a test can prepare them or put something in their place.
struct XdgHome {
  TempDir dir;
  XdgHome() {
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
  }
  ~XdgHome() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
};
// Collects standard output only, so callers add `2>&1` to see error text. A command that cannot be
// started gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}
}  // namespace

TEST(DeepLink, RegistrationMakesTheDesktopPickUs) {
  XdgHome home;
  fs::create_directories(home.dir.path / "config");
  // Holds unrelated entries beside the old handler; the comparison further down proves that only
  // the handler line changes.
  write_file(home.dir.path / "config" / "mimeapps.list",
             "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
             "text/html=browser.desktop\nx-scheme-handler/wendral=old.desktop\n");
  DeepLinkConfig config;
  config.schemes = {"wendral"};
  // The space in the folder name forces the Exec line to quote the path.
  config.executable = home.dir.path / "bin dir" / "wendral";
  fs::create_directories(config.executable.parent_path());
  write_file(config.executable, "#!/bin/sh\n");
  // The program has to exist and be executable, because GIO ignores a desktop entry whose program
  // it cannot find.
  fs::permissions(config.executable, fs::perms::owner_all);
  DeepLinkPlugin plugin(config, {"wendral"});
  ASSERT_EQ(plugin.register_all(), std::nullopt);
  const fs::path desktop_file = home.dir.path / "data" / "applications" / "wendral-handler.desktop";
  const fs::path list = home.dir.path / "config" / "mimeapps.list";
  // Answers 0 for a missing file. Two missing files would compare equal, but the content checks
  // below rule that out.
  auto inode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t entry_inode = inode(desktop_file), list_inode = inode(list);
  // Held open, the first files keep their inode numbers from being reused.
  std::ifstream held_entry(desktop_file), held_list(list);
  ASSERT_EQ(plugin.register_all(), std::nullopt) << "a second registration is harmless";
  // Files that already say the same are not written again (each write is
  // a new file renamed into place).
  EXPECT_EQ(inode(desktop_file), entry_inode);
  EXPECT_EQ(inode(list), list_inode);

  auto entry = read_file(home.dir.path / "data" / "applications" / "wendral-handler.desktop");
  EXPECT_NE(entry.find("Exec=\"" + config.executable.string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/wendral;\n"), std::string::npos);
  EXPECT_EQ(read_file(home.dir.path / "config" / "mimeapps.list"),
            "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
            "text/html=browser.desktop\nx-scheme-handler/wendral=wendral-handler.desktop\n");
  // GIO, which desktops use to pick a handler, agrees.
  auto gio = run("gio mime x-scheme-handler/wendral 2>&1");
  EXPECT_NE(gio.find("wendral-handler.desktop"), std::string::npos) << gio;
  EXPECT_EQ(gio.find("old.desktop"), std::string::npos) << gio;

  // Another program took the links meanwhile: the next start takes them back.
  write_file(list, "[Default Applications]\nx-scheme-handler/wendral=other.desktop\n");
  ASSERT_EQ(plugin.register_all(), std::nullopt);
  EXPECT_EQ(read_file(list), "[Default Applications]\nx-scheme-handler/wendral=wendral-handler.desktop\n");
}

TEST(DeepLink, RegistrationFailureIsReported) {
  XdgHome home;
  // A regular file in this place makes creating the folder fail even for root, whom permission
  // bits would not stop.
  write_file(home.dir.path / "data", "a file where the data folder should be");
  DeepLinkConfig config;
  config.schemes = {"wendral"};
  config.executable = "/usr/bin/wendral";
  DeepLinkPlugin plugin(config, {"wendral"});
  auto err = plugin.register_all();
  ASSERT_TRUE(err.has_value());
  // The data folder is still unusable here, so success shows that nothing was attempted.
  DeepLinkPlugin none(DeepLinkConfig{}, {"wendral"});
  EXPECT_EQ(none.register_all(), std::nullopt) << "no schemes configured: nothing to do";
}

namespace {
// The pointers refer to the strings in `args`, which outlive the call. The first argument must be
// a path, as PATH is not searched. Answers -1 when the spawn fails.
pid_t spawn_probe(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Changes the folder in the child only; the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}
std::vector<Json> lines(const fs::path& p) {
  std::vector<Json> out;
  std::istringstream in(read_file(p));
  for (std::string l; std::getline(in, l);) out.push_back(Json::parse(l));
  return out;
}
}  // namespace

// The first process owns the name on a private session bus; each later launch
// hands over its arguments and folder and exits at once.
TEST(SingleInstance, SecondLaunchHandsOverItsLink) {
  PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  TempDir dir;
  const std::string probe = WENDRAL_SINGLE_INSTANCE_PROBE;
  const std::string id = "dev.wendral.SingleInstanceTest";
  auto rec = dir.path / "record.jsonl";
  // Starts in a different folder from the later launches, so a record with the wrong process's
  // folder would show.
  pid_t primary = spawn_probe({probe, id, rec.string(), "wendral://start"}, dir.path);
  ASSERT_GT(primary, 0);
  // Waits up to 500 × 10 ms = 5 s. Later launches must not begin before this record exists, or one
  // of them could take the name first.
  for (int i = 0; i < 500 && lines(rec).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lines(rec).size(), 1u);
  EXPECT_EQ(lines(rec)[0], (Json{{"role", "primary"}, {"current", {"wendral://start"}}}));

  fs::create_directories(dir.path / "elsewhere");
  const std::vector<std::vector<std::string>> launches = {
      {}, {"wendral://inbox"}, {"wendral://inbox", "wendral://task/2"}, {"https://example.com"},
      {"wendral://thread/7?x=1"}};
  for (const auto& extra : launches) {
    std::vector<std::string> args{probe, id, rec.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t second = spawn_probe(args, dir.path / "elsewhere");
    ASSERT_GT(second, 0);
    int status = -1;
    // Waiting for each launch before the next keeps the record in launch order.
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::kill(primary, SIGTERM);
  // Once the first process is reaped it can add nothing more to the record.
  waitpid(primary, nullptr, 0);

  auto got = lines(rec);
  std::vector<Json> expected{{{"role", "primary"}, {"current", {"wendral://start"}}}};
  // A process sees its working folder with symbolic links resolved, so the expected path is
  // resolved too.
  auto cwd = fs::canonical(dir.path / "elsewhere").string();
  for (const auto& extra : launches) {
    // The identifier and record path given to each launch are not expected in the handed-over
    // arguments.
    Json args = Json::array({probe});
    for (const auto& a : extra) args.push_back(a);
    expected.push_back({{"args", args}, {"cwd", cwd}});
    // Two of the five launches carry exactly one matching link, so the whole record has 1 + 5 + 2
    // = 8 lines.
    if (extra.size() == 1 && extra[0].rfind("wendral:", 0) == 0)
      expected.push_back({{"emit", "deep-link://new-url"}, {"payload", {extra[0]}}});
  }
  EXPECT_EQ(Json(got), Json(expected));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
