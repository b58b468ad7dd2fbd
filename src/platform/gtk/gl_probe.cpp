// Which GL renderer the system offers, and whether WebKit should composite
// with it.
#include "platform/gtk/gl_probe.hpp"

#include <dlfcn.h>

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

}  // namespace

// The GL renderer the system gives a new context ("llvmpipe (LLVM 15.0.6,
// 256 bits)", ...); empty when there is none. Uses a surfaceless EGL display,
// so it needs no window and may run beside gtk_init.
std::string gl_renderer() {
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!egl) return {};
  using Proc = void* (*)(const char*);
  auto get_proc = reinterpret_cast<Proc>(dlsym(egl, "eglGetProcAddress"));
  if (!get_proc) return {};
  using GetDisplay = void* (*)(unsigned, void*, const intptr_t*);
  using Init = unsigned (*)(void*, int*, int*);
  using Bind = unsigned (*)(unsigned);
  using Create = void* (*)(void*, void*, void*, const int*);
  using MakeCurrent = unsigned (*)(void*, void*, void*, void*);
  using Destroy = unsigned (*)(void*, void*);
  using Terminate = unsigned (*)(void*);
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
  constexpr unsigned kSurfaceless = 0x31DD, kGles = 0x30A0, kRenderer = 0x1F01;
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
  return name;  // libEGL stays loaded: unloading Mesa's drivers is not safe
}

// Software GL makes WebKit's compositing slower than none at all (measured:
// ~1.4 s vs ~1.0 s to first paint under Xvfb), so accelerate only when a
// GPU renders. Without a DRM render node every renderer is a software one.
bool software_gl() {
  if (env_truthy("LIBGL_ALWAYS_SOFTWARE")) return true;
  std::error_code ec;
  bool render_node = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
  if (!render_node) return true;
  std::string name = gl_renderer();
  return name.empty() || is_software_renderer(name);
}

}  // namespace wendral::platform
