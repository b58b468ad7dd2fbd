// Which GL renderer the system offers, and whether WebKit should composite
// with it.
#include "platform/gtk/gl_probe.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/app_impl.hpp"
#include "platform/gtk/native.hpp"

namespace wendral::platform {

namespace {

bool env_truthy(const char* name) {
  const char* v = std::getenv(name);
  return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

using Proc = void* (*)(const char*);
using GetDisplay = void* (*)(unsigned, void*, const intptr_t*);
using Init = unsigned (*)(void*, int*, int*);
using Terminate = unsigned (*)(void*);
constexpr unsigned kSurfaceless = 0x31DD;

// EGL's entry points through libEGL, which stays loaded: unloading Mesa's
// drivers is not safe.
Proc egl_get_proc() {
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  return egl ? reinterpret_cast<Proc>(dlsym(egl, "eglGetProcAddress")) : nullptr;
}

// Takes a reference of our own on every GL driver loaded so far.
int pin_driver(struct dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
    (void)dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  return 0;
}
}  // namespace

// The GL renderer the system gives a new context ("llvmpipe (LLVM 15.0.6,
// 256 bits)", ...); empty when there is none. Uses a surfaceless EGL display,
// so it needs no window and may run beside gtk_init.
std::string gl_renderer() {
  auto get_proc = egl_get_proc();
  if (!get_proc) return {};
  using Bind = unsigned (*)(unsigned);
  using Create = void* (*)(void*, void*, void*, const int*);
  using MakeCurrent = unsigned (*)(void*, void*, void*, void*);
  using Destroy = unsigned (*)(void*, void*);
  using GetString = const unsigned char* (*)(unsigned);
  auto get_display = reinterpret_cast<GetDisplay>(get_proc("eglGetPlatformDisplayEXT"));
  auto init = reinterpret_cast<Init>(get_proc("eglInitialize"));
  auto bind = reinterpret_cast<Bind>(get_proc("eglBindAPI"));
  auto create = reinterpret_cast<Create>(get_proc("eglCreateContext"));
  auto make_current = reinterpret_cast<MakeCurrent>(get_proc("eglMakeCurrent"));
  auto destroy = reinterpret_cast<Destroy>(get_proc("eglDestroyContext"));
  auto terminate = reinterpret_cast<Terminate>(get_proc("eglTerminate"));
  auto get_string = reinterpret_cast<GetString>(get_proc("glGetString"));
  if (!get_display || !init || !bind || !create || !make_current || !destroy || !terminate || !get_string) return {};
  constexpr unsigned kGles = 0x30A0, kRenderer = 0x1F01;
  constexpr int kClientVersion = 0x3098, kNone = 0x3038;
  void* dpy = get_display(kSurfaceless, nullptr, nullptr);
  int major = 0, minor = 0;
  if (!dpy || !init(dpy, &major, &minor)) return {};
  std::string name;
  const int attrs[] = {kClientVersion, 2, kNone};
  if (bind(kGles)) {
    if (void* ctx = create(dpy, nullptr, nullptr, attrs)) {
      if (make_current(dpy, nullptr, nullptr, ctx)) {
        if (const unsigned char* r = get_string(kRenderer)) name = reinterpret_cast<const char*>(r);
        make_current(dpy, nullptr, nullptr, nullptr);
      }
      destroy(dpy, ctx);
    }
  }
  terminate(dpy);
  return name;
}

// WebKit's web context opens an EGL display on the main thread even when
// nothing composites, and loading the driver for it (Mesa's software one
// pulls in LLVM) is most of what building the context costs. Opened here
// first, beside gtk_init, the driver is already in memory by then.
void preload_gl_driver() {
  auto get_proc = egl_get_proc();
  if (!get_proc) return;
  auto get_display = reinterpret_cast<GetDisplay>(get_proc("eglGetPlatformDisplayEXT"));
  auto init = reinterpret_cast<Init>(get_proc("eglInitialize"));
  auto terminate = reinterpret_cast<Terminate>(get_proc("eglTerminate"));
  if (!get_display || !init || !terminate) return;
  void* dpy = get_display(kSurfaceless, nullptr, nullptr);
  int major = 0, minor = 0;
  if (!dpy || !init(dpy, &major, &minor)) return;
  // Closing the display would unload the driver again.
  dl_iterate_phdr(pin_driver, nullptr);
  terminate(dpy);
}

// Software GL makes WebKit's compositing slower than none at all (measured:
// ~1.4 s vs ~1.0 s to first paint under Xvfb), so accelerate only when a
// GPU renders. Without a DRM render node every renderer is a software one.
bool no_gpu() {
  if (env_truthy("LIBGL_ALWAYS_SOFTWARE")) return true;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return false;
  return true;
}

bool software_gl() {
  if (no_gpu()) return true;
  std::string name = gl_renderer();
  return name.empty() || is_software_renderer(name);
}

// Opening the X display, GDK finds the GL visuals by loading the GL driver
// (Mesa's software one pulls in LLVM): ~50 ms of gtk_init under Xvfb, for
// GL that nothing uses when WebKit draws without compositing. "GDK_GL" is
// read once, at gtk_init; a value the user set stays, and ours is gone
// again before any child process could inherit it.
GdkGlOff::GdkGlOff(bool off) {
  if (off && !std::getenv("GDK_GL")) set_ = ::setenv("GDK_GL", "disable", 0) == 0;
}

GdkGlOff::~GdkGlOff() {
  if (set_) ::unsetenv("GDK_GL");
}

}  // namespace wendral::platform
