// The listening half of the loopback test servers: a socket on 127.0.0.1
// with a kernel-chosen port, an accept thread, and one thread per accepted
// connection. The servers built on it only say what a connection does.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendral::net::testing {

// A listening socket on 127.0.0.1 with a kernel-chosen port; -1 when it
// cannot listen. `rcvbuf` > 0 makes accepted connections take data slowly.
inline int listen_loopback(int backlog, int& port, int rcvbuf = 0) {
  // Close-on-exec: tests that start child processes must not hand them the
  // server's sockets.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Runs `serve(fd, id)` on a thread of its own for every accepted connection
// (`id` counts from 1 in accept order); `serve` owns and closes the
// descriptor. Declare it as the owner's last member, so that it starts after
// and stops before what `serve` uses, and call stop() first in the owner's
// destructor when connections must be told to end before they are joined.
class LoopbackListener {
 public:
  using Serve = std::function<void(int fd, int id)>;

  explicit LoopbackListener(Serve serve, int rcvbuf = 0) : serve_(std::move(serve)) {
    fd_ = listen_loopback(64, port_, rcvbuf);
    if (fd_ < 0) throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackListener() {
    stop();
    join();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Stops accepting; connections already running go on. Idempotent.
  void stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
  }
  // Waits for every connection thread (after stop()).
  void join() {
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu_);
      ts.swap(conns_);
    }
    for (auto& t : ts) t.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      int id = ++accepted_;
      std::lock_guard l(mu_);
      conns_.emplace_back([this, c, id] { serve_(c, id); });
    }
  }

  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace wendral::net::testing
