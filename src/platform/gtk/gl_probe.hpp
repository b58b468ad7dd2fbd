// Whether WebKit should composite with the system's GL.
#pragma once

namespace wendral::platform {

// True when GL would be rendered in software (or not at all). Software GL
// makes WebKit's compositing slower than none, so such systems turn
// acceleration off. Any thread.
bool software_gl();

// The part of that answer that needs no GL context: true when no GPU can
// render (software GL asked for, or no DRM render node). Any thread.
bool no_gpu();

// Loads the GL driver WebKit's web context is about to open, and keeps it:
// run beside gtk_init, off the main thread.
void preload_gl_driver();

// GTK's own GL left off while the display opens: set before gtk_init when no
// view of the application will composite, undone after it.
class GdkGlOff {
 public:
  explicit GdkGlOff(bool off);
  ~GdkGlOff();
  GdkGlOff(const GdkGlOff&) = delete;
  GdkGlOff& operator=(const GdkGlOff&) = delete;
  // Whether this turned it off (and not the user's own setting).
  bool active() const { return set_; }

 private:
  bool set_ = false;
};

}  // namespace wendral::platform
