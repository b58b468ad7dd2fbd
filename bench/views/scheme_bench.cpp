// The view scheme's answer for a 1 MiB artifact against the page scheme
// serving the same bytes, in a real WebKitGTK web view (run under Xvfb):
// the application's page frames one, then the other, in turns, and times
// each frame from its src to its load event. The ratio is taken pair by
// pair in the one run, so both sides see the same machine.
// Usage: views_scheme_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tests/fixture_app.hpp"
#include "views/csp.hpp"
#include "views/guard.hpp"
#include "views/registry.hpp"
#include "views/scheme.hpp"

using namespace wendral;
using namespace wendral::platform;
using namespace wendral::platform::testing;

namespace {

constexpr std::size_t kArtifactBytes = 1u << 20;

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><script src="bench.js"></script></head>
<body></body></html>)";

// Each frame is new, so nothing of the last one is reused; the page-scheme
// URL gets a fresh query each time, as the view scheme answers no-store.
const char* kScript = R"JS(
window.T = {
  load(src) {
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-scripts');
    const t0 = performance.now();
    const loaded = new Promise((r) => f.addEventListener('load', () => r(performance.now() - t0), { once: true }));
    f.src = src;
    document.body.appendChild(f);
    return loaded.then((ms) => { f.remove(); return ms; });
  },
  async pairs(artifact, page, n) {
    let k = 0;
    const pageUrl = () => page + '?n=' + (k++);
    await T.load(artifact);
    await T.load(pageUrl());
    const a = [], b = [], ratio = [];
    for (let i = 0; i < n; i++) {
      const x = await T.load(artifact);
      const y = await T.load(pageUrl());
      a.push(x); b.push(y); ratio.push(x / y);
    }
    const median = (v) => v.slice().sort((p, q) => p - q)[v.length >> 1];
    return { artifact: median(a), page: median(b), ratio: median(ratio) };
  },
};
)JS";

// An HTML document of exactly `bytes` bytes: a short report whose bulk is
// a comment, so the frame's time is the answer's, not the layout's.
std::string artifact_html(std::size_t bytes) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>report</title></head><body>"
      "<h1>Quarterly figures</h1><p>The northern region rose by four per cent.</p><!--";
  const std::string tail = "--></body></html>";
  const std::string filler = "turnover staff stores region quarter figures ";
  while (html.size() + filler.size() + tail.size() <= bytes) html += filler;
  html.append(bytes - html.size() - tail.size(), ' ');
  return html + tail;
}

std::shared_ptr<Window> g_main;
std::string g_artifact_url;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ArtifactAgainstPageScheme(benchmark::State& state) {
  std::vector<double> artifact, page, ratio;
  for (auto _ : state) {
    auto r = run_json(*g_main, "return await T.pairs(" + Json(g_artifact_url).dump() + ", 'same.html', 11)");
    if (!r.contains("ratio")) {
      state.SkipWithError(("page failed: " + r.dump()).c_str());
      return;
    }
    artifact.push_back(r["artifact"].get<double>());
    page.push_back(r["page"].get<double>());
    ratio.push_back(r["ratio"].get<double>());
    state.SetIterationTime(artifact.back() / 1000.0);
  }
  state.counters["artifact_ms"] = median(artifact);
  state.counters["page_ms"] = median(page);
  state.counters["artifact_vs_page"] = median(ratio);
}
BENCHMARK(BM_ArtifactAgainstPageScheme)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string html = artifact_html(kArtifactBytes);

  auto artifacts = std::make_shared<views::ArtifactRegistry>();
  const std::string id = views::new_view_id();
  if (auto e = views::register_artifact_view(*artifacts, id, html)) {
    std::fprintf(stderr, "could not register the artifact: %s\n", e->c_str());
    return 1;
  }
  g_artifact_url = std::string(views::kShellOrigin) + std::string(views::kArtifactPrefix) + id;
  auto source = std::make_shared<views::ViewSource>();
  source->artifacts = artifacts;
  source->app_origins = views::app_origins();
  source->version = "0.0.1";

  Builder b;
  b.register_uri_scheme(std::string(views::kViewScheme), views::artifact_protocol(source));
  b.plugin(views::ipc_guard_plugin(views::app_origins()));
  const Bytes same(html.begin(), html.end());
  b.assets({[same](std::string_view path) -> std::optional<Asset> {
              auto text = [](const char* s, const char* type) { return Asset{Bytes(s, s + std::strlen(s)), type}; };
              if (path == "/bench.html") return text(kPage, "text/html; charset=utf-8");
              if (path == "/bench.js") return text(kScript, "text/javascript; charset=utf-8");
              if (path == "/same.html") return Asset{same, "text/html; charset=utf-8"};
              return std::nullopt;
            },
            [](std::string_view) -> std::string {
              return "default-src 'none'; script-src 'self'; frame-src 'self' wendral-artifact:";
            }});
  WindowConfig main;
  main.label = "main";
  main.url = "bench.html";
  main.width = 1000;
  main.height = 800;
  b.window(main);
  Tuning tuning;
  tuning.ephemeral = true;
  b.tuning(tuning);
  b.setup([](AppHandle& h) -> std::optional<std::string> {
    g_main = h.window("main");
    int rc = 1;
    if (!g_main || !wait_for_page(*g_main)) {
      std::fprintf(stderr, "the bench page did not load\n");
    } else {
      benchmark::RunSpecifiedBenchmarks();
      rc = 0;
    }
    g_main.reset();
    h.exit(rc);
    return std::nullopt;
  });
  return b.build()->run();
}
