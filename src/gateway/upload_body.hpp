// The raw-bytes convention of file-carrying commands: the file is the call's
// raw body (or a JSON fallback), its description percent-encoded JSON in the
// "x-wendral-upload" request header; and the reader of that description.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/error.hpp"
#include "core/ipc.hpp"

namespace wendral::gateway {

inline constexpr std::string_view kUploadHeader = "x-wendral-upload";

Result<Bytes> decode_upload_body(const Payload& body);
Result<std::string> decode_upload_meta_header(std::string_view value);

// Looks the header up and applies the visible-ASCII rule, then decodes it.
Result<std::string> upload_meta_text(const Headers& headers);

// A metadata record of string fields, read from an object (fields by name,
// unknown members skipped) or from an array holding the values in order.
struct MetaRecordSpec {
  std::string_view name;  // e.g. "AgentAvatarMeta"
  std::vector<std::string_view> fields;
};
Result<std::vector<std::string>> read_meta_record(std::string_view text, const MetaRecordSpec& spec);

}  // namespace wendral::gateway
