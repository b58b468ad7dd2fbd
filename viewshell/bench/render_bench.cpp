// Time from a render message to "rendered" in WebKitGTK for the dashboard
// fixture (200 lines, a 500-row DataGrid and a chart): compiled in the frame,
// against the same view compiled ahead of time with esbuild, rendered by the
// same shell in the same run. The two alternate render by render, so load on
// the machine falls on both alike. Times are the host page's arrival time of
// "rendered" minus the time it posted the render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/tests/fixture_app.hpp"
#include "viewshell/tests/desktop/view_host.hpp"

using namespace wendral;
using namespace wendral::platform::testing;
using namespace wendral::viewshell::testing;

namespace {
std::shared_ptr<Window> g_main;
constexpr int kPairs = 25;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One render; its time in milliseconds, or a negative value with the reason printed.
double render_ms(const char* source) {
  auto r = run_json(*g_main, std::string("return await T.render('") + source + "', { rows: 500 })");
  if (!r.contains("ms") || !r["errors"].empty()) {
    std::fprintf(stderr, "render of %s failed: %s\n", source, r.dump().c_str());
    return -1;
  }
  return r["ms"].get<double>();
}

void compiled_vs_precompiled(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> compiled, precompiled;
    for (int i = 0; i < kPairs; i++) {
      const double c = render_ms("dashboard.view.tsx");
      const double p = render_ms("dashboard.precompiled.js");
      if (c < 0 || p < 0) {
        state.SkipWithError("a render failed");
        return;
      }
      compiled.push_back(c);
      precompiled.push_back(p);
    }
    const double mc = median(compiled), mp = median(precompiled);
    state.SetIterationTime(mc / 1000.0);
    state.counters["compiled_ms"] = mc;
    state.counters["precompiled_ms"] = mp;
    state.counters["ratio"] = mc / mp;
  }
}
}  // namespace

BENCHMARK(compiled_vs_precompiled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <host folder> <fixtures folder> <built shell folder> <generated fixtures>\n", argv[0]);
    return 2;
  }
  auto app = build_view_host({argv[1], argv[2], argv[3], argv[4]}, [](platform::App& a) {
    g_main = a.handle().window("main");
    if (!g_main || !pump_until([] { return run_js(*g_main, "return typeof window.T", std::chrono::seconds(5)) == "\"object\""; }) ||
        run_json(*g_main, "return await T.open()") != Json(true)) {
      std::fprintf(stderr, "the host page or the shell did not load\n");
      return 1;
    }
    // One render of each first, so neither meets code the engine has not run yet.
    if (render_ms("dashboard.view.tsx") < 0 || render_ms("dashboard.precompiled.js") < 0) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_main.reset();
    return 0;
  });
  return app->run();
}
