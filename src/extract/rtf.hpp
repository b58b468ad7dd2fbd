// A small RTF reader: the document's text without its control words, its
// skipped destinations (font and colour tables, info, pictures, headers...)
// and ignorable groups. \uN escapes give their character (the fallback
// after them is passed over); \'hh escapes are Windows-1254 bytes.
#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace wendral::extract {

// The bytes are read as UTF-8 when valid, else as Windows-1254. Fails with
// "not an RTF document" when they do not open with "{\rtf".
Result<std::string, std::string> rtf_to_text(std::string_view bytes);

}  // namespace wendral::extract
