// The relay end to end through the window-less driver: the stand-in cloud
// (cloud/, on Node) hands out the ticket and runs the relay socket, the
// driver signs in to it, connects an MCP SDK server, and a request the
// cloud sends down the socket reaches that server and comes back; signing
// out stops the relay and signing in brings it back; removing the server
// revokes its connection, and the socket serves it no more.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/tests/driver.hpp"
#include "local_mcp/tests/peer.hpp"
#include "local_mcp/tests/spawn.hpp"
#include "net/http.hpp"

using namespace wendral;
using namespace std::chrono_literals;
using wendral::local_mcp::testing::Driver;
using wendral::local_mcp::testing::Peer;
using wendral::local_mcp::testing::Session;
namespace fs = std::filesystem;

namespace {

// OpenSSL without its exit-time clean-up, as the client and the other relay
// tests set it up: that clean-up runs before the runtime's threads end, and a
// thread that made a TLS connection would leave its per-thread state behind.
const bool g_openssl_ready = [] {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return true;
}();

// `node cloud/server.mjs` on a port of its choosing.
class StandInCloud {
 public:
  StandInCloud() {
    fs::path port_file = dir_.path / "port";
    std::string script = WENDRAL_CLOUD_DIR "/server.mjs", file = port_file.string();
    pid_ = local_mcp::testing::spawn_child({"node", script, "--port", "0", "--port-file", file});
    for (int i = 0; i < 1200 && port_ == 0; i++) {
      std::ifstream in(port_file);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
    if (port_ == 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("the stand-in cloud did not start");
    }
  }
  ~StandInCloud() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // POST `path` with the member's token; the status and the JSON answer.
  std::pair<int, Json> post(const std::string& path, const Json& body) const {
    return gateway::testing::run(send(origin() + path, body.dump()));
  }

 private:
  static rt::awaitable<std::pair<int, Json>> send(std::string url, std::string body) {
    auto client = net::Client::build(net::ClientOptions{});
    if (!client) co_return std::pair<int, Json>{0, Json()};
    net::Request r;
    r.method = "POST";
    r.url = net::parse_url(url).value();
    r.headers.add("authorization", "Bearer member-token");
    r.headers.add("content-type", "application/json");
    r.body = std::move(body);
    auto answer = co_await client->send(std::move(r));
    if (!answer) co_return std::pair<int, Json>{0, Json()};
    co_return std::pair<int, Json>{answer->status, Json::parse(answer->body, nullptr, false)};
  }
  gateway::testing::TempDir dir_{"wendral-stand-in"};
  pid_t pid_ = -1;
  int port_ = 0;
};

Json call(const std::string& cmd, Json args = Json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"cloud","version":"1"}}})";
Json relayed(const std::string& connection) {
  return {{"connectionId", connection},
          {"method", "POST"},
          {"path", "/mcp"},
          {"headers", Json::parse(R"([["content-type","application/json"],["accept","application/json, text/event-stream"]])")},
          {"body", kInit}};
}

}  // namespace

TEST(RelayThroughTheStandInCloud, ACloudRequestReachesTheConnectedServer) {
  StandInCloud cloud;
  Peer server("streamable");
  Driver d;
  Session s(d);
  ASSERT_EQ(s.call(call("device_id_elect", {{"candidate", "dev-e2e"}}))["ok"], "dev-e2e");
  Json init = s.call(call("gateway_init", {{"authUrl", cloud.origin()}, {"apiUrl", cloud.origin()}, {"deviceId", "dev-e2e"}}));
  ASSERT_TRUE(init.contains("ok")) << init;
  ASSERT_TRUE(s.call(call("auth_token_persist", {{"token", "member-token"}, {"refreshToken", "r"}})).contains("ok"));

  Json added = s.call(call("local_mcp_add", {{"name", "Tools"}, {"url", server.url()}}));
  ASSERT_EQ(added["ok"]["status"], "ready") << added;
  std::string id = added["ok"]["id"];
  Json connected = s.call(call("local_mcp_connect", {{"id", id}, {"orgId", "org1"}}));
  ASSERT_TRUE(connected.contains("ok")) << connected;
  std::string connection = connected["ok"].value("connectionId", "");
  ASSERT_FALSE(connection.empty()) << connected;

  // The relay comes up on the cloud's socket; the server shows as online.
  auto relay_status_becomes = [&](bool connected) {
    Json status;
    for (int i = 0; i < 400; i++) {
      status = s.call(call("local_mcp_relay_status"));
      if (status["ok"].value("connected", false) == connected) break;
      std::this_thread::sleep_for(50ms);
    }
    return status;
  };
  Json status = relay_status_becomes(true);
  ASSERT_EQ(status["ok"]["connected"], true) << status;
  EXPECT_EQ(status["ok"]["relayUrl"], "ws://127.0.0.1:" + cloud.origin().substr(cloud.origin().rfind(':') + 1));

  auto reaches_the_server = [&] {
    auto [code, answer] = cloud.post("/v2/test/relay/request", relayed(connection));
    ASSERT_EQ(code, 200) << answer;
    ASSERT_EQ(answer["status"], 200) << answer;
    std::string body = answer["body"];
    EXPECT_NE(body.find("\"protocolVersion\""), std::string::npos) << body;
  };
  reaches_the_server();

  // Signing out stops the relay: the status says so and the cloud has no
  // socket for the connection. Signing in again brings it back.
  ASSERT_TRUE(s.call(call("auth_token_clear")).contains("ok"));
  status = relay_status_becomes(false);
  ASSERT_EQ(status["ok"]["connected"], false) << status;
  EXPECT_FALSE(status["ok"].contains("since")) << status;
  // The cloud sees the socket end a moment after the device let it go.
  int stopped = 0;
  for (int i = 0; i < 400 && stopped != 404; i++) {
    if (i) std::this_thread::sleep_for(50ms);
    stopped = cloud.post("/v2/test/relay/request", relayed(connection)).first;
  }
  EXPECT_EQ(stopped, 404);
  ASSERT_TRUE(s.call(call("auth_token_persist", {{"token", "member-token"}, {"refreshToken", "r"}})).contains("ok"));
  status = relay_status_becomes(true);
  ASSERT_EQ(status["ok"]["connected"], true) << status;
  reaches_the_server();

  // Removed: the connection is revoked, and a request for it finds no socket.
  Json removed = s.call(call("local_mcp_remove", {{"id", id}}));
  ASSERT_TRUE(removed.contains("ok")) << removed;
  auto [gone, why] = cloud.post("/v2/test/relay/request", relayed(connection));
  EXPECT_EQ(gone, 404) << why;
  EXPECT_EQ(why["error"]["code"], "NOT_CONNECTED") << why;
  s.finish();
}
