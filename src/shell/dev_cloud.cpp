// The stand-in cloud a development build's page talks to.
#include "shell/dev_cloud.hpp"

#include "core/json.hpp"

namespace wendral::shell {

std::optional<std::string> dev_cloud_origin(const char* value, bool loopback_build) {
  if (!loopback_build || !value) return std::nullopt;
  std::string_view s(value);
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!s.starts_with(prefix)) continue;
    std::string_view port = s.substr(prefix.size());
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

std::string dev_cloud_script(std::string_view origin) {
  // ASCII-only output: nothing in the text can end the literal or the line.
  return "window.__WENDRAL_DEV_CLOUD__ = " + Json(std::string(origin)).dump(-1, ' ', true, Json::error_handler_t::replace) +
         ";";
}

}  // namespace wendral::shell
