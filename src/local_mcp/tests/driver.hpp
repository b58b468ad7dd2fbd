// The window-less driver as a child process, for tests of the local MCP
// commands: a private home and data folder per object; `run` sends every
// line at once and collects the answers by sequence number, `Session`
// talks to one process line by line.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/tests/spawn.hpp"

namespace wendral::local_mcp::testing {

namespace fs = std::filesystem;
using wendral::gateway::testing::TempDir;

struct Driver {
  TempDir dir{"wendral-lmcp-invoke"};
  std::vector<std::string> options;  // after the program name
  fs::path data() const { return dir.path / "data" / "ai.wendral.desktop"; }
  fs::path file() const { return data() / "local-mcp.bin"; }
  std::vector<std::string> env() const {
    return {"HOME=" + dir.path.string(), "XDG_DATA_HOME=" + (dir.path / "data").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "PATH=/usr/bin:/bin"};
  }

  // Starts the driver with its input and output on pipes.
  pid_t start(int* in_fd, int* out_fd, int* err_fd) const {
    int in[2], out[2], er[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(er, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> argv{WENDRAL_INVOKE_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_t pid;
    try {
      pid = spawn_child(std::move(argv), {in[0], out[1], er[1]}, env());
    } catch (...) {
      for (int fd : {in[0], in[1], out[0], out[1], er[0], er[1]}) ::close(fd);
      throw;
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(er[1]);
    *in_fd = in[1];
    *out_fd = out[0];
    *err_fd = er[0];
    return pid;
  }

  static std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
  }

  // One process: the lines in, the answers by sequence number out.
  std::map<long, Json> run(const std::vector<Json>& lines, std::string* log = nullptr) const {
    int in, out, er;
    pid_t pid = start(&in, &out, &er);
    std::string text;
    for (const auto& l : lines) text += l.dump() + "\n";
    std::thread writer([&] {
      std::string_view rest = text;
      while (!rest.empty()) {
        ssize_t k = ::write(in, rest.data(), rest.size());
        if (k <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(k));
      }
      ::close(in);
    });
    std::string errors;
    std::thread err_reader([&] { errors = drain(er); });
    std::string output = drain(out);
    writer.join();
    err_reader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
    if (log) *log = errors;
    std::map<long, Json> answers;
    std::istringstream in_lines(output);
    std::string line;
    while (std::getline(in_lines, line)) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("seq")) answers[j["seq"].get<long>()] = j;
    }
    return answers;
  }
};

// One driver process spoken to line by line: each `call` writes a line and
// reads answers until the one with its sequence number arrives (answers of
// other lines are kept for later calls).
class Session {
 public:
  explicit Session(const Driver& d) { pid_ = d.start(&in_, &out_, &err_); err_reader_ = std::thread([this] { errors_ = Driver::drain(err_); }); }
  ~Session() { finish(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends a line (numbered in order, from 1) without waiting for its answer.
  long send(const Json& line) {
    std::string text = line.dump() + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t k = ::write(in_, rest.data(), rest.size());
      if (k <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(k));
    }
    return ++sent_;
  }
  // The answer of line `seq`, waiting for it.
  Json answer(long seq) {
    while (!answers_.count(seq)) {
      auto nl = buffer_.find('\n');
      if (nl == std::string::npos) {
        char chunk[4096];
        ssize_t k = ::read(out_, chunk, sizeof chunk);
        if (k <= 0) return Json();
        buffer_.append(chunk, static_cast<std::size_t>(k));
        continue;
      }
      Json j = Json::parse(buffer_.substr(0, nl), nullptr, false);
      buffer_.erase(0, nl + 1);
      if (j.is_object() && j.contains("seq")) answers_[j["seq"].get<long>()] = j;
    }
    return answers_[seq];
  }
  Json call(const Json& line) { return answer(send(line)); }
  // Closes the input, waits for the process; its standard error.
  const std::string& finish() {
    if (pid_ > 0) {
      ::close(in_);
      while (answer(-1).is_object()) {
      }
      ::close(out_);
      err_reader_.join();
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors_;
      pid_ = -1;
    }
    return errors_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  long sent_ = 0;
  std::string buffer_;
  std::map<long, Json> answers_;
  std::string errors_;
  std::thread err_reader_;
};

}  // namespace wendral::local_mcp::testing
