// Prints one line per change of a window's pixels, as the X server reports
// it (the Damage extension): "<wall-clock ms with microseconds>\n". The
// start-up benchmark uses it to time paints from outside the client.
//   wendral-damage-watch <window id, decimal or 0x hex>
// Prints "ready" once the window is watched; ends when the window goes away
// or stdin closes.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {
bool window_gone = false;

int on_x_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) window_gone = true;
  return 0;
}

double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wendral-damage-watch <window id>\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long id = std::strtoul(argv[1], &end, 0);
  if (errno != 0 || end == argv[1] || *end != '\0' || id == 0) {
    std::fprintf(stderr, "wendral-damage-watch: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "wendral-damage-watch: no X display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) {
    std::fprintf(stderr, "wendral-damage-watch: the X server has no Damage extension\n");
    return 1;
  }
  XSetErrorHandler(on_x_error);
  Window w = static_cast<Window>(id);
  XSelectInput(d, w, StructureNotifyMask);
  Damage damage = XDamageCreate(d, w, XDamageReportRawRectangles);
  XSync(d, False);
  if (window_gone) {
    std::fprintf(stderr, "wendral-damage-watch: no window %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // One line per batch: a paint arrives as many rectangles at once.
    bool printed = false;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == event_base + XDamageNotify) {
        if (!printed) std::printf("%.3f\n", wall_ms());
        printed = true;
      } else if (ev.type == DestroyNotify) {
        window_gone = true;
      }
    }
    std::fflush(stdout);
    if (window_gone) break;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  if (!window_gone) XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}
