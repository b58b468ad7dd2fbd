// Crash reports reaching a loopback ingestion endpoint: from our fatal(), an
// exception escaping a thread, and a fatal signal (sent at the next start).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "shell/crash/crash.hpp"
#include "shell/tests/ingest_server.hpp"
#include "shell/tests/process.hpp"
#include "shell/tests/tls_ingest.hpp"

namespace wendral::shell {
namespace {

using test::IngestServer;
using test::run_process;
using test::TempDir;

// The event item of an envelope: header line, item header line, event.
Json event_of(const test::Request& r) {
  auto lines = test::lines(r.body);
  EXPECT_GE(lines.size(), 3u) << r.body;
  if (lines.size() < 3) return {};
  Json item = Json::parse(lines[1]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"].get<std::size_t>(), lines[2].size());
  return Json::parse(lines[2]);
}

void expect_clean_fatal(const Json& ev) {
  EXPECT_EQ(ev["level"], "fatal");
  EXPECT_EQ(ev["release"], "0.1.375");
  EXPECT_EQ(ev["environment"], "production");
  EXPECT_FALSE(ev.contains("server_name"));
  EXPECT_FALSE(ev.contains("user"));
  EXPECT_FALSE(ev.contains("request"));
  const Json& ex = ev["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "panic");
  EXPECT_EQ(ex["mechanism"], Json({{"type", "panic"}, {"handled", false}}));
  EXPECT_FALSE(ex["stacktrace"]["frames"].empty());
}

TEST(CrashProcess, FatalErrorIsReportedScrubbedAndEndsWith101) {
  IngestServer server;
  TempDir cache;
  auto r = run_process({WENDRAL_CRASH_PROBE, "fatal", cache.path, server.dsn()}, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("panicked at"), std::string::npos) << r.err;
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].head.find("POST /api/42/envelope/ HTTP/1.1"), std::string::npos) << got[0].head;
  EXPECT_NE(got[0].head.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  Json ev = event_of(got[0]);
  expect_clean_fatal(ev);
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "request to https://127.0.0.1:9/[redacted] failed");
  EXPECT_NE(ev["culprit"].get<std::string>().find("crash_probe.cpp:"), std::string::npos);
  EXPECT_EQ(got[0].body.find("secret"), std::string::npos);
  EXPECT_EQ(got[0].body.find("bob"), std::string::npos);
}

TEST(CrashProcess, ExceptionEscapingAThreadIsReported) {
  IngestServer server;
  TempDir cache;
  auto r = run_process({WENDRAL_CRASH_PROBE, "throw", cache.path, server.dsn()}, "");
  EXPECT_EQ(r.status, 101);
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  Json ev = event_of(got[0]);
  expect_clean_fatal(ev);
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "worker failed at wss://relay.example/[redacted]");
}

// Start-up's context step: the builder's failure is reported from the named
// context thread, then the one line and status 101.
TEST(CrashProcess, ContextBuilderFailureIsReportedFromItsThread) {
  IngestServer server;
  TempDir cache;
  auto r = run_process({WENDRAL_CRASH_PROBE, "context", cache.path, server.dsn()}, "");
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("the generated context failed during creation\n"), std::string::npos) << r.err;
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  Json ev = event_of(got[0]);
  expect_clean_fatal(ev);
  EXPECT_EQ(ev["culprit"], "thread 'gen-context'");
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "context failed at https://cdn.example/[redacted]");
}

TEST(CrashProcess, FatalSignalIsWrittenThenSentAtTheNextStart) {
  IngestServer server;
  TempDir cache;
  auto r = run_process({WENDRAL_CRASH_PROBE, "segv", cache.path, server.dsn()}, "");
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_TRUE(server.wait_for(1, std::chrono::milliseconds(300)).empty());
  auto dir = std::filesystem::path(cache.path) / "crash-reports";
  std::size_t pending = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) pending += e.path().extension() == ".signal";
  EXPECT_EQ(pending, 1u);

  auto next = run_process({WENDRAL_CRASH_PROBE, "idle", cache.path, server.dsn()}, "");
  EXPECT_EQ(next.status, 0);
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  Json ev = event_of(got[0]);
  expect_clean_fatal(ev);
  EXPECT_NE(ev["exception"]["values"][0]["value"].get<std::string>().find("SIGSEGV"), std::string::npos);
  pending = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) pending += e.path().extension() == ".signal";
  EXPECT_EQ(pending, 0u);
}

TEST(CrashProcess, UnparsableDsnLeavesReportingOff) {
  IngestServer server;
  TempDir cache;
  auto r = run_process({WENDRAL_CRASH_PROBE, "idle", cache.path, "not a dsn"}, "");
  EXPECT_EQ(r.status, 3);
  // A DSN naming another machine over plain http is refused too.
  auto r2 = run_process({WENDRAL_CRASH_PROBE, "idle", cache.path, "http://0123abcd@192.0.2.1/1"}, "");
  EXPECT_EQ(r2.status, 3);
  auto r3 = run_process({WENDRAL_CRASH_PROBE, "fatal", cache.path, "not a dsn"}, "");
  EXPECT_EQ(r3.status, 101);
  EXPECT_TRUE(server.wait_for(1, std::chrono::milliseconds(300)).empty());
}

TEST(CrashClient, QueueHoldsAtMostThirtyAndFlushGivesUp) {
  IngestServer stalled(/*stall=*/true);
  crash::Options o;
  o.dsn = *crash::Dsn::parse(stalled.dsn());
  o.send_timeout = std::chrono::seconds(1);
  crash::Client client(o);
  int accepted = 0;
  for (int i = 0; i < 40; ++i) accepted += client.capture(crash::panic_event("e", "here"));
  EXPECT_GE(accepted, 30);
  EXPECT_LE(accepted, 31);  // thirty queued, perhaps one already in flight
  EXPECT_FALSE(client.flush(std::chrono::milliseconds(200)));
}

TEST(CrashClient, CertificatesAreCheckedWhateverSslVerifySays) {
  TempDir dir;
  test::TlsIngest tls(dir.path);
  ASSERT_TRUE(tls.ok());
  auto send_one = [&](std::string ca_file) {
    crash::Options o;
    o.dsn = *crash::Dsn::parse(tls.dsn());
    crash::read_proxies(o, [](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "SSL_VERIFY") return "false";
      return std::nullopt;
    });
    o.ca_file = std::move(ca_file);
    crash::Client client(o);
    EXPECT_TRUE(client.capture(crash::panic_event("e", "here")));
    EXPECT_TRUE(client.flush(std::chrono::seconds(10)));
  };
  // The endpoint's certificate is not trusted: nothing gets through.
  send_one("");
  EXPECT_EQ(tls.requests(), 0);
  // Trusted, the same endpoint receives the report.
  send_one(tls.cert());
  EXPECT_EQ(tls.requests(), 1);
}

}  // namespace
}  // namespace wendral::shell
