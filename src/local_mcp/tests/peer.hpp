// A test MCP server from tests/mcp-peers (the SDK's server classes on Node):
// started as a child process, listening on 127.0.0.1 on a port of the
// system's choosing, which it prints first (with the port of its
// authorization server, when it runs one); with --log (the default) every
// request it receives follows as one JSON line. Ends when this object goes away.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "local_mcp/tests/spawn.hpp"

namespace wendral::local_mcp::testing {

// Another script of the peers folder than server.mjs, with its options.
struct Script {
  std::string file;
};

class Peer {
 public:
  explicit Peer(const std::string& kind, std::vector<std::string> extra = {}, bool log = true) {
    std::vector<std::string> argv{"node", WENDRAL_MCP_PEERS "/server.mjs", kind};
    if (log) argv.emplace_back("--log");
    for (auto& e : extra) argv.push_back(std::move(e));
    start(std::move(argv), kind);
  }
  Peer(const Script& script, std::vector<std::string> options) {
    std::vector<std::string> argv{"node", WENDRAL_MCP_PEERS "/" + script.file, "--log"};
    for (auto& e : options) argv.push_back(std::move(e));
    start(std::move(argv), script.file);
  }

 private:
  void start(std::vector<std::string> argv, const std::string& kind) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe");
    }
    try {
      pid_ = spawn_child(std::move(argv), {in[0], out[1]});
    } catch (...) {
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      throw;
    }
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    // From here a failure must end the child and join the reader before it
    // leaves: a constructor that throws runs no destructor, and a joinable
    // thread destroyed on the way out ends the whole test program.
    try {
      std::unique_lock l(mu_);
      if (!cv_.wait_for(l, std::chrono::seconds(60), [&] { return !lines_.empty() || ended_; }) || lines_.empty())
        throw std::runtime_error("the peer " + kind + " did not start");
      Json first = Json::parse(lines_.front());
      port_ = first["port"].get<int>();
      as_port_ = first.value("asPort", 0);
      lines_.erase(lines_.begin());
    } catch (...) {
      end();
      throw;
    }
  }

  void end() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    reader_.join();
  }

 public:
  ~Peer() { end(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  // The authorization server's port, for peers that run one beside the server.
  int as_port() const { return as_port_; }
  std::string url(const std::string& path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The requests logged once `done` holds for them (the log arrives on its
  // own pipe, a moment after the answers), or after 10 s whatever they are.
  std::vector<Json> requests_when(const std::function<bool(const std::vector<Json>&)>& done) {
    std::unique_lock l(mu_);
    std::vector<Json> out;
    cv_.wait_for(l, std::chrono::seconds(10), [&] {
      out.clear();
      for (const auto& s : lines_) out.push_back(Json::parse(s, nullptr, false));
      return done(out) || ended_;
    });
    return out;
  }
  // GET `path` on the server's port over a plain socket (the peers' control
  // routes); the JSON body, or null.
  Json control(const std::string& path) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      (void)!::write(fd, req.data(), req.size());
      char buf[8192];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto body = got.find("\r\n\r\n");
    return body == std::string::npos ? Json() : Json::parse(got.substr(body + 4), nullptr, false);
  }
  // The requests logged so far.
  std::vector<Json> requests() {
    std::lock_guard l(mu_);
    std::vector<Json> out;
    for (const auto& s : lines_) out.push_back(Json::parse(s, nullptr, false));
    return out;
  }

 private:
  void read_lines(int fd) {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard l(mu_);
        lines_.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int as_port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace wendral::local_mcp::testing
