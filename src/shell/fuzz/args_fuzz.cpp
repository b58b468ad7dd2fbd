// Fuzzes the dispatcher's argument readers with call payloads: arguments of
// every kind either read, and then their accessors give values of that kind,
// or fail with an error text the page can be given.
#include <cstdint>
#include <cstdlib>

#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "shell/args.hpp"

using namespace wendral;
using namespace wendral::shell;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

class NoChannels : public ChannelSink {
 public:
  bool send(std::uint32_t, std::string) override { return false; }
  void close(std::uint32_t) override {}
};

class Page : public WebviewRef {
 public:
  std::string label() const override { return "main"; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return sink_; }
  std::shared_ptr<Window> window() override { return nullptr; }

 private:
  std::shared_ptr<ChannelSink> sink_ = std::make_shared<NoChannels>();
};

const std::vector<ArgSpec>& specs() {
  static const std::vector<ArgSpec> s = {
      arg::opt_text("t"),
      arg::opt_boolean("b"),
      arg::opt_u32("u"),
      arg::opt_json("j"),
      arg::opt_record("r", "ButtonRect",
                      struct_check("ButtonRect", {{"x", ArgKind::number}, {"w", ArgKind::u32}, {"id", ArgKind::text, true}})),
      arg::opt_record("l", "Vec<String>", list_check(struct_check("Item", {{"n", ArgKind::text}}))),
      arg::opt_text_map("m"),
      arg::variant("host", {"auth", "api"}),
      arg::number("n"),
      arg::unsigned_int("k"),
      arg::channel("onFrame"),
  };
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::RepeatedNames repeated;
  json::ReadOptions o;
  o.on_name = std::ref(repeated);
  auto payload = json::read<Json>(std::string_view(reinterpret_cast<const char*>(data), size), o);
  if (!payload) return 0;
  Invocation inv;
  inv.command = "fuzz_command";
  inv.payload.value = std::move(payload.value());
  inv.payload.repeated = repeated.take();
  // A record whose object repeats a name must be refused.
  bool record_repeats = false;
  for (const auto& r : inv.payload.repeated)
    if (r.member == "r" && inv.payload.json()->at("r").is_object()) record_repeats = true;
  inv.webview = std::make_shared<Page>();
  try {
    Args a = read_args(specs(), inv, nullptr);
    if (auto t = a.opt_text("t")) check(is_utf8(*t));
    (void)a.opt_boolean("b");
    (void)a.opt_u32("u");
    (void)a.opt_json("j");
    const std::string host = a.text("host");
    check(host == "auth" || host == "api");
    (void)a.number("n");
    (void)a.unsigned_int("k");
    (void)a.channel("onFrame").id();
    check(!record_repeats);
  } catch (const ArgFailure& e) {
    check(e.error.is_string() || e.error.is_object());
    check(is_utf8(e.error.dump(-1, ' ', false, Json::error_handler_t::strict)));
  }
  return 0;
}
