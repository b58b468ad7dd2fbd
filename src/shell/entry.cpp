// The entry's test for the extraction option.
#include "shell/entry.hpp"

#include <cstring>

namespace wendral::shell {

bool wants_extraction_child(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strlen(argv[i]) == kExtractOption.size() &&
        std::memcmp(argv[i], kExtractOption.data(), kExtractOption.size()) == 0)
      return true;
  return false;
}

}  // namespace wendral::shell
