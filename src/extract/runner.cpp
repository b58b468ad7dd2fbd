// run_extract_child: spawn, feed, collect, time limit, kill and reap.
#include "extract/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gateway/encoding.hpp"

extern char** environ;

// The stripped child program, placed in read-only data at build time.
extern "C" const char wendral_extract_program_start[];
extern "C" const char wendral_extract_program_end[];

namespace wendral::extract {

std::string extract_error_message(const ExtractError& e) {
  switch (e.kind) {
    case ExtractError::Kind::too_large:
      return fmt::format("that document is {} MB, which is past what can be masked on this machine",
                         e.size / 1'048'576);
    case ExtractError::Kind::unreadable: return "that document could not be read, so nothing was sent";
    case ExtractError::Kind::timed_out: return "that document took too long to read, so nothing was sent";
    case ExtractError::Kind::spawn_failed: return "masking could not start on this machine, so nothing was sent";
  }
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  // Close-on-exec: no other child of this process may hold our ends open.
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  read_end = Fd(p[0]);
  write_end = Fd(p[1]);
  return true;
}

// The one message from the reader thread: the output, or nothing when the
// reader gave up (the output passed its cap).
struct Mailbox {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> message;
  bool closed = false;
};

// Closes the mailbox unless a message was sent (the sending side dropped).
struct Sender {
  std::shared_ptr<Mailbox> box;
  explicit Sender(std::shared_ptr<Mailbox> b) : box(std::move(b)) {}
  Sender(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  void send(std::string m) {
    std::lock_guard lock(box->mu);
    box->message = std::move(m);
    box->closed = true;
    box->cv.notify_all();
  }
  ~Sender() {
    if (!box) return;
    std::lock_guard lock(box->mu);
    box->closed = true;
    box->cv.notify_all();
  }
};

void write_all_ignoring_failure(int fd, const Bytes& bytes) {
  // A child that ended early makes the write fail with EPIPE: the signal
  // that comes with it is blocked here and taken back.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 1 << 20));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      break;
    }
    at += static_cast<std::size_t>(n);
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string running_executable() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The carried child in a sealed memory file, made once per process; -1
// where the kernel offers none. Kept open read-only: a file that some
// descriptor may still write to cannot be executed.
int embedded_program_fd() {
  static const int fd = [] {
    const auto size = static_cast<std::size_t>(wendral_extract_program_end - wendral_extract_program_start);
    Fd w(::memfd_create("wendral-extract", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (w.fd < 0 || size == 0) return -1;
    if (!write_whole(w.fd, wendral_extract_program_start, size)) return -1;
    if (::fcntl(w.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -1;
    return ::open(fmt::format("/proc/self/fd/{}", w.fd).c_str(), O_RDONLY | O_CLOEXEC);
  }();
  return fd;
}

// The child needs no environment; the sanitizers' own settings pass so that
// instrumented builds behave alike in both processes.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

}  // namespace

Result<std::string, ExtractError> run_extract_child(Bytes bytes, const RunnerTuning& tuning) {
  const ExtractError spawn_failed{ExtractError::Kind::spawn_failed, 0};
  const ExtractError unreadable{ExtractError::Kind::unreadable, 0};
  const ExtractError timed_out{ExtractError::Kind::timed_out, 0};

  // 1. The program: the child this program carries, else the running
  // executable itself with the option. Both are reached through /proc, so
  // an update on disk during the run changes nothing.
  std::string shown_path = tuning.executable;
  std::string exec_path = tuning.executable;
  std::string fallback_path;
  if (exec_path.empty()) {
    shown_path = running_executable();
    if (shown_path.empty()) return spawn_failed;
    exec_path = "/proc/self/exe";
    if (const int fd = tuning.embedded_child ? embedded_program_fd() : -1; fd >= 0) {
      // The child closes every descriptor past its standard streams before
      // the exec, so it reaches the file through this process's table.
      fallback_path = std::exchange(exec_path, fmt::format("/proc/{}/fd/{}", ::getpid(), fd));
    }
  }
  // 2. Size, before any process is started.
  if (bytes.size() > kMaxExtractBytes) return ExtractError{ExtractError::Kind::too_large, bytes.size()};

  // 3. Start it with its three standard streams and nothing else.
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return spawn_failed;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return spawn_failed;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return spawn_failed;
  }
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_text = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string option(kExtractOption);
  char* argv[] = {shown_path.data(), option.data(), nullptr};

  if (tuning.on_spawn) tuning.on_spawn();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exec_path.c_str(), &actions, &attr, argv, envp.data());
  // A system that refuses to execute memory files (a noexec policy on them)
  // still has the running executable.
  if (rc != 0 && !fallback_path.empty())
    rc = posix_spawn(&pid, fallback_path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawn_failed;
  if (tuning.on_started) tuning.on_started(pid);
  // The child's ends belong to the child now.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // 4-6. Writer, reader and drain threads; each ends once its pipe closes.
  auto box = std::make_shared<Mailbox>();
  try {
    std::thread([fd = std::move(in_w), data = std::move(bytes)]() mutable {
      write_all_ignoring_failure(fd.fd, data);
    }).detach();
    std::thread([fd = std::move(out_r), sender = Sender{box}, cap = tuning.max_output]() mutable {
      std::string out;
      char buf[64 * 1024];
      for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // keep what was read
        }
        if (out.size() + static_cast<std::size_t>(n) > cap) return;  // no message: the runner gives up
        out.append(buf, static_cast<std::size_t>(n));
      }
      sender.send(std::move(out));
    }).detach();
    std::thread([fd = std::move(err_r)]() mutable {
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
      }
    }).detach();
  } catch (...) {
    kill_and_reap(pid);
    return spawn_failed;
  }

  // 7. The output, within the time limit.
  const auto start = Clock::now();
  const auto deadline = start + tuning.time_limit;
  std::optional<std::string> output;
  {
    std::unique_lock lock(box->mu);
    if (!box->cv.wait_until(lock, deadline, [&] { return box->closed; })) {
      lock.unlock();
      kill_and_reap(pid);
      return timed_out;
    }
    output = std::move(box->message);
  }
  if (!output) {
    kill_and_reap(pid);
    return unreadable;
  }

  // 8. Its exit status.
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0) {
      if (errno == EINTR) continue;
      return unreadable;
    }
    if (w == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return gateway::utf8_lossy(*output);
      return unreadable;
    }
    if (Clock::now() - start > tuning.time_limit) {
      kill_and_reap(pid);
      return timed_out;
    }
    std::this_thread::sleep_for(tuning.poll_interval);
  }
}

}  // namespace wendral::extract
