// The registered reason phrases of HTTP status codes, for messages that
// show a status to the user.
#pragma once
#include <string_view>

namespace wendral::net {

// "Not Found" for 404; "<unknown status code>" for a code without one.
std::string_view reason_phrase(int status);

}  // namespace wendral::net
