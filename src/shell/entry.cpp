#include "shell/entry.hpp"

#include <cstdio>
#include <cstring>

namespace wendral::shell {

bool wants_extraction_child(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strlen(argv[i]) == kExtractOption.size() &&
        std::memcmp(argv[i], kExtractOption.data(), kExtractOption.size()) == 0)
      return true;
  return false;
}

int extract_child_main() {
  std::fputs("extract failed: not available in this build\n", stderr);
  return 5;
}

}  // namespace wendral::shell
