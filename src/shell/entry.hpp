// The process entry's first decision: the extraction child or the client.
#pragma once
#include <string_view>

#include "extract/option.hpp"

namespace wendral::shell {

inline constexpr std::string_view kExtractOption = extract::kExtractOption;

// True when any argument after the program name is exactly the option.
bool wants_extraction_child(int argc, const char* const* argv);

}  // namespace wendral::shell
