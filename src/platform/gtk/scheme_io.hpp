// Reading WebKit scheme requests and finishing them with a complete body.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/ipc.hpp"

namespace wendral::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A field name libsoup may send, and a value without CR, LF or NUL.
bool valid_header(std::string_view name, std::string_view value);

// The request's fields, names lower-cased.
Headers request_headers(SoupMessageHeaders* h);

// The whole request body (empty when there is none or it cannot be read).
Bytes read_body(WebKitURISchemeRequest* req);

// Finishes a scheme request with a complete body; a header that is not a
// valid field answers 500 instead. Main thread.
void finish(WebKitURISchemeRequest* req, int status, const std::string& type, const HeaderList& headers, Bytes body);

// The request's path without query or fragment ("/" when empty).
std::string uri_path(WebKitURISchemeRequest* req);

}  // namespace wendral::platform
