// The extraction child as a process and the runner that starts it. This
// program answers the extraction option itself, as the client does, so the
// runner's default (the running executable) starts the real child here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/runtime.hpp"
#include "extract/child.hpp"
#include "extract/command.hpp"
#include "extract/runner.hpp"
#include "extract/tests/support.hpp"
#include "shell/tests/process.hpp"

namespace wendral::extract {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::test::run_process;
using shell::test::TempDir;

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

using test::fixture;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Drives the child with no runner between, and pins its exit statuses: 0 for text, 5 for input it
// cannot read, 3 for input past the limit. A failing status must leave standard output empty.
TEST(Child, StatusesAndErrorLines) {
  struct Case {
    const char* what;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // Both oversized inputs, one byte and 1 MiB past the limit, report 67108865, the limit of
  // 67108864 plus one: the figure tells that the limit was passed, not how large the document is.
  // The UTF-16 text needs its length of 6 given, as the literal holds NUL bytes.
  const std::vector<Case> cases = {
      {"empty input", "", 5, "", "extract failed: unrecognised document format\n"},
      {"UTF-16 text", std::string("\xFF\xFEh\0i\0", 6), 5, "", "extract failed: unrecognised document format\n"},
      {"UTF-8 text", "Şule Öztürk\n", 0, "Şule Öztürk\n", ""},
      {"Windows-1254 text", "\xDEule \xD6zt\xFCrk", 0, "Şule Öztürk", ""},
      {"a DOCX", fixture("letter.docx"), 0, fixture("oracle/letter.docx.txt"), ""},
      {"a damaged DOCX", fixture("corrupt_stream.docx"), 5, "",
       "extract failed: could not read word/document.xml: Zlib error: data error\n"},
      {"a PDF header alone", "%PDF-1.4\n", 5, "", ""},
      {"one byte past the limit", std::string(kMaxExtractBytes + 1, 'a'), 3, "", "too large: 67108865 bytes\n"},
      {"further past the limit", std::string(kMaxExtractBytes + (1u << 20), 'a'), 3, "", "too large: 67108865 bytes\n"},
  };
  for (const auto& c : cases) {
    auto r = run_process({self(), std::string(kExtractOption)}, c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    // An empty err beside a failing status, as for the PDF header, means the wording is not
    // pinned: only the prefix and the single line are checked.
    if (c.err.empty() && c.status != 0) {
      EXPECT_EQ(r.err.rfind("extract failed: ", 0), 0u) << c.what << ": " << r.err;
      // The first line break must be the last character. An empty string would pass this check,
      // since npos equals 0 - 1, so the prefix check before it is needed as well.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": one line";
    } else {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
  }
  // Exactly at the limit is read, and written back whole.
  auto r = run_process({self(), std::string(kExtractOption)}, std::string(kMaxExtractBytes, 'b'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), kMaxExtractBytes);
}

// Runs the child with the given standard streams; answers its status.
int run_with(int in, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    const std::string exe = self();
    execl(exe.c_str(), exe.c_str(), std::string(kExtractOption).c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit leaves without running this program's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Child, ReadAndWriteFailures) {
  TempDir dir;
  const std::string err_path = dir.path + "/err";
  // Standard input that cannot be read: a folder.
  int folder = open("/", O_RDONLY | O_DIRECTORY);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  EXPECT_EQ(run_with(folder, out[1], err), 2);
  close(err);
  std::ifstream e1(err_path);
  std::string line((std::istreambuf_iterator<char>(e1)), {});
  EXPECT_EQ(line, "read failed: Is a directory\n");
  close(out[0]);
  close(out[1]);
  close(folder);

  // Standard output closed for reading: status 4, nothing on standard error.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "some text", 9), 9);
  // Closed before the child starts, so that it finds the nine bytes and then the end of input. A
  // write end still open here would leave it waiting.
  close(in[1]);
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child must outlive the failed write to report 4; ended by SIGPIPE it would show as 128 +
  // 13 = 141.
  EXPECT_EQ(run_with(in[0], out[1], err), 4);
  close(err);
  EXPECT_EQ(fs::file_size(err_path), 0u);
  close(in[0]);
  close(out[1]);
}

// Reads to the end of the stream instead of asking for a size, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string limit_line(const std::string& limits, const std::string& name) {
  std::istringstream in(limits);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return line;
  return {};
}

// How long a child may take to start and limit itself before a test gives
// up on it.
constexpr auto kPatience = 60s;

TEST(Child, LimitsItselfBeforeReading) {
  // A stray descriptor of this process, open across exec.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(quiet, 2);
    const std::string exe = self();
    execl(exe.c_str(), exe.c_str(), std::string(kExtractOption).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The child waits for its input; look at it meanwhile. The address space
  // is the last of its limits: once it is set, all are. The bound only
  // keeps a child that never gets there from hanging the test; a loaded
  // machine took seconds.
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string limits;
  for (const auto give_up = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < give_up;) {
    limits = slurp(proc + "/limits");
    // A limit not yet set reads "unlimited". A missing line ends the wait as well, and the checks
    // below then fail.
    if (limit_line(limits, "Max address space").find("unlimited") == std::string::npos) break;
    int early = 0;
    ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0) << "the child ended before its input did";
    std::this_thread::sleep_for(5ms);
  }
  // The spaces around the number make it match a whole column: 350 would not pass for 35.
  EXPECT_NE(limit_line(limits, "Max cpu time").find(" 35 "), std::string::npos) << limits;
  EXPECT_NE(limit_line(limits, "Max core file size").find(" 0 "), std::string::npos) << limits;
  EXPECT_NE(limit_line(limits, "Max file size").find(" 0 "), std::string::npos) << limits;
  EXPECT_EQ(limit_line(limits, "Max address space").find("unlimited"), std::string::npos) << limits;
  EXPECT_NE(slurp(proc + "/status").find("NoNewPrivs:\t1"), std::string::npos);
  EXPECT_EQ(slurp(proc + "/oom_score_adj"), "1000\n");
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator(proc + "/fd")) fds.push_back(e.path().filename().string());
  std::sort(fds.begin(), fds.end());
  // The child started with `leaked` open too, as that has no close-on-exec flag, so a list of just
  // 0, 1 and 2 shows that it closed the rest itself. The names are sorted because directory order
  // is not defined.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  // Now the child sees an empty document. That is an error with status 5, so the check below asks
  // for a normal exit, not for 0.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  close(out[0]);
  close(quiet);
  close(leaked);
}

// Three processes take part: this one, a middle parent and the extraction child. The parent
// reports the child's id through a pipe, waits until the child has set itself up, then exits; this
// process inherits the child and reads how it ended.
TEST(Child, DiesWithItsParent) {
  // Orphans come back to this process, so the child's end can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int in[2], report[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t parent = fork();
  if (parent == 0) {
    const pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      const std::string exe = self();
      execl(exe.c_str(), exe.c_str(), std::string(kExtractOption).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(report[1], &child, sizeof child);
    // Leave the child once it has installed its limits (its death signal
    // comes first); not if it ended instead.
    for (const auto give_up = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < give_up;) {
      if (slurp("/proc/" + std::to_string(child) + "/status").find("NoNewPrivs:\t1") != std::string::npos) _exit(0);
      if (waitpid(child, nullptr, WNOHANG) != 0) _exit(1);
      std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    _exit(1);
  }
  close(in[0]);
  pid_t child = 0;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  int status = 0;
  // By the time the parent can be reaped, its child has been handed to this process, so the
  // waitpid on the child below has a child to wait for.
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended, or never limited itself, before its parent left it";
  // Its input is still open here: only its parent's death can end it.
  pid_t ended = 0;
  for (const auto give_up = std::chrono::steady_clock::now() + kPatience;
       ended == 0 && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(5ms))
    ended = waitpid(child, &status, WNOHANG);
  // Cleans up a surviving child before the ASSERT leaves the test. `ended` stays 0, so this kill
  // cannot pass for the death signal checked further down.
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_EQ(ended, child) << "the child outlived its parent";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  close(in[1]);
  close(report[0]);
  close(report[1]);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A stand-in child: a shell script.
struct Script {
  TempDir dir;
  std::string path;
  explicit Script(const std::string& body) : path(dir.path + "/child") {
    // The temporary stream closes at the end of this statement. That has to happen before the
    // script is started, as Linux refuses to execute a file that is open for writing (ETXTBSY).
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  // The started child's id, as the runner reports it: a script killed before
  // its first line runs could not tell it.
  std::shared_ptr<pid_t> started = std::make_shared<pid_t>(0);
  pid_t pid() const { return *started; }
};

RunnerTuning with(const Script& s, std::chrono::nanoseconds limit = 30s) {
  RunnerTuning t;
  t.executable = s.path;
  t.time_limit = limit;
  t.on_started = [started = s.started](pid_t pid) { *started = pid; };
  return t;
}

// Signal 0 sends nothing and only asks whether the process exists. A killed but unreaped child
// still does, so true means reaped as well. For the id 0 of a script never started, kill addresses
// the caller's own group and succeeds, so the answer is false.
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Runner, TheRealChild) {
  auto r = run_extract_child(bytes_of(fixture("workbook.xlsx")));
  ASSERT_TRUE(r) << extract_error_message(r.error());
  EXPECT_EQ(r.value(), fixture("oracle/workbook.xlsx.txt"));
  // A text file holding one line break is blank, not an error.
  EXPECT_EQ(run_extract_child(bytes_of("\n")).value(), "\n");
  EXPECT_EQ(run_extract_child(bytes_of("")).error().kind, ExtractError::Kind::unreadable);
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(run_extract_child(bytes_of(png)).error().kind, ExtractError::Kind::unreadable);
}

// The runner starts the child the program carries (a memory file, no GUI
// libraries); asked not to, or where that copy cannot run, it starts this
// program with the option. The two give the same answers.
TEST(Runner, StartsTheCarriedChildElseItself) {
  struct Case {
    const char* fixture;
    bool text;
  };
  const Case cases[] = {{"letter.pdf", true},         {"letter.docx", true}, {"workbook.xlsx", true},
                        {"letter.rtf", true},         {"letter.odt", false}, {"corrupt_stream.docx", false},
                        {"declared_2gib.xlsx", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string carried_exe, self_exe;
    RunnerTuning carried;
    // The child waits for its input until the runner starts writing.
    carried.on_started = [&](pid_t pid) { carried_exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"); };
    RunnerTuning itself = carried;
    itself.embedded_child = false;
    itself.on_started = [&](pid_t pid) { self_exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"); };
    const auto a = run_extract_child(bytes_of(fixture(c.fixture)), carried);
    const auto b = run_extract_child(bytes_of(fixture(c.fixture)), itself);
    // Linux shows the link of a memory file as "/memfd:", its name and " (deleted)", so only the
    // start is compared. The check also fails if the runner had to fall back to the running
    // executable.
    EXPECT_EQ(carried_exe.rfind("/memfd:wendral-extract", 0), 0u) << carried_exe;
    EXPECT_EQ(self_exe, self());
    ASSERT_EQ(static_cast<bool>(a), c.text) << (a ? "" : extract_error_message(a.error()));
    ASSERT_EQ(static_cast<bool>(b), c.text);
    if (c.text) {
      EXPECT_FALSE(a.value().empty());
      EXPECT_EQ(a.value(), b.value());
    } else {
      EXPECT_EQ(a.error(), b.error());
    }
  }
}

// on_spawn runs after the size check and just before posix_spawn, so a count of 0 shows that an
// oversized document is refused earlier.
TEST(Runner, TooLargeStartsNothing) {
  int spawned = 0;
  RunnerTuning t;
  t.on_spawn = [&] { ++spawned; };
  struct Case {
    std::size_t bytes;
    std::string sentence;
  };
  // The size is cut to whole MB, not rounded: 67108865 / 1048576 gives 64, so one byte past the
  // limit still reads 64 MB.
  const Case cases[] = {{kMaxExtractBytes + 1, "that document is 64 MB, which is past what can be masked on this machine"},
                        {100u << 20, "that document is 100 MB, which is past what can be masked on this machine"}};
  for (const auto& c : cases) {
    auto r = run_extract_child(Bytes(c.bytes, 'a'), t);
    ASSERT_FALSE(r);
    EXPECT_EQ(extract_error_message(r.error()), c.sentence);
  }
  EXPECT_EQ(spawned, 0);
  t.executable = "/nonexistent/child";
  EXPECT_EQ(extract_error_message(run_extract_child(bytes_of("x"), t).error()),
            "masking could not start on this machine, so nothing was sent");
  // The hook counts attempts, not started children: it ran once although the program does not
  // exist.
  EXPECT_EQ(spawned, 1);
}

TEST(Runner, AChildThatNeverAnswersIsKilledAtTheLimit) {
  // exec puts sleep in the shell's place under the same id. Otherwise the kill would end the shell
  // alone and leave sleep running with the pipes open.
  Script s("exec sleep 1000");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_extract_child(bytes_of("doc"), with(s, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(extract_error_message(r.error()), "that document took too long to read, so nothing was sent");
  EXPECT_TRUE(gone(s.pid())) << "killed and reaped";
}

TEST(Runner, OutputThenLingeringPastTheLimitIsATimeOut) {
  // Closing standard output lets the reader deliver "text", so the runner gets past its wait for
  // output and meets the time limit in the later wait for the exit status. Text already collected
  // does not save a child that lingers.
  Script s("printf 'text'; exec 1>&-; exec sleep 1000");
  auto r = run_extract_child(bytes_of("doc"), with(s, 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractError::Kind::timed_out);
  EXPECT_TRUE(gone(s.pid()));
}

TEST(Runner, HowTheChildEndsDecides) {
  struct Case {
    const char* script;
    std::optional<std::string> text;  // none: unreadable
  };
  // Text counts only with exit status 0: "partial" is thrown away after status 5 or a signal,
  // while closed output followed by status 0 is a success with empty text. \377 and \376 are two
  // ill-formed bytes, so each becomes its own U+FFFD.
  const Case cases[] = {
      {"cat", "doc"},
      {"printf 'ok \\377\\376 done'", "ok \xEF\xBF\xBD\xEF\xBF\xBD done"},
      {"printf 'partial'; exit 5", std::nullopt},
      {"printf 'partial'; kill -9 $$", std::nullopt},
      {"exec 1>&-; sleep 0.05; exit 0", ""},
      // Ends without reading its input: the writer's broken pipe harms
      // nobody.
      {"printf done", "done"},
  };
  for (const auto& c : cases) {
    Script s(c.script);
    // 8 MiB is far more than a pipe usually holds, so the writer thread is still busy when the
    // script ends and its write meets the broken pipe.
    const Bytes input = std::string_view(c.script) == "printf done" ? Bytes(8u << 20, 'x') : bytes_of("doc");
    auto r = run_extract_child(input, with(s));
    if (c.text) {
      ASSERT_TRUE(r) << c.script << ": " << extract_error_message(r.error());
      EXPECT_EQ(r.value(), *c.text) << c.script;
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().kind, ExtractError::Kind::unreadable) << c.script;
    }
  }
}

TEST(Runner, OutputPastItsCapIsUnreadable) {
  // yes writes without end. Once a chunk would pass max_output, the reader thread leaves without a
  // message, its Sender closes the mailbox empty, and the runner kills the child instead of
  // waiting out the 30 seconds.
  Script s("exec yes");
  RunnerTuning t = with(s);
  t.max_output = 1u << 20;
  auto r = run_extract_child(bytes_of("doc"), t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractError::Kind::unreadable);
  EXPECT_TRUE(gone(s.pid()));
}

TEST(Runner, TheChildGetsOnlyItsStreamsAndNoEnvironment) {
  const int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 57);  // open across exec
  ASSERT_GE(leaked, 57);
  setenv("WENDRAL_SECRET_FOR_TEST", "x", 1);
  Script s("/usr/bin/env; echo cwd $(pwd); for f in /proc/$$/fd/*; do echo fd ${f##*/}; done");
  auto r = run_extract_child(bytes_of(""), with(s));
  unsetenv("WENDRAL_SECRET_FOR_TEST");
  close(leaked);
  ASSERT_TRUE(r);
  // The shell may add variables of its own, such as PWD, so the test looks for names that would
  // have come from this process, not for an empty list.
  EXPECT_EQ(r->find("WENDRAL_SECRET_FOR_TEST"), std::string::npos) << *r;
  EXPECT_EQ(r->find("HOME="), std::string::npos) << *r;
  EXPECT_NE(r->find("cwd /\n"), std::string::npos) << *r;
  EXPECT_EQ(r->find("fd " + std::to_string(leaked) + "\n"), std::string::npos) << *r;
  // Finding descriptor 2 shows that the listing worked, so the one absent above is not absent for
  // want of output.
  EXPECT_NE(r->find("fd 2\n"), std::string::npos) << *r;
}

// The coroutine runs on the runtime while this thread blocks in get(). The lambda holds body,
// tuning and done by reference, so this function must not return before the result is set.
Result<std::string, std::string> extract(const Payload& body) {
  std::promise<Result<std::string, std::string>> done;
  auto result = done.get_future();
  const RunnerTuning tuning;
  rt::spawn([&]() -> rt::awaitable<void> {
    auto r = co_await extract_document(body, tuning);
    done.set_value(std::move(r));
  });
  return result.get();
}

// The same document as raw bytes and as base64 in a JSON body must give the same text. An object
// without "base64" is refused for its form, whereas an empty byte body is well formed and fails as
// an unreadable document.
TEST(Command, BodyFormsAndSentences) {
  const std::string doc = fixture("letter.docx");
  Payload raw;
  raw.value = bytes_of(doc);
  const auto text = extract(raw);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(), fixture("oracle/letter.docx.txt"));

  Payload json;
  json.value = Json{{"base64", test::base64(doc)}};
  EXPECT_EQ(extract(json).value(), text.value());

  Payload odd;
  odd.value = Json{{"name", "x"}};
  EXPECT_EQ(extract(odd).error(),
            "invalid argument: upload body: expected file bytes, got a JSON body without a base64 string");
  Payload empty;
  empty.value = Bytes{};
  EXPECT_EQ(extract(empty).error(), "that document could not be read, so nothing was sent");
  Payload huge;
  huge.value = Bytes(kMaxExtractBytes + 1, 'a');
  EXPECT_EQ(extract(huge).error(), "that document is 64 MB, which is past what can be masked on this machine");
}

}  // namespace
}  // namespace wendral::extract

int main(int argc, char** argv) {
  // The option has to be looked for before GoogleTest is set up; otherwise each child started from
  // this executable would run the tests again.
  for (int i = 1; i < argc; ++i)
    if (argv[i] == wendral::extract::kExtractOption) return wendral::extract::extract_child_main();
  signal(SIGPIPE, SIG_IGN);  // children that stop reading early
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
