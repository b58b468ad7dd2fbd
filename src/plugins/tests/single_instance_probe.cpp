// A program that uses the single-instance and deep-link plugins the way the
// client does, for the second-launch test. Usage:
//   single_instance_probe <app-id> <record-file> [args...]
// The first process records each hand-over as one JSON line; later ones
// hand over and exit with the status the first one gave.
#include <glib.h>

#include <fstream>
#include <iostream>

#include "core/state.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/single_instance.hpp"

using namespace wendral;
using namespace wendral::plugins;

namespace {
std::string g_record;
void record(const Json& line) {
  std::ofstream out(g_record, std::ios::app);
  out << line.dump() << "\n";
}

struct RecordingApp : AppHandle {
  StateManager s;
  void emit(std::string_view event, const Json& payload) override {
    record({{"emit", std::string(event)}, {"payload", payload}});
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void post_main(std::function<void()> work) override { work(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  StateManager& states() override { return s; }
  void exit(int) override {}
  void restart() override {}
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_record = argv[2];
  std::vector<std::string> own{argv[0]};
  for (int i = 3; i < argc; ++i) own.emplace_back(argv[i]);
  DeepLinkConfig config;
  config.schemes = {"wendral"};
  DeepLinkPlugin deep_link(config, own);
  deep_link.set_app(std::make_shared<RecordingApp>());

  // The hand-over carries the program's arguments without the two probe ones.
  std::vector<char*> forwarded{argv[0]};
  for (int i = 3; i < argc; ++i) forwarded.push_back(argv[i]);
  forwarded.push_back(nullptr);
  auto status = SingleInstance::acquire(argv[1], int(forwarded.size() - 1), forwarded.data(),
                                        [&](std::vector<std::string> args, std::string cwd) {
                                          record({{"args", args}, {"cwd", cwd}});
                                          deep_link.handle_args(args);
                                        });
  if (status) return *status;
  auto current = deep_link.current();
  record({{"role", "primary"}, {"current", current ? Json(*current) : Json()}});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // ended by the test's signal
  return 0;
}
