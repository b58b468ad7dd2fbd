// The log channel every file of the GTK layer writes to.
#pragma once

namespace wendral::platform {

// One definition for the layer's files: a unity build compiles several of
// them as one unit, where a copy in each file's anonymous namespace collides.
inline constexpr const char* kLog = "wendral::platform";

}  // namespace wendral::platform
