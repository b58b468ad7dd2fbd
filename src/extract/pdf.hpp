// PDF text through poppler-cpp, its diagnostics kept off standard error.
#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace wendral::extract {

// Every page's text in reading order, each page ending with poppler's form
// feed. Fails with poppler's last complaint when the document cannot be
// opened.
Result<std::string, std::string> pdf_to_text(std::string_view bytes);

}  // namespace wendral::extract
