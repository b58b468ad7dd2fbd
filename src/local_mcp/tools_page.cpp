// Tools as the probe keeps them, from values already read.
#include "local_mcp/tools_page.hpp"

#include <utility>

namespace wendral::local_mcp {

namespace {
// The annotation members kept, in the order they are written.
constexpr std::string_view kAnnotationNames[] = {"title", "readOnlyHint", "destructiveHint", "idempotentHint",
                                                 "openWorldHint"};
}  // namespace

// A page's annotations usually are the kept encoding already (known members
// only, in this order, none null): then they move as they are.
std::optional<Json> kept_annotations(Json& a) {
  Json* found[std::size(kAnnotationNames)] = {};
  bool seen[std::size(kAnnotationNames)] = {};
  bool as_is = true;
  std::size_t last = 0, kept = 0;
  for (auto& [name, value] : a.get_ref<Json::object_t&>()) {
    std::size_t k = 0;
    while (k < std::size(kAnnotationNames) && name != kAnnotationNames[k]) ++k;
    if (k == std::size(kAnnotationNames)) {
      as_is = false;
      continue;
    }
    if (std::exchange(seen[k], true)) continue;  // the first of a name counts, as with find()
    if (value.is_null()) {
      as_is = false;
      continue;
    }
    if (kept > 0 && k <= last) as_is = false;
    found[k] = &value;
    last = k;
    ++kept;
    if (k == 0 ? !value.is_string() : !value.is_boolean()) return std::nullopt;
  }
  if (as_is) return std::move(a);
  Json typed = Json::object();
  auto& members = static_cast<std::vector<Json::object_t::value_type>&>(typed.get_ref<Json::object_t&>());
  members.reserve(kept);
  for (std::size_t k = 0; k < std::size(kAnnotationNames); ++k)
    if (found[k]) members.emplace_back(std::string(kAnnotationNames[k]), std::move(*found[k]));
  return typed;
}

std::optional<ToolSummary> tool_summary_of(Json&& tool) {
  if (!tool.is_object()) return std::nullopt;
  // One pass over the members (each the first of its name, as find() gives).
  Json *name = nullptr, *description = nullptr, *schema = nullptr, *annotations = nullptr;
  for (auto& [key, value] : tool.get_ref<Json::object_t&>()) {
    Json** slot = key == "name"          ? &name
                  : key == "description" ? &description
                  : key == "inputSchema" ? &schema
                  : key == "annotations" ? &annotations
                                         : nullptr;
    if (slot && !*slot) *slot = &value;
  }
  if (!name || !name->is_string()) return std::nullopt;
  ToolSummary t;
  t.name = std::move(name->get_ref<std::string&>());
  if (description && description->is_string()) t.description = std::move(description->get_ref<std::string&>());
  if (schema && schema->is_object()) t.input_schema = std::move(*schema);
  if (annotations && annotations->is_object()) t.annotations = kept_annotations(*annotations);
  return t;
}

std::optional<ToolSummary> tool_summary_of(const Json& tool) { return tool_summary_of(Json(tool)); }

namespace {
// What tool_summary_of takes as a tool (an object with a string name).
bool is_tool(const Json& t) {
  if (!t.is_object()) return false;
  auto name = t.find("name");
  return name != t.end() && name->is_string();
}
}  // namespace

ToolsPage tools_page_of(Json&& result) {
  ToolsPage page;
  if (!result.is_object()) return page;
  auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return page;
  for (const auto& t : *tools)
    if (!is_tool(t)) return page;
  page.tools.reserve(tools->size());
  for (auto& t : *tools) page.tools.push_back(std::move(*tool_summary_of(std::move(t))));
  auto next = result.find("nextCursor");
  if (next != result.end() && next->is_string() && !next->get_ref<const std::string&>().empty())
    page.next_cursor = std::move(next->get_ref<std::string&>());
  page.shaped = true;
  return page;
}

std::optional<std::size_t> page_index(const Json& result) {
  if (!result.is_binary() || !result.get_binary().has_subtype()) return std::nullopt;
  return static_cast<std::size_t>(result.get_binary().subtype());
}

}  // namespace wendral::local_mcp
