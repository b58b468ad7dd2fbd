// Fuzzes the page's raw-body convention: upload bodies in their three forms
// and the percent-encoded metadata header with its record reader. Decoded
// Base64 encodes back to the text it came from (the decoding is strict, so
// it is unique), array bodies are their elements, and a decoded header is
// UTF-8 that percent-encodes and decodes back to itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "core/json_read.hpp"
#include "gateway/encoding.hpp"
#include "gateway/upload_body.hpp"

using namespace wendral;
using namespace wendral::gateway;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

void body_as_json(std::string_view text) {
  auto v = json::read<Json>(text);
  if (!v) return;
  auto bytes = decode_upload_body(Payload{v.value()});
  if (!bytes) {
    check(bytes.error().kind == GatewayError::Kind::invalid_argument);
    return;
  }
  const Json& j = v.value();
  if (j.is_object()) {
    const auto& b64 = j["base64"].get_ref<const std::string&>();
    check(base64_encode(bytes->data(), bytes->size()) == b64);
  } else {
    check(j.is_array() && j.size() == bytes->size());
    for (std::size_t i = 0; i < bytes->size(); ++i) check(j[i].get<std::uint64_t>() == (*bytes)[i]);
  }
}

void meta_header(std::string_view value) {
  Headers h;
  h.items.emplace_back(std::string(kUploadHeader), std::string(value));
  auto text = upload_meta_text(h);
  if (!text) return;
  check(is_utf8(*text) && text->size() <= value.size());
  std::string encoded;
  for (unsigned char c : *text) {
    static const char* hex = "0123456789ABCDEF";
    encoded += '%';
    encoded += hex[c >> 4];
    encoded += hex[c & 15];
  }
  auto back = decode_upload_meta_header(encoded);
  check(back.ok() && *back == *text);
  static const MetaRecordSpec spec{"AgentAvatarMeta", {"agentId", "filename", "contentType"}};
  auto rec = read_meta_record(*text, spec);
  if (rec) check(rec->size() == 3);
  else check(is_utf8(rec.error().message));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      std::string raw = in.ConsumeRemainingBytesAsString();
      auto bytes = decode_upload_body(Payload{Bytes(raw.begin(), raw.end())});
      check(bytes.ok() && std::string(bytes->begin(), bytes->end()) == raw);
      break;
    }
    case 1: body_as_json(in.ConsumeRemainingBytesAsString()); break;
    default: meta_header(in.ConsumeRemainingBytesAsString()); break;
  }
  return 0;
}
