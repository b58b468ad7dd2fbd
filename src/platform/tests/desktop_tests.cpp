// The application layer on a real WebKitGTK window under Xvfb: the page
// scheme, IPC with JSON and raw bodies, channels, events, the permission
// check, frames that must reach no command, the fallback transport,
// navigation and window events.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/app_impl.hpp"
#include "platform/gtk/gl_probe.hpp"
#include "platform/tests/fake_pointer.hpp"
#include "platform/tests/fixture_app.hpp"

using namespace wendral;
using namespace wendral::platform;
using namespace wendral::platform::testing;

namespace {
Record g_rec;
App* g_app = nullptr;
std::shared_ptr<Window> g_main;

std::string js_text(const std::string& s) { return Json(s).dump(); }

int count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}
}  // namespace

TEST(Desktop, PageRunsOnTheAppOriginWithTheApi) {
  auto info = run_json(*g_main, "return T.info()");
  EXPECT_EQ(info["label"], "main");
  EXPECT_EQ(info["origin"], "wendral-app://localhost");
  EXPECT_EQ(info["transport"], "ipc");
  EXPECT_EQ(info["frozen"], true);
  EXPECT_EQ(info["secure"], true);

  // A route that is no file is answered with the document, with the policy.
  auto deep = run_json(*g_main, "return await T.deepRoute()");
  EXPECT_EQ(deep["status"], 200);
  EXPECT_EQ(deep["isIndex"], true);
  EXPECT_EQ(deep["csp"], kPagePolicy);
}

TEST(Desktop, JsonAndRawBodiesRoundTripExactly) {
  auto json = run_json(*g_main, "return await T.json()");
  EXPECT_EQ(json["same"], true) << json.dump();

  auto raw = run_json(*g_main, "return await T.raw()");
  EXPECT_EQ(raw["kind"], "ArrayBuffer");
  EXPECT_EQ(raw["length"], 1 << 20);
  EXPECT_EQ(raw["firstBad"], -1);
  {
    std::lock_guard lock(g_rec.mu);
    EXPECT_EQ(g_rec.raw_size, 1u << 20);
    EXPECT_TRUE(g_rec.raw_exact);
    EXPECT_EQ(g_rec.upload_header, "%7B%22name%22%3A%22a%20b.bin%22%7D");
  }
  EXPECT_EQ(run_json(*g_main, "return await T.view()"), Json::parse("[3,2,1]"));
  EXPECT_EQ(run_json(*g_main, "return await T.payloadKind()"), "bytes");
}

// What the page's channel test reports for a stream of `n` frames: every
// frame arrived, in order, and the channel closed after the last.
namespace {
void expect_whole_stream(const Json& s, int n) {
  EXPECT_EQ(s["answer"], n) << s.dump();
  EXPECT_EQ(s["received"], n);
  EXPECT_EQ(s["outOfOrder"], 0);
  EXPECT_EQ(s["closedAfter"], n);
}
}  // namespace

TEST(Desktop, TenThousandChannelFramesArriveInOrderThenClose) {
  auto s = run_json(*g_main, "return await T.stream(10000)");
  expect_whole_stream(s, 10000);
  EXPECT_TRUE(s["channelText"].get<std::string>().starts_with("\"__CHANNEL__:")) << s.dump();
}

TEST(Desktop, ABurstOfSlowFramesLetsThePageDraw) {
  // 200 frames of 1 ms each in one or two deliveries: handed over in one go
  // they would all fall between the same two display frames.
  auto s = run_json(*g_main, "return await T.slowBurst(200, 1)");
  expect_whole_stream(s, 200);
  EXPECT_GE(s["displayFrames"], 8) << s.dump();
}

TEST(Desktop, EventsReachListenersUntilUnlistened) {
  auto e = run_json(*g_main, "return await T.events()");
  // The second ping came after unlisten: only "done" was heard for it.
  EXPECT_EQ(e["got"], Json::parse(R"([["test:ping",{"n":1}],"done","done"])")) << e.dump();
  EXPECT_EQ(e["fromPage"], Json::parse(R"([{"from":"main"}])"));
}

TEST(Desktop, RefusalsAndUnknownNamesAnswerWithTheirTexts) {
  auto before = g_rec.get(g_rec.invoked);
  struct Case {
    const char* cmd;
    const char* error;
  };
  const Case cases[] = {
      {"forbidden", "Command forbidden not allowed by ACL"},
      {"no_such_command", "Command no_such_command not found"},
      {"plugin:nothing|x", "plugin nothing not found"},
      {"plugin:window|no_such", "Command plugin:window|no_such not found"},
  };
  for (const auto& c : cases) {
    auto r = run_json(*g_main, "return await T.call(" + js_text(c.cmd) + ", {})");
    EXPECT_EQ(r["error"], c.error) << c.cmd << " " << r.dump();
  }
  auto after = g_rec.get(g_rec.invoked);
  EXPECT_EQ(count(after, "forbidden"), count(before, "forbidden"));  // never reached the handler
  EXPECT_GE(count(g_rec.get(g_rec.permission_asked), "main forbidden"), 1);
  EXPECT_EQ(run_json(*g_main, "return await T.call('plugin:window|is_visible')")["value"], true);
}

TEST(Desktop, FramesReachNoCommandEvenWithTheKey) {
  const std::string key = js_text(g_app->invoke_key());
  struct Case {
    const char* what;
    std::string call;
    const char* origin;
  };
  const Case cases[] = {
      {"frame of another scheme", "T.frame('wendral-test://localhost/frame.html', null, " + key + ")",
       "wendral-test://localhost"},
      {"sandboxed frame of the app origin", "T.frame('/frame.html', 'allow-scripts', " + key + ")", "null"},
  };
  for (const auto& c : cases) {
    auto out = run_json(*g_main, "return await " + c.call);
    EXPECT_EQ(out["origin"], c.origin) << c.what << " " << out.dump();
    EXPECT_EQ(out["hasApi"], false) << c.what;
    EXPECT_TRUE(out["fetch"] == "error TypeError" || out["fetch"] == "status 403") << c.what << " " << out.dump();
    EXPECT_EQ(out["message"], "no handler") << c.what;
    EXPECT_EQ(out["bridge"], "nobody") << c.what;
  }
  for (const auto& k : g_rec.get(g_rec.permission_asked)) EXPECT_EQ(k.find("frame_cmd"), std::string::npos) << k;
  EXPECT_EQ(count(g_rec.get(g_rec.invoked), "frame_cmd"), 0);
}

TEST(Desktop, CustomSchemeStreamsItsBody) {
  auto r = run_json(*g_main, "return await T.streamedScheme()");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "text/plain");
  EXPECT_EQ(r["text"], "one,two,three");
}

TEST(Desktop, FallbackTransportCarriesJsonOnly) {
  WindowConfig c;
  c.label = "fallback";
  c.width = 400;
  c.height = 300;
  auto w = g_app->handle().create_window(c);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(g_app->handle().create_window(c), nullptr);  // label taken
  ASSERT_TRUE(wait_for_page(*w));
  EXPECT_EQ(run_json(*w, "return await T.json()")["same"], true);
  EXPECT_EQ(run_json(*w, "return T.info()")["transport"], "message");
  // Bytes travel as numbers both ways; the core sees a JSON payload.
  EXPECT_EQ(run_json(*w, "return await T.payloadKind()"), "json");
  auto raw = run_json(*w, "return await T.raw()");
  EXPECT_EQ(raw["kind"], "array");
  EXPECT_EQ(raw["firstBad"], -1);
  auto refused = run_json(*w, "return await T.call('forbidden', {})");
  EXPECT_EQ(refused["error"], "Command forbidden not allowed by ACL");
  auto s = run_json(*w, "return await T.stream(500)");
  EXPECT_EQ(s["received"], 500);
  EXPECT_EQ(s["outOfOrder"], 0);
  // An event for one window reaches that window only.
  g_app->handle().emit_to("fallback", "test:page", Json{{"to", "fallback"}});
  auto heard = run_json(*w, R"(
    const got = [];
    await __WENDRAL__.listen("solo", (e) => got.push(e.payload));
    await __WENDRAL__.emitTo("fallback", "solo", 1);
    await __WENDRAL__.emitTo("main", "solo", 2);
    let ended = false;
    await __WENDRAL__.listen("solo-end", () => { ended = true; });
    await __WENDRAL__.emit("solo-end", null);
    // One queue per page: once the last event is here, the others were too.
    while (!ended) await new Promise((r) => setTimeout(r, 5));
    return got;)");
  EXPECT_EQ(heard, Json::parse("[1]"));
  w->destroy();
  EXPECT_TRUE(pump_until([&] { return g_app->handle().window("fallback") == nullptr; }));
  EXPECT_GE(count(g_rec.get(g_rec.window_events), "fallback destroyed"), 1);
}

TEST(Desktop, ChannelSendFailsOnceThePageIsGone) {
  WindowConfig c;
  c.label = "short";
  c.width = 300;
  c.height = 200;
  auto w = g_app->handle().create_window(c);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(wait_for_page(*w));
  EXPECT_EQ(run_json(*w, "return await T.stream(3)")["received"], 3);
  std::shared_ptr<ChannelSink> sink;
  {
    std::lock_guard lock(g_rec.mu);
    sink = g_rec.last_sink;
  }
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE(Channel(sink, 4000).send(1));  // the page is there (and drops an unknown id)
  // A call still running when its window goes: its late answer goes nowhere.
  EXPECT_EQ(run_js(*w, "__WENDRAL__.invoke('slow'); return 1"), "1");
  EXPECT_TRUE(pump_until([] { return count(g_rec.get(g_rec.invoked), "slow") == 1; }));
  w->destroy();
  EXPECT_TRUE(pump_until([&] { return native_webview(*w) == nullptr; }));
  EXPECT_FALSE(Channel(sink, 4000).send(2));
  pump_until([] { return false; }, std::chrono::milliseconds(500));  // past the late answer
  // Every operation on a destroyed window is harmless.
  w->show();
  w->set_focus();
  EXPECT_FALSE(w->is_visible());
  EXPECT_EQ(run_js(*w, "return 1"), "ERROR: no web view");
}

namespace {
// The web processes this test program has started (WebKit names them so).
int web_processes() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) n++;
  }
  return n;
}

const char* page_uri(Window& w) {
  WebKitWebView* v = native_webview(w);
  return v ? webkit_web_view_get_uri(v) : nullptr;
}
}  // namespace

// A window made to load on request stays without a page until it is asked
// for, shown, or the window it waits for has loaded and its script settled;
// a related view adds no web process.
TEST(Desktop, DeferredWindowsLoadOnRequestInTheRelatedProcess) {
  const int before = web_processes();
  ASSERT_GE(before, 1);
  auto make = [](const char* label, bool related) {
    WindowConfig c;
    c.label = label;
    c.width = 200;
    c.height = 150;
    c.visible = false;
    c.load_on_request = true;
    if (related) c.related_to = "main";
    return g_app->handle().create_window(c);
  };
  auto asked = make("asked", true), shown = make("shown", true), waiting = make("waiting", true);
  ASSERT_TRUE(asked && shown && waiting);
  // The window `waiting` waits for: a page of its own, loading from now on.
  WindowConfig fc;
  fc.label = "first";
  fc.width = 200;
  fc.height = 150;
  fc.visible = false;
  auto first = g_app->handle().create_window(fc);
  ASSERT_NE(first, nullptr);
  load_after(*waiting, *first,
             "return new Promise((done) => document.addEventListener('release', () => done(), {once: true}));");

  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(page_uri(*asked), nullptr);
  EXPECT_EQ(page_uri(*shown), nullptr);

  load_window(*asked);
  shown->show();
  ASSERT_TRUE(wait_for_page(*asked));
  ASSERT_TRUE(wait_for_page(*shown));
  EXPECT_EQ(run_json(*asked, "return T.info()")["label"], "asked");

  // `waiting` starts once the script in `first` settled, not at its load.
  ASSERT_TRUE(wait_for_page(*first));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(page_uri(*waiting), nullptr);
  EXPECT_EQ(run_js(*first, "document.dispatchEvent(new Event('release')); return 1"), "1");
  ASSERT_TRUE(wait_for_page(*waiting));

  // Three related pages ran in main's process; only `first` has its own.
  EXPECT_EQ(web_processes(), before + 1);
  for (auto& w : {asked, shown, waiting, first}) w->destroy();
  EXPECT_TRUE(pump_until([&] { return native_webview(*first) == nullptr && native_webview(*waiting) == nullptr; }));
}

TEST(Desktop, TopFrameThatLeavesIsBroughtHome) {
  static std::vector<std::string> uris;
  WebKitWebView* view = native_webview(*g_main);
  gulong id = g_signal_connect(view, "notify::uri", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                                 const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(v));
                                 uris.push_back(u ? u : "");
                               }),
                               nullptr);
  // A scheme allowed for frames is not a place for the top frame.
  run_js(*g_main, "location.href = 'wendral-test://localhost/frame.html'; return 1");
  EXPECT_TRUE(pump_until([] { return count(uris, "wendral-test://localhost/frame.html") == 1; }));
  EXPECT_TRUE(pump_until([&] {
    return std::string(webkit_web_view_get_uri(view)) == "wendral-app://localhost/index.html";
  }));
  g_signal_handler_disconnect(view, id);
  ASSERT_TRUE(wait_for_page(*g_main));
  EXPECT_EQ(run_json(*g_main, "return T.info()")["origin"], "wendral-app://localhost");
}

TEST(Desktop, NavigationStaysOnTheAppOrigin) {
  auto r = run_json(*g_main, "return T.leave()");
  EXPECT_EQ(r["opened"], "null");
  EXPECT_TRUE(pump_until([] { return !g_rec.get(g_rec.opened).empty(); }));
  EXPECT_EQ(g_rec.get(g_rec.opened), std::vector<std::string>{"http://127.0.0.1:8765/outside"});
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(run_json(*g_main, "return T.location()"), "wendral-app://localhost/index.html");
}

TEST(Desktop, WindowOperationsAndEvents) {
  Window& w = *g_main;
  EXPECT_TRUE(w.is_visible());
  EXPECT_DOUBLE_EQ(w.scale_factor(), 1.0);
  auto monitors = w.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_GT(monitors[0].size.width, 0);
  EXPECT_GT(monitors[0].size.height, 0);
  EXPECT_TRUE(w.cursor_position().has_value());

  w.set_decorations(false);
  EXPECT_FALSE(w.is_decorated());
  w.set_decorations(true);

  w.set_size({700, 500});
  EXPECT_TRUE(pump_until([&] { return w.inner_size().width == 700 && w.inner_size().height == 500; }))
      << w.inner_size().width << "x" << w.inner_size().height;
  EXPECT_GE(count(g_rec.get(g_rec.window_events), "main resized"), 1);
  w.set_position({40, 30});
  EXPECT_TRUE(pump_until([] { return count(g_rec.get(g_rec.window_events), "main moved") >= 1; }))
      << ::testing::PrintToString(g_rec.get(g_rec.window_events));

  // A close request the handler prevents keeps the window.
  gtk_window_close(native_window(w));
  EXPECT_TRUE(pump_until([] { return count(g_rec.get(g_rec.window_events), "main close_requested") >= 1; }));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_NE(g_app->handle().window("main"), nullptr);
  EXPECT_TRUE(w.is_visible());

  // Operations from another thread are posted to the main loop.
  std::atomic<bool> done{false};
  std::thread t([&] {
    w.hide();
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done.load() && !gtk_widget_get_visible(GTK_WIDGET(native_window(w))); }));
  t.join();
  w.show();
  EXPECT_TRUE(w.is_visible());
}

// What the page reads through the window and web view plugins is what the
// window is: a title and size set natively come back to the page.
TEST(Desktop, PageReadsTheWindowsTitleSizeAndMonitors) {
  Window& w = *g_main;
  w.set_title("Ada's notes · draft");
  w.set_size({640, 480});
  ASSERT_TRUE(pump_until([&] { return w.inner_size().width == 640 && w.inner_size().height == 480; }));
  auto page = [](const char* cmd) { return run_json(*g_main, std::string("return await T.call('") + cmd + "')"); };
  EXPECT_EQ(page("plugin:window|title")["value"], "Ada's notes · draft");
  // Member order is the page's: compare the numbers.
  auto wh = [](const Json& v) { return std::make_pair(v.value("width", -1.0), v.value("height", -1.0)); };
  const auto vga = std::make_pair(640.0, 480.0);
  EXPECT_EQ(wh(page("plugin:window|inner_size")["value"]), vga);
  // The web view fills the window.
  ASSERT_TRUE(pump_until([&] { return wh(page("plugin:webview|webview_size")["value"]) == vga; }))
      << page("plugin:webview|webview_size").dump();
  const Json at = page("plugin:webview|webview_position")["value"];
  EXPECT_EQ(at.value("x", -1.0), 0) << at;
  EXPECT_EQ(at.value("y", -1.0), 0) << at;
  const Json outer = page("plugin:window|outer_size")["value"];
  EXPECT_GE(outer["width"].get<double>(), 640) << outer;
  EXPECT_EQ(page("plugin:window|is_resizable")["value"], true);
  EXPECT_EQ(page("plugin:window|is_fullscreen")["value"], false);
  const Json primary = page("plugin:window|primary_monitor")["value"];
  ASSERT_TRUE(primary.is_object()) << primary;
  EXPECT_GT(primary["size"]["width"].get<double>(), 0);
  const Json labels = page("plugin:window|get_all_windows")["value"];
  EXPECT_NE(std::find(labels.begin(), labels.end(), Json("main")), labels.end()) << labels;
  const Json theme = page("plugin:window|theme")["value"];
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
}

// A user drags a file from another program's window onto the page: XTest
// moves the pointer and holds the button, a GTK drag source offers the file
// as a URI list, and the page's own drop handling gets the drop.
TEST(Desktop, FileDroppedOnTheWindowReachesThePage) {
  ASSERT_EQ(run_json(*g_main, "return T.watchDrops()"), true);
  auto dir = std::filesystem::temp_directory_path() / ("wendral-drop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "dropped text\n";
  struct Source {
    std::string uri;
    bool begun = false, ended = false;
  } src{"file://" + (dir / "notes.txt").string() + "\r\n"};

  GtkWindow* target = native_window(*g_main);
  gtk_window_present(target);
  int tx = 0, ty = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(target)), &tx, &ty);
  int tw = gtk_widget_get_allocated_width(GTK_WIDGET(target)), th = gtk_widget_get_allocated_height(GTK_WIDGET(target));

  // The other program's window, beside ours.
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), tx + tw + 40, ty);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer s) {
                     static_cast<Source*>(s)->begun = true;
                   }), &src);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer s) {
                     static_cast<Source*>(s)->ended = true;
                   }), &src);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer s) {
                     const std::string& uri = static_cast<Source*>(s)->uri;
                     gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                            reinterpret_cast<const guchar*>(uri.data()), int(uri.size()));
                   }), &src);
  gtk_widget_show_all(win);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(win); }));
  int sx = 0, sy = 0;
  gdk_window_get_origin(gtk_widget_get_window(win), &sx, &sy);
  FakePointer pointer;
  ASSERT_TRUE(pointer.ok()) << "no XTest on this display";
  // Each step is handled before the next, as a hand moves.
  auto move = [&](int px, int py) {
    pointer.move_to(px, py);
    pump_until([&] {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())), nullptr,
                              &x, &y);
      return x == px && y == py;
    }, std::chrono::seconds(5));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  move(sx + 60, sy + 60);
  pointer.press(1);
  // Past the drag threshold, then across to the middle of the page.
  for (int i = 1; i <= 3 && !src.begun; i++) move(sx + 60 - 10 * i, sy + 60);
  EXPECT_TRUE(pump_until([&] { return src.begun; }, std::chrono::seconds(10)));
  const int cx = tx + tw / 2, cy = ty + th / 2;
  for (int i = 0; i <= 4; i++) move(sx + (cx - sx) * i / 4, sy + 60 + (cy - sy - 60) * i / 4);
  // The source tells the page where the drag is on each move, and the page
  // answers asynchronously: the pointer keeps moving a pixel, as a hand does.
  int wiggle = 0;
  EXPECT_TRUE(pump_until([&] {
    move(cx + (++wiggle % 2), cy);
    return run_json(*g_main, "return T.drops().over") > 0;
  }, std::chrono::seconds(10)));
  pointer.release(1);
  Json drops;
  EXPECT_TRUE(pump_until([&] {
    drops = run_json(*g_main, "return T.drops().drops");
    return drops.is_array() && !drops.empty();
  }, std::chrono::seconds(10))) << drops.dump();
  EXPECT_TRUE(pump_until([&] { return src.ended; }, std::chrono::seconds(10)));
  gtk_widget_destroy(win);
  std::filesystem::remove_all(dir);

  // One drop, carrying the dragged file's URI list.
  ASSERT_EQ(drops.size(), 1u) << drops.dump();
  const Json& types = drops[0]["types"];
  EXPECT_NE(std::find(types.begin(), types.end(), Json("text/uri-list")), types.end()) << drops.dump();
}

namespace {
// The mapped popup menu attached to `view`, if one is open.
GtkWidget* open_popup_over(GtkWidget* view) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child) &&
        gtk_menu_get_attach_widget(GTK_MENU(child)) == view)
      found = child;
  }
  g_list_free(tops);
  return found;
}
// The middle of the menu's item labelled `label`, in screen coordinates.
std::optional<std::pair<int, int>> item_middle(GtkWidget* menu, const char* label) {
  std::optional<std::pair<int, int>> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l && !out; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    const char* text = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
    if (!text || std::strcmp(text, label) != 0) continue;
    GtkWidget* top = gtk_widget_get_toplevel(item);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(item, top, gtk_widget_get_allocated_width(item) / 2,
                                     gtk_widget_get_allocated_height(item) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    out = std::make_pair(ox + x, oy + y);
  }
  g_list_free(items);
  return out;
}
}  // namespace

// The page builds a menu and pops it up: it opens at the pointer over the
// window, a click on an item (XTest, as a hand) reaches the page's handler
// with the item's id, and a check item's state follows the click.
TEST(Desktop, PageMenuPopsUpAtThePointerAndReportsTheChosenItem) {
  GtkWindow* target = native_window(*g_main);
  gtk_window_present(target);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(target)); }));
  GtkWidget* view = GTK_WIDGET(native_webview(*g_main));
  ASSERT_TRUE(view);
  FakePointer pointer;
  ASSERT_TRUE(pointer.ok()) << "no XTest on this display";
  int tx = 0, ty = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(target)), &tx, &ty);
  auto pointer_at = [](int px, int py) {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())), nullptr, &x,
                            &y);
    return x == px && y == py;
  };
  for (const char* label : {"Hello", "Wrap"}) {
    pointer.move_to(tx + 80, ty + 60);
    ASSERT_TRUE(pump_until([&] { return pointer_at(tx + 80, ty + 60); }, std::chrono::seconds(5)));
    EXPECT_EQ(run_json(*g_main, "return await T.popMenu()"), Json::parse(R"({"value":null})"));
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = open_popup_over(view)) != nullptr; }, std::chrono::seconds(10)))
        << label;
    // It opens where the pointer is.
    int mx = 0, my = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &mx, &my);
    EXPECT_LE(std::abs(mx - (tx + 80)), 2) << mx;
    EXPECT_LE(std::abs(my - (ty + 60)), 2) << my;
    auto at = item_middle(menu, label);
    ASSERT_TRUE(at) << label;
    pointer.move_to(at->first, at->second);
    ASSERT_TRUE(pump_until([&] { return pointer_at(at->first, at->second); }, std::chrono::seconds(5)));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    pointer.press(1);
    pointer.release(1);
    EXPECT_TRUE(pump_until([&] { return open_popup_over(view) == nullptr; }, std::chrono::seconds(10))) << label;
  }
  Json heard;
  EXPECT_TRUE(pump_until(
      [&] {
        heard = run_json(*g_main, "return await T.menuHeard()");
        return heard["heard"].size() == 2;
      },
      std::chrono::seconds(10)))
      << heard;
  EXPECT_EQ(heard["heard"], Json::array({"hello", "wrap"}));
  EXPECT_EQ(heard["wrapChecked"], true);
}

TEST(Desktop, GlRendererIsReadWithoutAWindow) {
  // Xvfb offers Mesa's software renderers only.
  std::string name = gl_renderer();
  if (name.empty()) GTEST_SKIP() << "no EGL on this machine";
  EXPECT_TRUE(is_software_renderer(name)) << name;
}

TEST(Desktop, GtkGlIsLeftOffOnlyWhileAskedAndNeverOverAUsersChoice) {
  const char* was = std::getenv("GDK_GL");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  struct Case {
    const char* name;
    bool off;
    const char* users;  // GDK_GL before, or none
    const char* during;
    const char* after;
  };
  const Case cases[] = {
      {"off, nothing set", true, nullptr, "disable", nullptr},
      {"off over the user's value", true, "always", "always", "always"},
      {"not asked for", false, nullptr, nullptr, nullptr},
  };
  auto value = [] {
    const char* v = std::getenv("GDK_GL");
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto want = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const auto& c : cases) {
    if (c.users) setenv("GDK_GL", c.users, 1);
    else unsetenv("GDK_GL");
    {
      GdkGlOff off(c.off);
      EXPECT_EQ(value(), want(c.during)) << c.name;
    }
    EXPECT_EQ(value(), want(c.after)) << c.name;
  }
  if (saved) setenv("GDK_GL", saved->c_str(), 1);
  else unsetenv("GDK_GL");
}

// Runs this test program again as a child with `args`; its combined output
// and wait status.
struct ChildRun {
  std::string out;
  int status = -1;
};
ChildRun run_self(const std::string& args) {
  ChildRun r;
  std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = pclose(p);
  return r;
}

TEST(Desktop, FailingSetupIsFatalWithItsMessage) {
  // The failing application runs in a child process of its own.
  auto [out, status] = run_self("--setup-fails");
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(out.find("fatal: Failed to setup app: no disk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fatal hook: Failed to setup app: no disk"), std::string::npos) << out;
}

TEST(Desktop, RestartRunsTheProgramAgainAndExitKeepsItsStatus) {
  auto marker = std::filesystem::temp_directory_path() / ("wendral-restart-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  auto [out, status] = run_self("--restart-once " + marker.string());
  std::filesystem::remove(marker);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 7) << out;
  EXPECT_NE(out.find("first run\nsecond run\n"), std::string::npos) << out;
}

// First run: leaves the marker and asks for a restart; second run: exit(7).
int restart_once(const std::filesystem::path& marker) {
  Builder b;
  b.assets({[](std::string_view) { return std::optional<Asset>(); }, nullptr});
  b.setup([marker](AppHandle& h) -> std::optional<std::string> {
    if (!std::filesystem::exists(marker)) {
      std::ofstream(marker) << "1";
      std::puts("first run");
      std::fflush(stdout);
      h.restart();
    } else {
      std::puts("second run");
      std::fflush(stdout);
      h.exit(7);
    }
    return std::nullopt;
  });
  return b.build()->run();
}

int setup_fails() {
  Builder b;
  b.assets({[](std::string_view) { return std::optional<Asset>(); }, nullptr});
  b.on_fatal([](const std::string& m) { std::fprintf(stderr, "fatal hook: %s\n", m.c_str()); });
  b.setup([](AppHandle&) -> std::optional<std::string> { return "no disk"; });
  return b.build()->run();
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--setup-fails") == 0) return setup_fails();
  if (argc >= 3 && std::strcmp(argv[1], "--restart-once") == 0) return restart_once(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixture folder>\n", argv[0]);
    return 2;
  }
  Tuning tuning;
  tuning.fallback_only_labels = {"fallback"};
  auto app = build_fixture_app(
      argv[1], g_rec,
      [](App& a) {
        g_app = &a;
        g_main = a.handle().window("main");
        if (!g_main || !wait_for_page(*g_main)) {
          std::fprintf(stderr, "the fixture page did not load\n");
          return 1;
        }
        int rc = RUN_ALL_TESTS();
        g_main.reset();
        return rc;
      },
      tuning);
  return app->run();
}
