// The session commands through the command interface, across restarts of
// the process: each run of the window-less driver is a new process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "core/json.hpp"

using namespace wendral;
using namespace wendral::gateway::testing;
namespace fs = std::filesystem;

namespace {
// Runs the gateway driver as a separate process per call and checks that tokens persisted by one
// process are restored, used and cleared by later ones. Requests go in as JSON lines, and the
// answers are keyed by a sequence number that counts the input lines from 1, waiting lines
// included. State passes between runs through the files under one temporary home, so the order
// matters: persist, restore, damage and repair, clear, restore again. A loopback server records
// what was sent upstream.
struct Driver {
  TempDir dir{"wendral-invoke"};
  // Initialised from dir, so dir has to stay declared above it.
  fs::path home = dir.path;
  fs::path session_file() const { return home / "data" / "ai.wendral.desktop" / "session.bin"; }

  // One process: the request lines in, the answers by sequence number out.
  std::map<long, Json> run(const std::vector<Json>& lines) const {
    fs::path in = home / "in.jsonl", out = home / "out.jsonl";
    {
      // The inner scope closes the file, which flushes the lines before the driver opens it.
      std::ofstream f(in);
      for (const auto& l : lines) f << l.dump() << "\n";
    }
    // No session bus: the store key falls back to the machine id.
    std::string cmd = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                      "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent '" WENDRAL_INVOKE_PATH "' < '" +
                      in.string() + "' > '" + out.string() + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0);
    std::map<long, Json> answers;
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      // With exceptions off, a line that is not JSON parses to a discarded value, fails
      // is_object() and is skipped.
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("seq")) answers[j["seq"].get<long>()] = j;
    }
    return answers;
  }
};

Json call(const std::string& cmd, Json args = Json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }
// Each call is answered before the next is made: the order is the test.
Json settle() { return {{"wait_answers", true}}; }
}  // namespace

TEST(InvokeSession, PersistRestoreAndClearAcrossProcesses) {
  // With the bus address pointing nowhere, the machine id is the one source left for the store
  // key, so a host without a readable one cannot run this test.
  if (::access("/etc/machine-id", R_OK) != 0 && ::access("/var/lib/dbus/machine-id", R_OK) != 0)
    GTEST_SKIP() << "no machine id on this host";
  FakeCloud cloud([](const Received&, Conn& c) { c.json(200, R"({"me":"member-1"})"); });
  // Both hosts point at the same server, so cloud.last() sees auth and api requests alike.
  Json init = call("gateway_init", {{"authUrl", cloud.origin()}, {"apiUrl", cloud.origin()}, {"deviceId", "dev-9"}});
  Driver d;

  // Answers are at 1, 3 and 5 because the two settle() lines take numbers 2 and 4.
  auto first = d.run({init, settle(), call("auth_token_persist", {{"token", "tok-1"}, {"refreshToken", "ref-1"}}),
                      settle(), call("gateway_request", {{"host", "api"}, {"method", "GET"}, {"path", "/v2/members/me"}})});
  EXPECT_EQ(first[1]["ok"], Json(nullptr));
  EXPECT_EQ(first[3]["ok"], Json(nullptr)) << first[3];
  EXPECT_EQ(first[5]["ok"], Json::parse(R"({"me":"member-1"})")) << first[5];
  EXPECT_EQ(cloud.last().header("authorization"), "Bearer tok-1");
  EXPECT_EQ(cloud.last().header("x-wendral-device"), "dev-9");
  ASSERT_TRUE(fs::exists(d.session_file()));

  // A new process starts without a token, and the restore works before gateway_init. The origins
  // are not part of what is restored, so init is sent again ahead of the request.
  auto second = d.run({call("auth_status"), settle(), call("auth_token_restore"), settle(), call("auth_status"),
                       call("auth_refresh_token_get"), init, settle(),
                       call("gateway_request", {{"host", "auth"}, {"method", "GET"}, {"path", "v2/x"}})});
  EXPECT_EQ(second[1]["ok"], Json::parse(R"({"hasToken":false})"));
  EXPECT_EQ(second[3]["ok"], true) << second[3];
  EXPECT_EQ(second[5]["ok"], Json::parse(R"({"hasToken":true})"));
  EXPECT_EQ(second[6]["ok"], "ref-1");
  EXPECT_TRUE(second[9].contains("ok")) << second[9];
  EXPECT_EQ(cloud.last().header("authorization"), "Bearer tok-1");
  EXPECT_EQ(cloud.last().target, "/v2/x");

  // A damaged file restores nothing and stays where it is.
  std::string good;
  {
    std::ifstream f(d.session_file(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::string bad = good;
  // Flipping one bit of the last byte is enough for the sealed file to be refused. The restore
  // then answers false, not an error.
  bad[bad.size() - 1] ^= 1;
  std::ofstream(d.session_file(), std::ios::binary) << bad;
  auto damaged = d.run({call("auth_token_restore"), settle(), call("auth_status")});
  EXPECT_EQ(damaged[1]["ok"], false);
  EXPECT_EQ(damaged[3]["ok"], Json::parse(R"({"hasToken":false})"));
  EXPECT_TRUE(fs::exists(d.session_file()));
  // Puts the intact bytes back, since the next run has to restore from this file. The temporary
  // stream closes at the end of the statement.
  std::ofstream(d.session_file(), std::ios::binary) << good;

  auto third = d.run({call("auth_token_restore"), settle(), call("auth_token_clear"), settle(), call("auth_status"),
                      call("auth_token_persist", {{"token", "a\r\nX-Injected: 1"}})});
  EXPECT_EQ(third[1]["ok"], true);
  EXPECT_EQ(third[3]["ok"], Json(nullptr));
  EXPECT_EQ(third[5]["ok"], Json::parse(R"({"hasToken":false})"));
  EXPECT_EQ(third[6]["err"]["kind"], "other") << third[6];
  // Covers two steps: the clear removed the file, and the refused token after it did not create a
  // new one.
  EXPECT_FALSE(fs::exists(d.session_file()));

  auto fourth = d.run({call("auth_token_restore")});
  EXPECT_EQ(fourth[1]["ok"], false);
}
