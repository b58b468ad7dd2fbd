// Fuzzes the capped JSON reader against the library's own parser: within the
// cap both read the same value, the sorted and ordered forms write what the
// library's containers write, and writing then reading again is a fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_read.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"

using namespace wendral;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mine = json::read<nlohmann::json>(text);
  // The library's parser does not recurse, so it is a safe oracle here.
  nlohmann::json theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!mine) {
    check(is_utf8(mine.error().message) && is_utf8(mine.error().description));
    check(mine.error().offset <= text.size());
    if (!mine.error().too_deep) check(theirs.is_discarded());
    return 0;
  }
  check(!theirs.is_discarded());
  check(mine.value() == theirs);
  const std::string written = json::dump(mine.value());
  auto sorted = json::read_sorted(text);
  check(sorted.ok() && json::dump(sorted.value()) == written);
  auto ordered = json::read<Json>(text);
  Json ordered_theirs = Json::parse(text.begin(), text.end(), nullptr, false);
  check(ordered.ok() && json::dump(ordered.value()) == json::dump(ordered_theirs));
  auto again = json::read<nlohmann::json>(written);
  check(again.ok() && json::dump(again.value()) == written);
  return 0;
}
