// Cost of the dispatcher's synchronous path: name matching over the whole
// table, argument reading, and one answer.
#include <benchmark/benchmark.h>

#include "shell/dispatcher.hpp"

namespace {
using namespace wendral;
using namespace wendral::shell;

// Times lookups in the shared command table and whole calls through a Dispatcher built on it, with
// a stub webview that has no channels and no window. Both call benchmarks build a new Invocation
// on each pass because invoke takes it by move, so that setup is part of their figures.
struct Webview : WebviewRef {
  std::string label() const override { return "main"; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return nullptr; }
  std::shared_ptr<Window> window() override { return nullptr; }
};

void BM_FindEveryName(benchmark::State& state) {
  const auto& t = command_table();
  std::vector<std::string> names;
  for (const auto* b : t.all()) names.push_back(b->name);
  // One name beyond the table's own, so a table of 40 commands makes 41 lookups a pass.
  names.push_back("not_a_command_name");
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(t.find(n));
  // Items are single lookups, so the rate doesn't shift with the table's size.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_FindEveryName);

void BM_SyncCallWithArguments(benchmark::State& state) {
  Dispatcher d(command_table(), nullptr);
  auto wv = std::make_shared<Webview>();
  Json args = {{"rect", {{"right", 10}, {"top", 0}, {"width", 46}, {"height", 44}}}};
  std::size_t answers = 0;
  for (auto _ : state) {
    Invocation inv;
    inv.command = "window_maximize_button_rect";
    // Copied, as args must serve the next pass too.
    inv.payload.value = args;
    inv.webview = wv;
    inv.responder = Responder([&](Answer) { ++answers; });
    benchmark::DoNotOptimize(d.invoke(std::move(inv)));
  }
  // Holds only if each call answered exactly once before the loop ended; a dropped or doubled
  // answer breaks the equality.
  if (answers != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call was not answered");
}
BENCHMARK(BM_SyncCallWithArguments);

void BM_ArgumentErrorText(benchmark::State& state) {
  Dispatcher d(command_table(), nullptr);
  auto wv = std::make_shared<Webview>();
  for (auto _ : state) {
    Invocation inv;
    inv.command = "device_id_elect";
    inv.payload.value = Json{{"candidate", 5}};
    inv.webview = wv;
    inv.responder = Responder([](Answer a) { benchmark::DoNotOptimize(a.json_text.size()); });
    d.invoke(std::move(inv));
  }
}
BENCHMARK(BM_ArgumentErrorText);

}  // namespace

BENCHMARK_MAIN();
