// Tests of the log plugin: line format, targets, levels and file size limits.
#include <gtest/gtest.h>

#include <regex>

#include "core/log.hpp"
#include "plugins/log_plugin.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;

// Checks the text of one log line, the default configuration, and what a LogPlugin writes to real
// files in a temporary folder. Records enter by the log functions after install(), by a page's
// call through handle(), or straight through write(), and flush() runs before the files are read
// back. Times differ from run to run, so file lines are matched by a pattern and compared by
// target, level and message.
TEST(LogLine, UtcFormat) {
  // 2025-03-07 14:05:09 UTC
  auto t = std::chrono::system_clock::from_time_t(1741356309);
  EXPECT_EQ(format_log_line(t, log::Level::warn, "wendral::shell", "x y"),
            "[2025-03-07][14:05:09][wendral::shell][WARN] x y");
  // An empty message still leaves the blank that follows the level.
  EXPECT_EQ(format_log_line(t, log::Level::error, "t", ""), "[2025-03-07][14:05:09][t][ERROR] ");
}

TEST(LogPlugin, DefaultConfigFollowsDataFolder) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  auto c = default_log_config("com.example.wendral", "Wendral");
  EXPECT_EQ(c.folder, dir.path / "com.example.wendral" / "logs");
  EXPECT_EQ(c.file_names, (std::vector<std::string>{"Wendral", "wendral"}));
  EXPECT_EQ(c.max_file_size, 2'000'000u);
  EXPECT_EQ(c.level, log::Level::warn);
  EXPECT_TRUE(c.to_stdout);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(LogPlugin, FacadeRecordsReachBothFilesAtWarningAndAbove) {
  TempDir dir;
  LogConfig c;
  c.to_stdout = false;
  c.folder = dir.path / "logs";
  // The names differ only in case, so on a case-sensitive file system they are two files, and both
  // must receive every record that passes the level.
  c.file_names = {"Wendral", "wendral"};
  {
    // The inner scope ends the plugin's life before its files are read.
    LogPlugin p(c);
    p.install();
    log::info("wendral::a", "info line {}", 1);
    log::debug("wendral::a", "debug line");
    log::warn("wendral::a", "warn line {}", 2);
    log::error("wendral::b", "error line");
    // Pages send the level as a number: 4 is written as WARN, while 3 is dropped like the info
    // line above.
    Call page("plugin:log|log", {{"level", 4}, {"message", "from page"}, {"location", "web::x"}});
    ASSERT_TRUE(p.handle("log", page.inv));
    EXPECT_TRUE(page.ok());
    Call quiet("plugin:log|log", {{"level", 3}, {"message", "page info"}});
    ASSERT_TRUE(p.handle("log", quiet.inv));
    // A level given as text is answered with an error, yet handle() returns true because the
    // command itself is known.
    Call bad("plugin:log|log", {{"level", "warn"}, {"message", "x"}});
    ASSERT_TRUE(p.handle("log", bad.inv));
    EXPECT_FALSE(bad.ok());
    p.flush();
  }
  auto upper = read_file(dir.path / "logs" / "Wendral.log");
  auto lower = read_file(dir.path / "logs" / "wendral.log");
  EXPECT_EQ(upper, lower);
  std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]+)\]\[(WARN|ERROR)\] (.*))");
  std::vector<std::string> got;
  std::istringstream in(upper);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    got.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"wendral::a|WARN|warn line 2", "wendral::b|ERROR|error line",
                                           "web::x|WARN|from page"}));
}

TEST(LogPlugin, FileBeyondLimitRestartsAndKeepsNoOlderFile) {
  TempDir dir;
  LogConfig c;
  c.to_stdout = false;
  c.folder = dir.path;
  c.file_names = {"wendral"};
  c.max_file_size = 4096;
  LogPlugin p(c);
  // Each line takes 85 bytes: 32 for the prefix, 52 for the message and one for the newline. 200
  // of them make 17000 bytes, so the 4096 limit is passed several times.
  for (int i = 0; i < 200; ++i) p.write(log::Level::warn, "t", fmt::format("record {:04} {}", i, std::string(40, 'x')));
  p.flush();
  auto size = std::filesystem::file_size(dir.path / "wendral.log");
  EXPECT_LE(size, 4096u);
  EXPECT_GT(size, 0u);
  // A restart must not lose the newest record, so the last one written has to be in the file.
  EXPECT_NE(read_file(dir.path / "wendral.log").find("record 0199"), std::string::npos);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) (void)e, ++files;
  EXPECT_EQ(files, 1) << "rotation keeps only the current file";
}
