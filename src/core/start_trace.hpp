// Start-up marks: with WENDRAL_START_TRACE naming a file, each mark appends
// "<wall-clock ms> <name>" to it, so a benchmark that started the process can
// place every step of start-up on its own clock. Without it a mark costs one
// branch on a cached flag.
#pragma once

#include <string_view>

namespace wendral {

void start_mark(std::string_view name);
// The name and a detail (a path, a window label), joined only when tracing.
void start_mark(std::string_view name, std::string_view detail);

}  // namespace wendral
