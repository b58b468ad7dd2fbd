// extract_document: the page's document in, its text or one sentence out.
#pragma once
#include <string>

#include "core/ipc.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "extract/runner.hpp"

namespace wendral::extract {

// The document is the call's body (raw bytes, or a JSON byte array or
// {"base64": ...}). The child runs on the blocking pool. Both arguments
// must outlive the call.
rt::awaitable<Result<std::string, std::string>> extract_document(const Payload& body, const RunnerTuning& tuning);

}  // namespace wendral::extract
