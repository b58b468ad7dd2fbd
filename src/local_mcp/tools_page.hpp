// One page of a server's tools/list answer as the probe keeps it, and the
// reader that takes a page out of the answer's bytes without building the
// generic values of the tools first (most of a large listing's reading time
// went into building values only to take them apart and free them).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "local_mcp/records.hpp"

namespace wendral::local_mcp {

struct ToolsPage {
  // A result object whose "tools" is an array of objects with a string
  // "name" each; anything else is not a listing.
  bool shaped = false;
  std::vector<ToolSummary> tools;
  // The non-empty string "nextCursor", when the result has one.
  std::optional<std::string> next_cursor;
  bool operator==(const ToolsPage&) const = default;
};

// One tool of a listing as it is kept (unknown members dropped; annotations
// re-encoded from the typed hints, absent when they do not fit). The
// overload taking the tool as an rvalue moves its members out of it.
std::optional<ToolSummary> tool_summary_of(Json&& tool);
std::optional<ToolSummary> tool_summary_of(const Json& tool);

// The annotations as they are kept: the typed members re-encoded in their
// order, or nothing when one has the wrong type. Moves out of `a`.
std::optional<Json> kept_annotations(Json& a);

// A result already read as a value, taken as a page.
ToolsPage tools_page_of(Json&& result);

// Reads one JSON-RPC answer text (a message or a batch of them) as
// read_json does with the peer options, except that the "result" of each
// message goes straight into a page appended to `pages`: the message holds
// instead a binary value whose subtype is that page's index there. The
// pages equal tools_page_of of the results read_json would give, and the
// failures (texts included) are read_json's.
std::optional<Json> read_answer_with_pages(std::string_view text, std::vector<ToolsPage>& pages,
                                           std::string* error);

// The index of the page a message's result stands for, when it is one.
std::optional<std::size_t> page_index(const Json& result);

}  // namespace wendral::local_mcp
