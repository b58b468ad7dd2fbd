// The raw-bytes convention: upload bodies and the percent-encoded metadata header.
#include "gateway/upload_body.hpp"

#include <set>

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/json_writer.hpp"
#include "core/percent.hpp"
#include "gateway/encoding.hpp"

namespace wendral::gateway {

namespace {
// Turns the two halves of an upload, the body and its metadata header, into bytes and an ordered
// list of strings. The body is decoded by its form: raw bytes, an array of numbers or an object
// with base64. The header goes through three steps: lookup with the ASCII rule, percent-decoding
// with a UTF-8 check, and reading the JSON record against a spec. Each step returns its failure as
// a Result, with invalid_argument for the body and header and a serialization error with a
// position for the record.
GatewayError body_error(std::string_view inner) {
  return GatewayError::invalid_argument(fmt::format("upload body: expected file bytes, got {}", inner));
}

}  // namespace

Result<Bytes> decode_upload_body(const Payload& body) {
  if (const Bytes* raw = body.bytes()) return *raw;
  // Relies on the payload holding JSON whenever it holds no raw bytes.
  const Json& j = *body.json();
  if (j.is_object()) {
    auto it = j.find("base64");
    if (it == j.end() || !it->is_string()) return body_error("a JSON body without a base64 string");
    std::string why;
    auto bytes = base64_decode(it->get_ref<const std::string&>(), &why);
    if (!bytes) return body_error(fmt::format("base64 did not decode: {}", why));
    return Bytes(bytes->begin(), bytes->end());
  }
  if (j.is_array()) {
    Bytes out;
    out.reserve(j.size());
    for (const auto& e : j) {
      // Fractions and numbers written as 1.0 are floats to the JSON reader and stop here.
      if (!e.is_number_integer() && !e.is_number_unsigned()) return body_error("a JSON array that is not all bytes 0-255");
      if (e.is_number_unsigned()) {
        auto v = e.get<std::uint64_t>();
        // Checked before the cast, which would wrap: 256 would become 0, and in the signed branch
        // -1 would become 255.
        if (v > 255) return body_error("a JSON array that is not all bytes 0-255");
        out.push_back(static_cast<std::uint8_t>(v));
      } else {
        auto v = e.get<std::int64_t>();
        if (v < 0 || v > 255) return body_error("a JSON array that is not all bytes 0-255");
        out.push_back(static_cast<std::uint8_t>(v));
      }
    }
    return out;
  }
  return body_error("a JSON body that is neither bytes nor base64");
}

Result<std::string> decode_upload_meta_header(std::string_view v) {
  std::string out = percent_decode(v);
  // The check has to follow the decoding, because escapes such as %FF can produce any byte from
  // plain ASCII text.
  if (auto err = utf8_error(out))
    return GatewayError::invalid_argument(fmt::format("upload metadata not valid UTF-8: {}", *err));
  return out;
}

Result<std::string> upload_meta_text(const Headers& headers) {
  auto value = headers.get(kUploadHeader);
  // A value with other characters gets the same answer as an absent header, so callers cannot tell
  // the two apart.
  if (!value || !is_visible_ascii(*value))
    return GatewayError::invalid_argument(fmt::format("missing {} header", kUploadHeader));
  return decode_upload_meta_header(*value);
}

// Returns the values in the order of spec.fields, whichever form the text has, so callers may pick
// them by index. Every field is required and must be a string.
Result<std::vector<std::string>> read_meta_record(std::string_view text, const MetaRecordSpec& spec) {
  std::set<std::string> seen;
  std::string duplicate;
  auto known = [&](const std::string& k) {
    for (auto f : spec.fields)
      if (f == k) return true;
    return false;
  };
  json::ReadOptions options;
  // Repeats are noted while the text is being read, because the finished object holds one value
  // per name. Only top-level names from the spec count, so a repeated unknown member does no harm,
  // and the first repeat found is the one reported.
  options.on_name = [&](const json::NameSeen& n) {
    std::string k(n.name);
    if (n.depth == 1 && known(k) && !seen.insert(k).second && duplicate.empty()) duplicate = k;
  };
  auto read = json::read<Json>(text, options);
  // Keep the reader's own sentence; the position is ours.
  if (!read) return serialization_error(read.error().description, text, read.error().offset);
  Json& j = read.value();
  // Errors found after parsing point just past the last character that is not JSON whitespace: for
  // "[]" and a newline that is offset 2, not 3.
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t'))
    --end;
  std::vector<std::string> values(spec.fields.size());
  if (j.is_array()) {
    if (j.size() < spec.fields.size())
      return serialization_error(
          fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), spec.name, spec.fields.size()),
          text, end);
    // Unlike unknown members of an object, extra array elements are refused.
    if (j.size() > spec.fields.size())
      return serialization_error("trailing characters: more elements than the record has", text, end);
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (!j[i].is_string())
        return serialization_error(fmt::format("invalid type: {}, expected a string", json::describe_unexpected(j[i])),
                                   text, end);
      values[i] = j[i].get<std::string>();
    }
    return values;
  }
  if (!j.is_object())
    return serialization_error(
        fmt::format("invalid type: {}, expected struct {}", json::describe_unexpected(j), spec.name), text, end);
  // Comes before the field loop, so a repeated name is reported even if another field is missing
  // or has the wrong type.
  if (!duplicate.empty()) return serialization_error(fmt::format("duplicate field `{}`", duplicate), text, end);
  // Walks the spec and not the object, so unknown members are never looked at and the first bad
  // field in spec order is reported.
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    auto it = j.find(std::string(spec.fields[i]));
    if (it == j.end()) return serialization_error(fmt::format("missing field `{}`", spec.fields[i]), text, end);
    if (!it->is_string())
      return serialization_error(fmt::format("invalid type: {}, expected a string", json::describe_unexpected(*it)),
                                 text, end);
    values[i] = it->get<std::string>();
  }
  return values;
}

}  // namespace wendral::gateway
