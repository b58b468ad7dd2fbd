// A TLS ingestion endpoint on 127.0.0.1 with a certificate made for the test
// (openssl req), counting the requests that got through the handshake.
#pragma once
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/tests/loopback.hpp"
#include "shell/tests/process.hpp"

namespace wendral::shell::test {

class TlsIngest {
 public:
  explicit TlsIngest(const std::string& dir) {
    cert_ = dir + "/cert.pem";
    key_ = dir + "/key.pem";
    auto r = run_process({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                          "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_,
                          "-out", cert_},
                         "");
    ok_ = r.status == 0;
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ok_ && SSL_CTX_use_certificate_file(ctx_, cert_.c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, key_.c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsIngest() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  const std::string& cert() const { return cert_; }
  std::string dsn() const { return "https://0123456789abcdef@127.0.0.1:" + std::to_string(port_) + "/9"; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string data;
        char buf[4096];
        for (;;) {
          int k = SSL_read(ssl, buf, sizeof buf);
          if (k <= 0) break;
          data.append(buf, static_cast<std::size_t>(k));
          auto end = data.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          std::string lower = data.substr(0, end);
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          auto p = lower.find("content-length:");
          std::size_t need = end + 4 + (p == std::string::npos ? 0 : std::stoul(lower.substr(p + 15)));
          if (data.size() >= need) break;
        }
        if (data.find("POST /api/9/envelope/") == 0) ++requests_;
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, reply, sizeof reply - 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }
  std::string cert_, key_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1, port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace wendral::shell::test
