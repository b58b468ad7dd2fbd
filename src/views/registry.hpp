// The view registries: the documents the page registers under fresh ids
// before it points a frame at "/artifact/<id>", "/email/<id>" or "/app/<id>"
// of the view scheme, and the one rule for view ids.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wendral::views {

// A view id: exactly 32 characters "0"-"9", "a"-"f".
bool is_view_id(std::string_view id);
// The id when `path` is `prefix` followed by a view id.
std::optional<std::string_view> parse_view_id(std::string_view path, std::string_view prefix);
// The simple hex form of a fresh random UUID version 4.
std::string new_view_id();

inline constexpr std::string_view kArtifactPrefix = "/artifact/";
inline constexpr std::string_view kEmailPrefix = "/email/";
inline constexpr std::string_view kAppPrefix = "/app/";

struct ArtifactView {
  std::string html;  // stored unchanged
};
struct EmailView {
  std::string html;  // after link stripping
  bool remote_images = false;
};
struct McpAppView {
  std::string html;  // the complete wrapped document
  std::string csp;   // the rewritten policy sent with it
};

// One lock around a map from view id to view. The lock is held for one map
// operation at a time; lookups copy the view out. A std::mutex cannot be
// poisoned, so there is no poisoned state to report.
template <class T>
class Registry {
 public:
  void put(std::string id, T view) {
    std::lock_guard lock(mu_);
    views_.insert_or_assign(std::move(id), std::move(view));
  }
  void remove(std::string_view id) {
    std::lock_guard lock(mu_);
    if (auto it = views_.find(std::string(id)); it != views_.end()) views_.erase(it);
  }
  std::optional<T> get(std::string_view id) const {
    std::lock_guard lock(mu_);
    auto it = views_.find(std::string(id));
    if (it == views_.end()) return std::nullopt;
    return it->second;
  }
  // Runs f on the view under the lock (to copy it out); false when absent.
  template <class F>
  bool visit(std::string_view id, F&& f) const {
    std::lock_guard lock(mu_);
    auto it = views_.find(std::string(id));
    if (it == views_.end()) return false;
    f(it->second);
    return true;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return views_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, T> views_;
};

using ArtifactRegistry = Registry<ArtifactView>;
using EmailRegistry = Registry<EmailView>;
using McpAppRegistry = Registry<McpAppView>;

inline constexpr std::string_view kBadViewId = "id must be 32 lowercase hex characters";
inline constexpr std::string_view kCspRequired = "csp is required";

// The register and release commands: nothing on success, else the error
// sentence. Releasing never fails and checks no id.
std::optional<std::string> register_artifact_view(ArtifactRegistry& r, std::string_view id, std::string html);
void release_artifact_view(ArtifactRegistry& r, std::string_view id);
std::optional<std::string> register_email_view(EmailRegistry& r, std::string_view id, std::string_view html,
                                               bool remote_images);
// `app_origins` are the origins that may frame the app (its policy's
// frame-ancestors).
std::optional<std::string> register_mcp_app(McpAppRegistry& r, std::string_view id, std::string_view html,
                                            std::string_view csp, const std::vector<std::string>& app_origins);

// The stored document of an MCP app: the Connection-neuter prelude as its
// first script, then the (already rewritten) HTML as the body.
std::string mcp_app_document(std::string_view rewritten_html);

}  // namespace wendral::views
