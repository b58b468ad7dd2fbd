// Tests of the opener plugin with fake opener programs on PATH and a file manager on a private bus.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "plugins/opener.hpp"
#include "plugins/tests/fake_bus.hpp"
#include "plugins/tests/test_util.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;
namespace fs = std::filesystem;

namespace {

// A folder of fake opener programs put alone on PATH; each records its argv
// (one argument per line, after a line with its own name) and exits as told.
struct FakeOpeners {
  // The order of the members matters: log is built from dir, and old_path is read before the
  // constructor body replaces PATH.
  TempDir dir;
  fs::path log = dir.path / "argv.log";
  // getenv returns null for an unset variable, which must not reach the string constructor.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH is replaced, not extended, so an opener installed on the machine cannot be found. Scripts
  // therefore have to name tools by full path, as in `/bin/sleep`.
  FakeOpeners() { ::setenv("PATH", (dir.path / "bin").c_str(), 1); fs::create_directories(dir.path / "bin"); }
  // Done in the destructor so that PATH comes back even when a failed ASSERT leaves the test
  // early.
  ~FakeOpeners() { ::setenv("PATH", old_path.c_str(), 1); }
  // behaviour runs last, so the arguments are on record before the program exits, sleeps or kills
  // itself. `printf '%s\n'` writes an argument such as `-x` or one with backslashes unchanged,
  // which echo may not. The name and the log path stand in single quotes in the script and so must
  // not contain one.
  void add(const std::string& name, const std::string& behaviour) {
    auto p = dir.path / "bin" / name;
    write_file(p, "#!/bin/sh\nprintf '%s\\n' '== " + name + "' >> '" + log.string() +
                      "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n" +
                      behaviour + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string recorded() const { return read_file(log); }
};

// Test openers exit at once: a long grace keeps a slow, loaded machine from
// counting them as still running before they have recorded their arguments.
OpenerTuning fast() {
  OpenerTuning t;
  t.grace = std::chrono::milliseconds(3000);
  // Keeps the Windows opener out of the candidates, so the expected programs are the same on every
  // machine.
  t.wsl = false;
  t.bus_timeout = std::chrono::milliseconds(2000);
  return t;
}

}  // namespace

TEST(Opener, CandidatesInOrder) {
  auto c = opener_candidates("-x", false);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(c.size(), 4u);
  // A target with a leading dash could be taken for an option. `./-x` avoids that for the first
  // three programs, while kde-open gets `--` and the bare name.
  EXPECT_EQ(c[0], (Argv{"xdg-open", "./-x"}));
  EXPECT_EQ(c[1], (Argv{"gio", "open", "./-x"}));
  EXPECT_EQ(c[2], (Argv{"gnome-open", "./-x"}));
  EXPECT_EQ(c[3], (Argv{"kde-open", "--", "-x"}));
  auto w = opener_candidates("https://a", true);
  // With the second argument true, powershell.exe comes before the same kind of list, making five.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0][0], "powershell.exe");
  EXPECT_EQ(w[0].back().find("https://a"), std::string::npos) << "the target travels in the environment";
}

TEST(Opener, UrlRules) {
  // A null error means the link must be accepted; otherwise error is the beginning of the expected
  // message.
  struct Case { const char* url; const char* error; };
  // Upper case in a scheme is accepted, and schemes other than http, https, mailto and tel are
  // refused by name. In the last row `\x7f` ends before the `h`, which is no hex digit, so the
  // string starts with that one control character.
  const Case cases[] = {
      {"https://example.com/a?b=c", nullptr},
      {"HTTPS://Example.com/X", nullptr},
      {"http://127.0.0.1:8080/", nullptr},
      {"mailto:someone@example.com?subject=Hi%20there", nullptr},
      {"tel:+15551234567", nullptr},
      {"file:///etc/passwd", "refusing to open a `file:` link"},
      {"data:text/html,<b>x</b>", "refusing to open a `data:` link"},
      {"javascript:alert(1)", "refusing to open a `javascript:` link"},
      {"wendral://inbox", "refusing to open a `wendral:` link"},
      {"example.com/path", "not a valid URL"},
      {"", "not a valid URL"},
      {"https://", "not a valid URL"},
      {"https://exa mple.com", "not a valid URL"},
      // The parser would silently drop these; what was checked must be what opens.
      {" https://example.com", "not a valid URL: a link must not begin or end with a blank"},
      {"https://example.com ", "not a valid URL: a link must not begin or end with a blank"},
      {"https://exa\tmple.com", "not a valid URL: control characters are not allowed in a link"},
      {"https://example.com/\n", "not a valid URL: control characters are not allowed in a link"},
      {"\x7fhttps://example.com", "not a valid URL: control characters are not allowed in a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto err = check_open_url(c.url);
    // gtest evaluates the streamed part only on failure, so an empty err is not dereferenced.
    if (!c.error) EXPECT_FALSE(err.has_value()) << *err;
    else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->rfind(c.error, 0), 0u) << *err;
    }
  }
}

TEST(Opener, MailLinksLoseAttachParameters) {
  struct Case { const char* in; const char* out; };
  // Names are compared after percent-decoding and without regard to case, so `%61ttach` counts as
  // `attach`. When no parameter is left the `?` goes too, while a fragment stays. The word
  // `attach` inside a value is kept, and links other than mailto pass unchanged.
  const Case cases[] = {
      {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@example.com?subject=Hi&body=x"},
      {"MAILTO:a@example.com?Attachment=~/.ssh/id_rsa", "MAILTO:a@example.com"},
      {"mailto:a@example.com?%61ttach=/x&cc=b@example.com#frag", "mailto:a@example.com?cc=b@example.com#frag"},
      {"mailto:a@example.com?attach", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=attach%20me", "mailto:a@example.com?subject=attach%20me"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"https://example.com/?attach=/etc/passwd", "https://example.com/?attach=/etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_mail_attachments(c.in), c.out) << c.in;

  // The same filter has to work on both ways in, the plain function and the plugin's command, so
  // both are run and the argument that reached the program is checked.
  FakeOpeners f;
  f.add("xdg-open", "exit 0");
  EXPECT_EQ(open_url("mailto:a@example.com?attach=/etc/shadow&subject=s", fast()), std::nullopt);
  OpenerPlugin p(fast());
  Call call("plugin:opener|open_url", {{"url", "mailto:b@example.com?ATTACH=/etc/shadow"}});
  ASSERT_TRUE(p.handle("open_url", call.inv));
  // The plugin's answer may arrive after handle() returns, so this waits for up to three seconds.
  for (int i = 0; i < 300 && !call.answer->has_value(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(call.ok());
  // The log is appended to, so it holds both runs in order.
  EXPECT_EQ(f.recorded(), "== xdg-open\nmailto:a@example.com?subject=s\n== xdg-open\nmailto:b@example.com\n");
}

TEST(Opener, ArgumentsReachTheProgramExactlyWithoutAShell) {
  FakeOpeners f;
  f.add("xdg-open", "exit 0");
  // Holds a command substitution, backquotes, a separator and both kinds of quote, all of which a
  // shell would act on. The scheme in capitals also shows that the link is passed on as written,
  // not in a normalised form.
  const std::string url = "HTTPS://example.com/$(touch pwned);`id`&x='\"";
  EXPECT_EQ(open_url(url, fast()), std::nullopt);
  EXPECT_EQ(f.recorded(), "== xdg-open\n" + url + "\n");
  // The relative name is the file that the `touch` would have made in the test's working folder.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(open_url("file:///etc/passwd", fast()), "refusing to open a `file:` link");
  EXPECT_EQ(f.recorded(), "== xdg-open\n" + url + "\n") << "a refused URL starts nothing";
}

TEST(Opener, FallsThroughFailingCandidates) {
  {
    // Each block builds its own FakeOpeners, so neither programs nor log lines carry over from the
    // one before.
    FakeOpeners f;
    f.add("xdg-open", "exit 4");
    // Ends well inside the grace of three seconds, so its exit status is seen and accepted as
    // success.
    f.add("gio", "/bin/sleep 0.05; exit 0");
    EXPECT_EQ(open_with_system_opener("-leading", fast()), std::nullopt);
    EXPECT_EQ(f.recorded(), "== xdg-open\n./-leading\n== gio\nopen\n./-leading\n");
  }
  {
    FakeOpeners f;
    f.add("xdg-open", "exit 4");
    // `$$` is the script's own process id, so the program dies by a signal instead of exiting with
    // a status.
    f.add("kde-open", "kill -9 $$");
    auto err = open_with_system_opener("https://a.example", fast());
    // When all candidates fail, the error is that of the last one tried; the exit status 4 of
    // xdg-open is not reported.
    EXPECT_EQ(err, "kde-open exited with signal: 9");
  }
  {
    FakeOpeners f;  // nothing installed
    EXPECT_EQ(open_with_system_opener("https://a.example", fast()),
              "kde-open: No such file or directory");
  }
}

TEST(Opener, StillRunningAtTheDeadlineIsSuccess) {
  FakeOpeners f;
  // Would fail with status 3, but only after five seconds, long past the grace of 200 ms set
  // below.
  f.add("xdg-open", "/bin/sleep 5; exit 3");
  auto t = fast();
  t.grace = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_with_system_opener("https://a.example", t), std::nullopt);
  // Four seconds is less than the program's sleep, so this holds only if the call did not wait for
  // it to end, and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  // The call can return before the script has written its log, so the test waits for it.
  for (int i = 0; i < 300 && f.recorded().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f.recorded(), "== xdg-open\nhttps://a.example\n") << "no later candidate ran";
}

TEST(Opener, PluginAnswersThroughTheRuntime) {
  FakeOpeners f;
  f.add("xdg-open", "exit 0");
  OpenerPlugin p(fast());
  Call ok("plugin:opener|open_url", {{"url", "mailto:a@example.com"}, {"with", "/bin/rm"}});
  ASSERT_TRUE(p.handle("open_url", ok.inv));
  for (int i = 0; i < 200 && !ok.answer->has_value(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(f.recorded(), "== xdg-open\nmailto:a@example.com\n") << "`with` never picks the program";
  Call refused("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_TRUE(p.handle("open_url", refused.inv));
  // No waiting here: a refused link is answered before handle() returns.
  ASSERT_TRUE(refused.answer->has_value());
  EXPECT_EQ(refused.value(), Json("refusing to open a `file:` link"));
  Call other("plugin:opener|open_path", {{"path", "/"}});
  // open_path is not a command of this plugin, so handle() returns false.
  EXPECT_FALSE(p.handle("open_path", other.inv));
}

namespace {
const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";
}

TEST(Reveal, AsksTheFileManagerOverDbus) {
  PrivateBus bus;
  FakeOpeners f;
  // Installed although it should not run, so that a needless fallback would leave a log file
  // behind.
  f.add("xdg-open", "exit 0");
  FakeService fm(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                 kFileManagerXml, [](const std::string&, GVariant*) { return g_variant_new("()"); });
  // The blank and the `#` have to be escaped in a URI, as `a%20b%23.txt`; a bare `#` would begin a
  // fragment.
  auto file = f.dir.path / "a b#.txt";
  write_file(file, "x");
  auto t = fast();
  t.bus_address = bus.address();
  EXPECT_EQ(reveal_item(file, t), std::nullopt);
  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  // The expected URI is made from the canonical path, since the temporary folder may itself be
  // reached through a symbolic link. The string belongs to the caller, hence the g_free below.
  gchar* uri = g_filename_to_uri(fs::canonical(file).c_str(), nullptr, nullptr);
  EXPECT_EQ(calls[0].params, std::string("(['") + uri + "'], '')");
  g_free(uri);
  EXPECT_FALSE(fs::exists(f.log)) << "no opener when the file manager answered";
}

TEST(Reveal, FallsBackToOpeningTheFolder) {
  PrivateBus bus;  // no file manager on it
  FakeOpeners f;
  f.add("xdg-open", "exit 0");
  auto file = f.dir.path / "doc.pdf";
  write_file(file, "x");
  auto t = fast();
  t.bus_address = bus.address();
  EXPECT_EQ(reveal_item(file, t), std::nullopt);
  // The fallback opens the folder that holds the file, not the file, which would start a viewer.
  EXPECT_EQ(f.recorded(), "== xdg-open\n" + fs::canonical(f.dir.path).string() + "\n");

  // A file manager that fails the call also falls back.
  FakeService broken(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     kFileManagerXml, [](const std::string&, GVariant*) { return (GVariant*)nullptr; });
  // Removed so that the file's existence below can only come from the second fallback.
  fs::remove(f.log);
  EXPECT_EQ(reveal_item(file, t), std::nullopt);
  // Shows that the service was asked and failed, and was not simply missing as in the first half.
  EXPECT_EQ(broken.calls().size(), 1u);
  EXPECT_TRUE(fs::exists(f.log));

  // A path that does not exist is an error and not a reason to open its folder.
  auto missing = reveal_item(f.dir.path / "gone.txt", t);
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("cannot reveal"), std::string::npos);
}
