// The extraction child: the program started with the extraction option
// reads one document on standard input, writes its text on standard output
// and ends with a status that says what happened.
#pragma once
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace wendral::extract {

// Exit statuses of the child.
enum ExtractChildExit : int {
  kExitText = 0,
  kExitReadFailed = 2,
  kExitTooLarge = 3,
  kExitWriteFailed = 4,
  kExitNoText = 5,
};

enum class DocumentFormat { unrecognised, pdf, zip, rtf, text };

// By the first bytes: "%PDF", a ZIP local header, "{\rtf", else text
// unless a zero byte is among the first 8,192.
DocumentFormat sniff_format(std::string_view bytes);

// The document's text, or the reason it has none.
Result<std::string, std::string> document_to_text(std::string_view bytes);

// Limits the process before it reads anything (memory, CPU time a little
// over the runner's limit, no core files, no file writes, no new
// privileges, death with the parent), then runs the protocol on the
// standard streams. Answers the exit status.
int extract_child_main();

}  // namespace wendral::extract
