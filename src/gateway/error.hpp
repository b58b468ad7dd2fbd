// GatewayError: the one error value of every command that talks to the cloud
// through the gateway, with its JSON form (what the page receives) and its
// display form (what other subsystems embed in their own messages).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"

namespace wendral::gateway {

struct GatewayError {
  enum class Kind { not_initialized, network, http, serialization, invalid_argument };
  Kind kind = Kind::not_initialized;
  std::string message;       // network, serialization, invalid_argument
  std::uint16_t status = 0;  // http
  std::string body;          // http

  static GatewayError not_initialized() { return {}; }
  static GatewayError network(std::string m) { return {Kind::network, std::move(m), 0, {}}; }
  static GatewayError http(std::uint16_t status, std::string body) {
    return {Kind::http, {}, status, std::move(body)};
  }
  static GatewayError serialization(std::string m) { return {Kind::serialization, std::move(m), 0, {}}; }
  static GatewayError invalid_argument(std::string m) {
    return {Kind::invalid_argument, std::move(m), 0, {}};
  }

  std::string_view kind_name() const;
  Json to_json() const;
  std::string display() const;
  bool operator==(const GatewayError&) const = default;
};

inline Json gateway_error_to_json(const GatewayError& e) { return e.to_json(); }

// Gateway-backed work answers a value or a GatewayError.
template <class T, class E = GatewayError>
using Result = wendral::Result<T, E>;
using wendral::Unit;

// A JSON reader fault: its description and where it was found.
GatewayError serialization_error(std::string_view description, std::string_view text, std::size_t offset);

// "line L column C" of a byte offset in `text` (1-based, columns in bytes).
std::string line_column(std::string_view text, std::size_t offset);

}  // namespace wendral::gateway
