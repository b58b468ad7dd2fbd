// A small HTTP/1.1 server on 127.0.0.1 with a port chosen at run time, for
// tests. Each route answers a fixed status and body; requests are recorded.
#pragma once
#include <atomic>
#include <boost/asio.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendral::plugins::testing {

// Runs a blocking accept loop on its own thread and serves one connection at a time, giving each a
// single response before shutting it down. A request is read up to the blank line after its
// headers, recorded, and matched by its whole target, query included; a target with no route gets
// a 404. The test thread may add routes and read requests back while the loop runs, so mu_ guards
// both containers. The destructor sets stop_ and then connects once, which lets the blocked accept
// return and the thread be joined.
class HttpServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
  };
  struct Request {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // Port 0 lets the system pick a free port. The acceptor is already listening when the
  // constructor returns, so a client may connect at once.
  HttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the body, after every member is built: thread_ is declared before stop_, mu_ and
    // the containers, which serve() uses.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    // Must come before the connection below, because serve() tests stop_ again as soon as accept
    // returns.
    stop_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with one last connection.
    boost::asio::ip::tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<Request> requests() const {
    // The copy is made under the lock, so a caller can walk it while new requests are being
    // recorded.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stop_) break;
      boost::asio::streambuf buf;
      boost::asio::read_until(sock, buf, "\r\n\r\n", ec);
      if (ec) continue;
      std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
      Request req;
      // Any body bytes that read_until fetched past the blank line are cut off here and not
      // recorded.
      std::istringstream in(head.substr(0, head.find("\r\n\r\n")));
      std::string line;
      std::getline(in, line);
      std::istringstream first(line);
      first >> req.method >> req.target;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are stored in lower case, so `Content-Type` is found as `content-type`; values
        // keep their case.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        req.headers.emplace_back(name, value);
      }
      Route r{404, "not found", "text/plain"};
      {
        // Recording comes before the response, so a client that has its answer will find its
        // request in requests(). The lock ends before the write, so a slow client does not hold up
        // route().
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        if (auto it = routes_.find(req.target); it != routes_.end()) r = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                        "\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + r.body;
      boost::asio::write(sock, boost::asio::buffer(out), ec);
      sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
};

}  // namespace wendral::plugins::testing
