// The client as a process under Xvfb and a private session bus: start-up,
// windows, close-to-hide, second launch, the tray's Quit, the log files and
// a fatal start-up error reported to a loopback ingestion endpoint.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "plugins/tests/fake_bus.hpp"
#include "shell/tests/ingest_server.hpp"
#include "shell/tests/process.hpp"

// Xlib last: its macros clash with test framework names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wendral::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

extern "C" char** environ;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// One client process with its own folders, a test tray pipe and a loopback
// crash-report endpoint.
class Client {
 public:
  // data_home: XDG_DATA_HOME when not the default one under the folder;
  // bus: a session bus of the test's own, whose desktop hosts the tray
  // instead of the test pipe.
  Client(const TempDir& home, const std::vector<std::string>& extra_args, const std::string& dsn,
         std::string data_home = {}, std::string bus = {})
      : home_(home.path), data_home_(data_home.empty() ? home_ + "/data" : std::move(data_home)) {
    tray_ = home_ + "/tray.pipe";
    if (!fs::exists(tray_)) mkfifo(tray_.c_str(), 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* drop : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                               "WENDRAL_TEST_TRAY=", "WENDRAL_CRASH_DSN=", "DBUS_SESSION_BUS_ADDRESS="})
        if (kv.rfind(drop, 0) == 0) kv.clear();
      if (!kv.empty()) env.push_back(kv);
    }
    env.push_back("HOME=" + home_);
    env.push_back("XDG_DATA_HOME=" + data_home_);
    env.push_back("XDG_CACHE_HOME=" + home_ + "/cache");
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/config");
    if (bus.empty()) {
      env.push_back("WENDRAL_TEST_TRAY=" + tray_);
      if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + session);
    } else {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    }
    env.push_back("WENDRAL_CRASH_DSN=" + dsn);
    std::vector<std::string> argv = {WENDRAL_CLIENT_PATH};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    static int n = 0;
    out_ = home_ + "/out" + std::to_string(++n) + ".txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Client() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    eventually([&] {
      if (status_) return true;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_.has_value();
    }, limit);
    return status_;
  }
  bool running() { return !wait_exit(0ms); }
  // The tray menu texts, once setup has created the tray.
  std::string tray_menu() const { return read_file(tray_ + ".menu"); }
  bool setup_done() const { return fs::exists(tray_ + ".menu"); }
  void tray(const std::string& line) {
    int fd = ::open(tray_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string l = line + "\n";
    ASSERT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    ::close(fd);
  }
  std::string output() const { return read_file(out_); }
  fs::path logs() const { return fs::path(data_home_) / "ai.wendral.desktop/logs"; }

 private:
  std::string home_, data_home_, tray_, out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The top-level X windows of a process, as the X server sees them.
struct XWin {
  Window id;
  int width, height;
  bool viewable;
  bool decorated;  // no Motif hint turning decorations off
  int x, y;        // on the root window
};

// A window listed by XQueryTree can be gone by the time it is asked about;
// Xlib's default handler would end the test process over that BadWindow.
int g_x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

class Display_ {
 public:
  Display_() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler(&count_x_error); }
  ~Display_() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  std::vector<XWin> windows_of(pid_t pid) {
    std::vector<XWin> out;
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    XSync(d_, False);
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &kids, &n)) return out;
    Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
    Atom motif = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
    for (unsigned i = 0; i < n; ++i) {
      const int errors = g_x_errors;
      if (card32(kids[i], pid_atom).value_or(0) != static_cast<unsigned long>(pid)) continue;
      XWindowAttributes at{};
      if (!XGetWindowAttributes(d_, kids[i], &at)) continue;
      bool decorated = true;
      auto hints = cards(kids[i], motif);
      if (hints.size() >= 3 && (hints[0] & 2)) decorated = hints[2] != 0;
      int rx = 0, ry = 0;
      Window child;
      XTranslateCoordinates(d_, kids[i], DefaultRootWindow(d_), 0, 0, &rx, &ry, &child);
      XSync(d_, False);
      if (g_x_errors != errors) continue;  // it went while we looked
      out.push_back({kids[i], at.width, at.height, at.map_state == IsViewable, decorated, rx, ry});
    }
    if (kids) XFree(kids);
    return out;
  }
  std::optional<XWin> find(pid_t pid, int width, int height) {
    for (auto& w : windows_of(pid))
      if (w.width == width && w.height == height) return w;
    return std::nullopt;
  }
  void move_pointer(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }
  // What a window manager sends when the user closes a window.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  std::vector<unsigned long> cards(Window w, Atom prop) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d_, w, prop, 0, 16, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
  }
  std::optional<unsigned long> card32(Window w, Atom prop) {
    auto v = cards(w, prop);
    if (v.empty()) return std::nullopt;
    return v[0];
  }
  Display* d_;
};

TEST(Client, ExtractionSwitchRunsTheChildOnly) {
  test::IngestServer ingest;
  TempDir home;
  for (std::vector<std::string> args : {std::vector<std::string>{"--wendral-extract-pdf"},
                                        std::vector<std::string>{"a", "b", "--wendral-extract-pdf"}}) {
    std::vector<std::string> argv = {WENDRAL_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::run_process(argv, "%PDF-1.4\n", {{"HOME", home.path}, {"XDG_DATA_HOME", home.path + "/data"},
                                                      {"XDG_CACHE_HOME", home.path + "/cache"},
                                                      {"WENDRAL_CRASH_DSN", ingest.dsn()}});
    // A PDF header without a document: the child's reader refuses it.
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err.rfind("extract failed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one error line: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // No log folder, no crash-report folder: nothing of the client ran.
  EXPECT_FALSE(fs::exists(fs::path(home.path) / "data"));
  EXPECT_FALSE(fs::exists(fs::path(home.path) / "cache"));
  EXPECT_TRUE(ingest.wait_for(1, 200ms).empty()) << "the child sends no crash report";
}

TEST(Client, StartUpWindowsCloseToHideSecondLaunchAndQuit) {
  test::IngestServer ingest;
  TempDir home;
  // A desktop handler registry that cannot be written: start-up warns and goes on.
  fs::create_directories(fs::path(home.path) / "data");
  std::ofstream(fs::path(home.path) / "data/applications") << "not a folder";
  Display_ x;
  ASSERT_NE(x.get(), nullptr) << "no X display";

  Client a(home, {}, ingest.dsn());
  ASSERT_GT(a.pid(), 0);
  // The tray writes its menu file after creating it: wait for the whole text.
  const std::string menu = "open\tOpen Wendral\nupdate\tCheck for Updates\nquit\tQuit\n";
  ASSERT_TRUE(eventually([&] { return a.tray_menu() == menu || !a.running(); })) << a.tray_menu();
  ASSERT_TRUE(a.running()) << a.output();

  // The frame comes off once setup has run, which may be after the window
  // is first mapped.
  std::optional<XWin> main, menubar;
  ASSERT_TRUE(eventually([&] {
    main = x.find(a.pid(), 1280, 832);
    return main && main->viewable && !main->decorated;
  })) << (main ? "still decorated" : "no main window") << "\n" << a.output();
  // The menubar window exists hidden: a released click on the tray icon shows
  // it (without a frame), the next one hides it again.
  menubar = x.find(a.pid(), 360, 500);
  EXPECT_FALSE(menubar && menubar->viewable);
  a.tray("click down left");
  a.tray("click up left");
  ASSERT_TRUE(eventually([&] {
    menubar = x.find(a.pid(), 360, 500);
    return menubar && menubar->viewable;
  }, 20s)) << a.output();
  EXPECT_FALSE(menubar->decorated);
  a.tray("click up right");
  EXPECT_TRUE(eventually([&] {
    menubar = x.find(a.pid(), 360, 500);
    return menubar && !menubar->viewable;
  }, 10s));

  // Log files: both names, same warning lines in the fixed format, no info.
  std::string warn_line;
  ASSERT_TRUE(eventually([&] {
    return read_file(a.logs() / "wendral.log").find("deep-link register_all failed") != std::string::npos;
  }, 10s)) << a.output();
  std::string upper = read_file(a.logs() / "Wendral.log");
  std::string lower = read_file(a.logs() / "wendral.log");
  EXPECT_EQ(upper, lower);
  std::regex line_re(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(WARN|ERROR)\] .*)");
  for (const auto& l : test::lines(lower)) EXPECT_TRUE(std::regex_match(l, line_re)) << l;
  EXPECT_NE(lower.find("[wendral::shell::setup][WARN] deep-link register_all failed (dev mode only?): "),
            std::string::npos)
      << lower;
  EXPECT_NE(a.output().find("deep-link register_all failed"), std::string::npos);

  // Closing "main" hides it; the process and its tray stay.
  x.request_close(main->id);
  ASSERT_TRUE(eventually([&] {
    auto w = x.find(a.pid(), 1280, 832);
    return w && !w->viewable;
  }, 10s));
  EXPECT_TRUE(a.running());

  // A second launch with a deep link hands it over, ends, and brings "main" back.
  Client b(home, {"wendral://inbox"}, ingest.dsn());
  EXPECT_EQ(b.wait_exit(), 0) << b.output();
  EXPECT_TRUE(eventually([&] {
    auto w = x.find(a.pid(), 1280, 832);
    return w && w->viewable;
  }, 10s));

  // The tray's Quit ends the process with status 0.
  a.tray("menu quit");
  EXPECT_EQ(a.wait_exit(), 0) << a.output();
  EXPECT_TRUE(ingest.wait_for(1, 200ms).empty()) << "a normal run sends no crash report";
}

// A session bus of the test's own that can start no services: no keyring
// prompt or other window of the desktop's takes the focus from ours.
class BareBus {
 public:
  explicit BareBus(const std::string& dir) {
    const std::string conf = dir + "/bus.conf";
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    FILE* p = ::popen(("dbus-daemon --config-file=" + conf + " --fork --print-address=1 --print-pid=1").c_str(), "r");
    if (!p) return;
    char line[1024];
    if (std::fgets(line, sizeof line, p)) address_ = line;
    if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    ::pclose(p);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~BareBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// A desktop that hosts tray icons: its watcher gets the client's item, a
// primary click (Activate) opens the menubar window next to the pointer and
// the next one closes it, and "Quit" chosen from the exported menu ends it.
TEST(Client, StatusNotifierTrayOnTheSessionBus) {
  TempDir home;
  BareBus bare(home.path);
  ASSERT_FALSE(bare.address().empty()) << "no dbus-daemon";
  const char* address = bare.address().c_str();
  plugins::testing::FakeService watcher(
      address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      R"(<node><interface name="org.kde.StatusNotifierWatcher">
           <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
         </interface></node>)",
      [](const std::string&, GVariant*) { return g_variant_new("()"); });
  test::IngestServer ingest;
  Display_ x;
  ASSERT_NE(x.get(), nullptr) << "no X display";
  x.move_pointer(1000, 1000);

  Client a(home, {}, ingest.dsn(), {}, bare.address());
  std::string item;
  ASSERT_TRUE(eventually([&] {
    auto calls = watcher.calls();
    if (calls.empty()) return !a.running();
    const std::string& p = calls[0].params;
    item = p.substr(p.find('\'') + 1, p.rfind('\'') - p.find('\'') - 1);
    return true;
  })) << a.output();
  ASSERT_TRUE(a.running()) << a.output();
  ASSERT_TRUE(eventually([&] {
    auto w = x.find(a.pid(), 1280, 832);
    return w && w->viewable;
  })) << a.output();

  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_TRUE(bus) << (err ? err->message : "");
  auto call = [&](const char* path, const char* iface, const char* method, GVariant* params) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, item.c_str(), path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    EXPECT_TRUE(r) << method << ": " << (e ? e->message : "");
    if (e) g_error_free(e);
    return r;
  };
  auto activate = [&] {
    if (GVariant* r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1000, 1000)))
      g_variant_unref(r);
  };

  activate();
  std::optional<XWin> menubar;
  ASSERT_TRUE(eventually([&] {
    menubar = x.find(a.pid(), 360, 500);
    return menubar && menubar->viewable;
  }, 20s)) << a.output();
  // The worked example: pointer (1000, 1000) on 1920 x 1080 puts it at (820, 492).
  EXPECT_EQ(menubar->x, 820);
  EXPECT_EQ(menubar->y, 492);
  activate();
  EXPECT_TRUE(eventually([&] {
    menubar = x.find(a.pid(), 360, 500);
    return menubar && !menubar->viewable;
  }, 10s));

  // "Quit" from the menu the desktop shows.
  GVariant* layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  gint32 quit = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label) && std::string(label) == "Quit") g_variant_get_child(child, 0, "i", &quit);
    g_variant_unref(props);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_GE(quit, 0);
  if (GVariant* r = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u)))
    g_variant_unref(r);
  EXPECT_EQ(a.wait_exit(), 0) << a.output();
  g_object_unref(bus);
}

TEST(Client, FatalStartUpErrorEndsWith101AndIsReportedScrubbed) {
  test::IngestServer ingest;
  TempDir home;
  // The log folder cannot be created: a file stands where it goes. The data
  // folder's name reads as a URL with a password, which the error names.
  const std::string data_home = home.path + "/https://bob:pa$$word@example.com:8443/data";
  fs::create_directories(fs::path(data_home) / "ai.wendral.desktop");
  std::ofstream(fs::path(data_home) / "ai.wendral.desktop/logs") << "in the way";
  Client c(home, {}, ingest.dsn("fedcba9876543210fedcba9876543210"), data_home);
  EXPECT_EQ(c.wait_exit(), 101) << c.output();
  EXPECT_NE(c.output().find("Failed to setup app"), std::string::npos) << c.output();
  auto got = ingest.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].head.find("sentry_key=fedcba9876543210fedcba9876543210"), std::string::npos);
  EXPECT_NE(got[0].body.find("Failed to setup app"), std::string::npos);
  EXPECT_NE(got[0].body.find("\"level\":\"fatal\""), std::string::npos);
  EXPECT_EQ(got[0].body.find("server_name"), std::string::npos);
  EXPECT_EQ(got[0].body.find("pa$$word"), std::string::npos) << got[0].body;
  EXPECT_EQ(got[0].body.find("bob"), std::string::npos) << got[0].body;
  EXPECT_NE(got[0].body.find("example.com:8443"), std::string::npos) << got[0].body;
}

}  // namespace
}  // namespace wendral::shell
