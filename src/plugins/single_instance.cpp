// Single-instance plugin: one process per user; a second launch hands its arguments over.
#include "plugins/single_instance.hpp"

#include <gio/gio.h>

#include <memory>

#include "core/log.hpp"

namespace wendral::plugins {
namespace {

// Holds the one reference to the application object that release() gives back.
struct Primary {
  GApplication* app = nullptr;
  SecondInstanceCallback callback;
};
// Set only in the first process, between acquire() and release(); null in a second launch or when
// single instance is off.
Primary* g_primary = nullptr;

// Runs in the first process when a command line arrives. The argument array is ours to free, while
// the working folder belongs to cmdline and may be null, so both are copied into strings. The
// returned 0 becomes the second launch's exit status.
int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (g_primary && g_primary->callback) g_primary->callback(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace

// A value means the arguments were handed over and the caller should exit with that status.
// Nothing means carry on starting, either as the first process or without single instance.
std::optional<int> SingleInstance::acquire(const std::string& app_id, int argc, char** argv,
                                           SecondInstanceCallback on_second_instance) {
  if (!g_application_id_is_valid(app_id.c_str())) {
    log::warn("plugins::single_instance", "`{}` is not a valid application id; single instance is off",
              app_id);
    return std::nullopt;
  }
  GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* err = nullptr;
  // Registration decides which process is first, so it must precede the is_remote test.
  if (!g_application_register(app, nullptr, &err)) {
    log::warn("plugins::single_instance", "cannot register on the session bus: {}",
              err ? err->message : "unknown error");
    if (err) g_error_free(err);
    g_object_unref(app);
    return std::nullopt;
  }
  if (g_application_get_is_remote(app)) {
    // Sends argv and the working folder to the first process and waits for
    // its answer.
    int status = g_application_run(app, argc, argv);
    g_object_unref(app);
    return status;
  }
  g_primary = new Primary{app, std::move(on_second_instance)};
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // Paired with g_application_release in release(); the hold keeps the application from ending for
  // lack of windows.
  g_application_hold(app);
  return std::nullopt;
}

void SingleInstance::release() {
  if (!g_primary) return;
  g_application_release(g_primary->app);
  g_object_unref(g_primary->app);
  delete g_primary;
  g_primary = nullptr;
}

}  // namespace wendral::plugins
