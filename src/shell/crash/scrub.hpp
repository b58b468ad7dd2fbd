// What a crash report may carry: no server name, user, request or
// breadcrumbs, and every URL cut down to its scheme and host.
#pragma once
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace wendral::shell::crash {

inline constexpr std::string_view kRedacted = "/[redacted]";

// Every "<scheme>://" URL keeps its scheme and host run (letters, digits,
// "-", "." and ":"); user information before the last "@" of the authority
// is dropped whatever it holds; what follows the host up to white space or
// one of `"')>],` becomes "/[redacted]".
std::string scrub_urls(std::string_view text);

// The before-send hook: removes server name, user and request, empties the
// breadcrumbs and scrubs message, culprit, transaction, log entry message and
// every exception value.
void scrub_event(Json& event);

}  // namespace wendral::shell::crash
