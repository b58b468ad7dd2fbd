// The test page pipe of loopback builds.
#include "shell/test_page.hpp"

#if defined(WENDRAL_LOOPBACK_CLOUD)
#include <fcntl.h>
#include <glib.h>

#include <fstream>
#include <memory>

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/gtk/native.hpp"
#include "shell/windows.hpp"

namespace wendral::shell {
namespace {

constexpr std::string_view kTarget = "wendral::shell::test_page";

// Top frame only: view frames of other schemes get no hooks object.
constexpr const char* kHooksScript =
    "if (window.top === window && !('__WENDRAL_TEST_HOOKS__' in window))"
    " Object.defineProperty(window, '__WENDRAL_TEST_HOOKS__', {value: Object.create(null)});";

struct PagePipe {
  AppHandle* app = nullptr;
  std::string path;
};

void append_answer(const std::string& path, const Json& line) {
  std::ofstream out(path + ".answers", std::ios::app);
  out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void run_line(const PagePipe& pipe, const std::string& text) {
  Json req = Json::parse(text, nullptr, false);
  if (!req.is_object() || !req.contains("id") || !req["body"].is_string()) {
    log::warn(kTarget, "test page: a line that is not {{\"id\", \"body\"}} was ignored");
    return;
  }
  Json id = req["id"];
  auto main = pipe.app->window(kMainLabel);
  if (!main) {
    append_answer(pipe.path, Json{{"id", id}, {"ok", false}, {"error", "no main window"}});
    return;
  }
  platform::evaluate_script(*main, req["body"].get<std::string>(), [path = pipe.path, id](bool ok, std::string result) {
    Json line{{"id", id}, {"ok", ok}};
    if (ok) {
      Json value = Json::parse(result, nullptr, false);
      line["value"] = value.is_discarded() ? Json(result) : std::move(value);
    } else {
      line["error"] = result;
    }
    append_answer(path, line);
  });
}

gboolean readable(GIOChannel* ch, GIOCondition, gpointer data) {
  const auto* pipe = static_cast<const PagePipe*>(data);
  gchar* line = nullptr;
  gsize len = 0;
  while (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
    std::string text(line, len);
    g_free(line);
    line = nullptr;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) run_line(*pipe, text);
  }
  return TRUE;
}

}  // namespace

platform::Plugin test_page_plugin(std::string pipe_path) {
  platform::Plugin p;
  p.name = "wendral-test-page";
  p.scripts.push_back(kHooksScript);
  p.setup = [path = std::move(pipe_path)](AppHandle& app) -> std::optional<std::string> {
    // Read and write, so the pipe never reports an end when a writer leaves.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open the test page pipe";
    GIOChannel* ch = g_io_channel_unix_new(fd);
    g_io_channel_set_close_on_unref(ch, TRUE);
    // Both live as long as the process.
    auto* pipe = new PagePipe{&app, path};
    g_io_add_watch(ch, G_IO_IN, &readable, pipe);
    return std::nullopt;
  };
  return p;
}

}  // namespace wendral::shell
#endif
