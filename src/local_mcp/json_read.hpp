// A JSON reader for what local servers send and for the sealed server list:
// nesting is capped (deep input never reaches a recursive copy or writer),
// and the store's reader refuses a name repeated in one object.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace wendral::local_mcp {

// What a local server may nest; the store allows a few levels more, because
// it wraps the tools it was sent in its own records.
inline constexpr std::size_t kPeerMaxDepth = 512;
inline constexpr std::size_t kStoreMaxDepth = 640;

// One member name as the reader meets it: the depth of its object (1: the
// outermost value), a number that tells the objects of one text apart, and
// the name. Lets a record reader refuse the names it reads given twice.
struct JsonNameSeen {
  std::size_t depth;
  std::size_t object;
  std::string_view name;
};

struct JsonReadOptions {
  std::size_t max_depth = kPeerMaxDepth;
  bool reject_duplicate_names = false;
  std::function<void(const JsonNameSeen&)> on_name;
};

// One JSON value with optional white space around it and nothing else; on
// failure, nothing, with the reason in `error`.
std::optional<Json> read_json(std::string_view text, const JsonReadOptions& options, std::string* error);

}  // namespace wendral::local_mcp
