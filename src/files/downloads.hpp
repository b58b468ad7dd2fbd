// Cloud file downloads: one authenticated GET of a conversation file, chat
// attachment, run artifact, standalone artifact or space-thread attachment,
// answered as the body's bytes. The save commands download through the same
// routines.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "files/cloud.hpp"

namespace wendral::files {

// "?w=<min(width, 4096)>" for a width other than 0; "" for none or 0.
std::string width_query(std::optional<std::uint32_t> width);

// GET origin + `path_and_query` with the bearer token; the whole body.
rt::awaitable<Result<Bytes>> fetch_cloud_file(const gateway::GatewayState& state, std::string path_and_query);

rt::awaitable<Result<Bytes>> fetch_artifact_content(const gateway::GatewayState& state, std::string file_id);
rt::awaitable<Result<Bytes>> fetch_conversation_file(const gateway::GatewayState& state, std::string conversation_id,
                                                     std::string file_id, std::optional<std::uint32_t> width);
rt::awaitable<Result<Bytes>> fetch_chat_attachment(const gateway::GatewayState& state, std::string conversation_id,
                                                   std::string attachment_id, std::optional<std::uint32_t> width);
rt::awaitable<Result<Bytes>> fetch_run_artifact(const gateway::GatewayState& state, std::string run_id,
                                                std::string filename, std::optional<std::uint32_t> width);
rt::awaitable<Result<Bytes>> fetch_space_thread_attachment(const gateway::GatewayState& state, std::string space_id,
                                                           std::string thread_id, std::string attachment_id,
                                                           std::optional<std::uint32_t> width);

}  // namespace wendral::files
