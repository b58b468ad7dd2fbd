// A fake crash-report ingestion endpoint on 127.0.0.1 (port chosen at run
// time) that keeps every request it receives.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/tests/loopback.hpp"

namespace wendral::shell::test {

struct Request {
  std::string head;  // request line and headers
  std::string body;
};

class IngestServer {
 public:
  // stall: accept connections but never answer (a sender that hangs).
  explicit IngestServer(bool stall = false) : stall_(stall) {
    fd_ = listen_loopback(port_, 64);
    thread_ = std::thread([this] { serve(); });
  }
  ~IngestServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  int port() const { return port_; }
  std::string dsn(const std::string& key = "0123456789abcdef0123456789abcdef") const {
    return "http://" + key + "@127.0.0.1:" + std::to_string(port_) + "/42";
  }
  std::vector<Request> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    return requests_;
  }
  std::size_t connections() const { return connections_.load(); }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      if (stall_) {
        held_.push_back(c);
        continue;
      }
      std::string data;
      char buf[8192];
      std::size_t need = std::string::npos;
      std::size_t head_end = std::string::npos;
      while (true) {
        ssize_t k = ::read(c, buf, sizeof buf);
        if (k <= 0) break;
        data.append(buf, static_cast<std::size_t>(k));
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
          std::string lower = data.substr(0, head_end);
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          auto p = lower.find("content-length:");
          need = head_end + 4 + (p == std::string::npos ? 0 : std::stoul(lower.substr(p + 15)));
        }
        if (need != std::string::npos && data.size() >= need) break;
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      ssize_t ignored = ::write(c, reply, sizeof reply - 1);
      (void)ignored;
      ::close(c);
      if (head_end == std::string::npos) continue;
      std::lock_guard lock(mu_);
      requests_.push_back({data.substr(0, head_end), data.substr(head_end + 4)});
      cv_.notify_all();
    }
  }
  bool stall_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
};

}  // namespace wendral::shell::test
