// The bearer token the device uses for a server, and the external account id
// under which a server's connection acts ("{subject}@{host}").
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "local_mcp/records.hpp"

namespace wendral::local_mcp {

// The static token, or the stored OAuth access token; nothing otherwise.
std::optional<std::string> server_access_token(const ServerRecord& record);

// Subject: the "sub" of a JSON Web Token (unverified: it only names the
// account), else the trimmed server name, else "anonymous". Host: the URL's
// host with a non-default port, else "local".
std::string external_account_id(const std::optional<std::string>& token, std::string_view server_name,
                                std::string_view url);

}  // namespace wendral::local_mcp
