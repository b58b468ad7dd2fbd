// The stand-in cloud a development build's page talks to: WENDRAL_DEV_CLOUD
// names it, and a document-start script hands it to the page as
// `window.__WENDRAL_DEV_CLOUD__`.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wendral::shell {

#if defined(WENDRAL_LOOPBACK_CLOUD)
inline constexpr bool kLoopbackBuild = true;
#else
inline constexpr bool kLoopbackBuild = false;
#endif

// The origin to use: only "http://127.0.0.1:<port>" or "http://localhost:<port>"
// (port 1..65535, written without leading zeros, nothing after it), and only
// in a loopback build. Anything else, or no value, gives nothing.
std::optional<std::string> dev_cloud_origin(const char* value, bool loopback_build);

// The document-start script for an accepted origin; the text travels as a
// JSON string, never as script.
std::string dev_cloud_script(std::string_view origin);

}  // namespace wendral::shell
