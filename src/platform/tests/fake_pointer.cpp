// XTest input for the desktop tests (kept apart: Xlib's names clash with ours).
#include "platform/tests/fake_pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wendral::platform::testing {

namespace {
// The header holds the connection as void*, so Xlib's types stay in this file.
Display* as_display(void* d) { return static_cast<Display*>(d); }
}  // namespace

FakePointer::FakePointer() {
  Display* d = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  // Without XTest the connection is closed and display_ stays null, so ok() covers both failures.
  if (d && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    d = nullptr;
  }
  display_ = d;
}

FakePointer::~FakePointer() {
  if (display_) XCloseDisplay(as_display(display_));
}

void FakePointer::move_to(int x, int y) {
  // Call only when ok(). Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(as_display(display_), -1, x, y, CurrentTime);
  // Xlib buffers requests; unflushed, the move could sit unsent while the test waits for its
  // effect.
  XFlush(as_display(display_));
}

void FakePointer::press(int button) {
  XTestFakeButtonEvent(as_display(display_), static_cast<unsigned>(button), True, CurrentTime);
  XFlush(as_display(display_));
}

// Ends what press() began with the same button; move_to() between them makes a drag.
void FakePointer::release(int button) {
  XTestFakeButtonEvent(as_display(display_), static_cast<unsigned>(button), False, CurrentTime);
  XFlush(as_display(display_));
}

}  // namespace wendral::platform::testing
