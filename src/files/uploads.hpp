// Uploads to the cloud: a chat attachment, the reviewed DOCX of a
// conversation file (both raw-bytes calls of the page), and one file of a
// document collection. Each is one PUT with the whole body of known length.
#pragma once
#include <string>

#include <vector>

#include "files/cloud.hpp"
#include "gateway/upload_body.hpp"

namespace wendral::files {

// Refused before any request is built: the page's body past the cap.
inline constexpr std::string_view kBodyTooLarge = "upload body: expected file bytes, got a body larger than 2 GiB";

// The page's file bytes and its metadata header, read in that order (body,
// header presence, UTF-8, record), as every raw-bytes command reads them.
struct RawUpload {
  Bytes bytes;
  std::vector<std::string> fields;  // the record's fields in declared order
};
Result<RawUpload> read_raw_upload(const Payload& body, const Headers& headers, const gateway::MetaRecordSpec& spec,
                                  std::uint64_t max_bytes = kMaxTransferBytes);

rt::awaitable<Result<Json>> chat_upload_attachment(const gateway::GatewayState& state, const Payload& body,
                                                   const Headers& headers);
rt::awaitable<Result<Json>> chat_put_docx_reviewed(const gateway::GatewayState& state, const Payload& body,
                                                   const Headers& headers);

// PUT /v2/collections/{collectionId}/files?relativePath={relativePath} with
// Content-Type and "x-content-sha256" exactly as given (a value that cannot
// travel in a header fails as network before anything is sent).
rt::awaitable<Result<Json>> upload_collection_file(const gateway::GatewayState& state, std::string collection_id,
                                                   std::string relative_path, std::string content_type,
                                                   std::string sha256, std::string body);

// The service's answer to an attachment upload, re-written with its keys in
// order ("sizeBytes" left out when absent or null); "network" when it is not
// such an object.
Result<Json> attachment_upload_result(const Json& answer);

}  // namespace wendral::files
