// The extraction child on its own: the same protocol as the client started
// with the extraction option, in a program that loads only the document
// libraries, so a child costs no GUI toolkit start-up. The runner carries a
// copy of it inside the client and starts that copy.
#include <cstring>

#include <unistd.h>

#include "extract/child.hpp"
#include "extract/option.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strlen(argv[i]) == wendral::extract::kExtractOption.size() &&
        std::memcmp(argv[i], wendral::extract::kExtractOption.data(), wendral::extract::kExtractOption.size()) == 0)
      return wendral::extract::extract_child_main();
  static const char kUsage[] = "usage: wendral-extract --wendral-extract-pdf < document > text\n";
  (void)!write(STDERR_FILENO, kUsage, sizeof kUsage - 1);
  return 64;
}
