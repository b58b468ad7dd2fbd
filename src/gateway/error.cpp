// GatewayError: its JSON form and display texts.
#include "gateway/error.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace wendral::gateway {

// Gives a gateway failure its two outward forms, a JSON object for the page and a sentence for
// other messages, and builds the texts for JSON reader faults. The kind decides which fields
// count: http uses status and body, not_initialized uses none, and the rest use the message. The
// names answered here are the "kind" values that to_json writes.
std::string_view GatewayError::kind_name() const {
  switch (kind) {
    case Kind::not_initialized: return "not_initialized";
    case Kind::network: return "network";
    case Kind::http: return "http";
    case Kind::serialization: return "serialization";
    case Kind::invalid_argument: return "invalid_argument";
  }
  return "network";
}

Json GatewayError::to_json() const {
  Json j = Json::object();
  j["kind"] = std::string(kind_name());
  switch (kind) {
    case Kind::not_initialized: break;
    // Texts are repaired as they are written: a message that quotes an
    // answer's bytes must not make the error object itself unwritable.
    case Kind::http:
      j["status"] = status;
      j["body"] = utf8_lossy(body);
      break;
    default: j["message"] = utf8_lossy(message); break;
  }
  return j;
}

// Unlike to_json, this leaves malformed UTF-8 in the message or body as it is.
std::string GatewayError::display() const {
  switch (kind) {
    case Kind::not_initialized: return "gateway not initialized \u2014 call gateway_init first";
    case Kind::network: return "network error: " + message;
    case Kind::http: return fmt::format("http {}: {}", status, body);
    case Kind::serialization: return "serialization: " + message;
    case Kind::invalid_argument: return "invalid argument: " + message;
  }
  return message;
}

std::string line_column(std::string_view text, std::size_t offset) {
  // A fault may be reported past the last byte; clamping keeps the loop inside the text.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format("line {} column {}", line, col);
}

GatewayError serialization_error(std::string_view description, std::string_view text, std::size_t offset) {
  return GatewayError::serialization(fmt::format("{} at {}", description, line_column(text, offset)));
}

}  // namespace wendral::gateway
