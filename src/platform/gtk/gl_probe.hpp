// Whether WebKit should composite with the system's GL.
#pragma once

namespace wendral::platform {

// True when GL would be rendered in software (or not at all). Software GL
// makes WebKit's compositing slower than none, so such systems turn
// acceleration off. Any thread.
bool software_gl();

}  // namespace wendral::platform
