// The "wendral-artifact" scheme: every answer it gives, built by one pure
// function from the request and the view registries, and the handler the
// application registers for the scheme.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ipc.hpp"
#include "core/state.hpp"
#include "platform/scheme.hpp"
#include "views/registry.hpp"

namespace wendral::views {

inline constexpr std::string_view kViewScheme = "wendral-artifact";

// What the scheme answers from: the registries themselves, or else the
// managed states they are looked up in at each request (start-up registers
// the scheme before the states exist). A registry that is absent holds no view.
struct ViewSource {
  std::shared_ptr<const McpAppRegistry> apps;
  std::shared_ptr<const EmailRegistry> emails;
  std::shared_ptr<const ArtifactRegistry> artifacts;
  const StateManager* states = nullptr;  // outlives the scheme
  // The application's configured Content-Security-Policy, if any.
  std::optional<std::string> app_policy;
  std::vector<std::string> app_origins;
  std::string version;  // the application version, in the shell's script URL
};

struct ArtifactResponse {
  int status = 200;
  // In order; Content-Type first when there is one. None at all for a bare answer.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  std::optional<std::string_view> header(std::string_view name) const;
};

// The route of a request URI: its path without query or fragment; "/" when empty.
std::string_view route_of(std::string_view uri);

ArtifactResponse handle_artifact_request(const ViewSource& views, std::string_view method, std::string_view uri);

// An empty plain-text answer with the given policy, or a bare one with the
// status when the policy is not a valid field value.
ArtifactResponse plain_error_response(int status, const std::string& policy);

// The shell page with its script reference versioned.
std::string shell_index_html(std::string_view version);

// A header value libsoup may send: no control character but tab.
bool is_field_value(std::string_view v);

// The handler for the application's scheme registration.
platform::SchemeHandler artifact_protocol(std::shared_ptr<const ViewSource> views);

}  // namespace wendral::views
