// Benchmarks of the application layer on a real window (run under Xvfb):
//   invoke round trip of a small JSON command (p50 over 500 sequential calls),
//   200-byte channel frames handed to page code per second,
//   start-to-first-paint of a window of the layer against a bare WebKitGTK
//   program showing the same page (child processes, exec to painted frame).
// Usage: platform_bench <fixture folder> <bare program> [benchmark flags]
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/tests/fixture_app.hpp"

// Runs three benchmarks from inside a running fixture app: two drive page script in its window,
// and the third spawns child programs and waits for their "painted" line. The same executable
// plays two roles, since with --paint-probe it becomes one of those children instead of running
// benchmarks. In the parent, main fills the globals first, and the app's callback sets the window
// before the benchmarks start and drops it after them.
extern char** environ;

using namespace wendral;
using namespace wendral::platform;
using namespace wendral::platform::testing;

namespace {
std::string g_fixture, g_bare, g_self;
std::shared_ptr<Window> g_main;
Record g_rec;

// Takes a copy, so the caller's order survives the sort. An even count gives the upper middle
// value: 1, 2, 3, 4 yields 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  std::vector<double> p50, p90;
  for (auto _ : state) {
    {
      // The lock covers only the clearing and is released before the page call, during which new
      // pings are recorded.
      std::lock_guard lock(g_rec.mu);
      g_rec.pings.clear();
    }
    auto r = run_json(*g_main, "return await T.pings(500)");
    std::vector<double> gaps;
    {
      std::lock_guard lock(g_rec.mu);
      for (std::size_t i = 1; i < g_rec.pings.size(); i++)
        gaps.push_back(std::chrono::duration<double, std::milli>(g_rec.pings[i] - g_rec.pings[i - 1]).count());
    }
    // 500 pings leave 499 gaps between neighbours, so a lost or extra ping fails the run. With 499
    // sorted gaps, p50 is index 249 and p90 index 449.
    if (!r.contains("p50") || gaps.size() != 499) {
      state.SkipWithError("page failed");
      return;
    }
    std::sort(gaps.begin(), gaps.end());
    p50.push_back(gaps[gaps.size() / 2]);
    p90.push_back(gaps[gaps.size() * 9 / 10]);
    state.SetIterationTime(p50.back() / 1000.0);
  }
  state.counters["p50_ms"] = median(p50);
  state.counters["p90_ms"] = median(p90);
}

void BM_ChannelFrames(benchmark::State& state) {
  std::vector<double> rate;
  for (auto _ : state) {
    auto r = run_json(*g_main, "return await T.flood(100000)");
    // The rate counts only if the page saw all 100000 frames; otherwise dropped frames could pass
    // for speed.
    if (!r.contains("perSecond") || r["seen"] != 100000) {
      state.SkipWithError("frames lost");
      return;
    }
    rate.push_back(r["perSecond"].get<double>());
    state.SetIterationTime(r["ms"].get<double>() / 1000.0);
  }
  state.counters["frames_per_s"] = median(rate);
}

// Milliseconds from spawning argv to its "painted" line; negative on failure.
double time_to_paint(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  // These pointers reach into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn, so process creation and loading count towards the result.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, read returns 0 once the child has exited, instead of
  // leaving poll to run out its timeout.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  std::string got;
  double ms = -1;
  pollfd p{out[0], POLLIN, 0};
  // The 30 seconds apply to each wait, not to the whole start; a timeout or end of output leaves
  // `ms` at -1.
  while (poll(&p, 1, 30000) > 0) {
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // Searching all output so far finds the word even when it arrives split, as "pain" and then
    // "ted".
    if (got.find("painted") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  close(out[0]);
  kill(pid, SIGKILL);
  // Reaps the child whether it ended by itself or was killed, so no zombie piles up over the
  // rounds.
  waitpid(pid, nullptr, 0);
  return ms;
}

void BM_StartToFirstPaint(benchmark::State& state) {
  std::vector<double> app, bare, bare_never;
  for (auto _ : state) {
    double a = time_to_paint({g_self, "--paint-probe", g_fixture});
    double b = time_to_paint({g_bare, g_fixture});
    double c = time_to_paint({g_bare, g_fixture, "never"});
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a child did not paint");
      return;
    }
    app.push_back(a);
    bare.push_back(b);
    bare_never.push_back(c);
    // Only the app's own time is reported as the iteration time; the bare runs appear just in the
    // counters.
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["app_ms"] = median(app);
  state.counters["bare_ms"] = median(bare);
  state.counters["bare_never_ms"] = median(bare_never);
  state.counters["app_vs_bare"] = median(app) / median(bare);
  state.counters["app_vs_bare_never"] = median(app) / median(bare_never);
}

BENCHMARK(BM_InvokeRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelFrames)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// The child of the first-paint benchmark: the layer's own window on the
// fixture page, exiting when the page marks its first frame.
int paint_probe(const std::string& dir) {
  Builder b;
  b.assets({[dir](std::string_view path) -> std::optional<Asset> {
              // The leading slash must go: joining a folder with an absolute path would discard
              // the folder.
              auto bytes = read_file(std::filesystem::path(dir) / std::string(path.substr(1)));
              if (!bytes) return std::nullopt;
              return Asset{std::move(*bytes), mime_of(std::string(path))};
            },
            [](std::string_view) { return std::string(kPagePolicy); }});
  WindowConfig c;
  c.url = "paint.html";
  // The same size as the bare program's default window, so both paint equal areas.
  c.width = 900;
  c.height = 640;
  b.window(c);
  Tuning t;
  t.ephemeral = true;
  b.tuning(t);
  b.setup([](AppHandle& h) -> std::optional<std::string> {
    auto w = h.window("main");
    g_signal_connect(native_webview(*w), "notify::title", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                       const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(v));
                       if (title && std::strcmp(title, "painted") == 0) {
                         std::puts("painted");
                         // _Exit does not flush stdio, and stdout is a pipe here, so without this
                         // the line would be lost.
                         std::fflush(stdout);
                         std::_Exit(0);
                       }
                     }),
                     nullptr);
    return std::nullopt;
  });
  return b.build()->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--paint-probe") == 0) return paint_probe(argv[2]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <fixture folder> <bare program> [benchmark flags]\n", argv[0]);
    return 2;
  }
  g_self = "/proc/self/exe";
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminating zero, so the length it returns sets the end of the string.
  if (n > 0) g_self.assign(path, static_cast<std::size_t>(n));
  g_fixture = argv[1];
  g_bare = argv[2];
  // The program name stays and the two paths are left out: five arguments give 5 - 2 = 3, namely
  // argv[0], argv[3] and argv[4].
  int bargc = argc - 2;
  std::vector<char*> bargv{argv[0]};
  for (int i = 3; i < argc; i++) bargv.push_back(argv[i]);
  benchmark::Initialize(&bargc, bargv.data());
  auto app = build_fixture_app(g_fixture, g_rec, [](App& a) {
    g_main = a.handle().window("main");
    if (!g_main || !wait_for_page(*g_main)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_main.reset();
    return 0;
  });
  return app->run();
}
