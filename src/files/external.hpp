// The external opener: a web, mail or telephone link handed to the desktop's
// opener programs (never through a shell). The page reaches it through
// open_external; other parts of the client open their sign-in pages with it.
#pragma once
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "plugins/opener.hpp"

namespace wendral::files {

// Checks the link (an absolute http, https, mailto or tel URL, exactly as
// written: no control character, no blank at either end), then tries the
// opener programs on the blocking pool. The error is the user's sentence.
rt::awaitable<wendral::Result<Unit, std::string>> open_external_url(std::string url,
                                                                    plugins::OpenerTuning tuning = {});

}  // namespace wendral::files
