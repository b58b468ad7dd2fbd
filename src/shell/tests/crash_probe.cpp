// A tiny program that starts crash reporting and then fails the way its first
// argument says, for the crash-reporting process tests.
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/context_check.hpp"
#include "shell/crash/crash.hpp"
#include "shell/fatal.hpp"

int main(int argc, char** argv) {
  using namespace wendral::shell;
  if (argc < 3) return 2;
  std::string mode = argv[1];
  crash::InitConfig cfg;
  cfg.cache_dir = argv[2];
  if (argc > 3) cfg.dsn = argv[3];
  crash::init_crash_reporting(cfg);
  if (mode == "fatal") fatal("request to https://bob:pa$$word@127.0.0.1:9/v2/me?token=secret failed");
  if (mode == "throw") {
    std::thread([] { throw std::runtime_error("worker failed at wss://relay.example/connect?ticket=t1"); }).join();
  }
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "context") {
    build_context_or_exit(
        []() -> wendral::context::AppContext { throw std::runtime_error("context failed at https://cdn.example/x"); });
  }
  if (mode == "idle") {
    if (auto* c = crash::client()) c->flush(std::chrono::seconds(5));
    return crash::active() ? 0 : 3;
  }
  return 4;
}
