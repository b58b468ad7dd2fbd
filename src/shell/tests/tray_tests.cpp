// The StatusNotifierItem tray on a private session bus: a fake watcher takes
// its registration, a host on another connection clicks it, reads its
// properties and its dbusmenu menu and chooses an item; without a watcher
// the fallback shows the icon.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugins/tests/fake_bus.hpp"
#include "shell/tray/tray.hpp"

namespace wendral::shell {
namespace {

using plugins::testing::FakeService;
using plugins::testing::PrivateBus;
using namespace std::chrono_literals;

// One private bus for the whole program, as the session bus: the menu
// library finds the session bus on its own.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override { bus_.reset(); }
  static const std::string& address() { return instance->bus_->address(); }
  static SessionBus* instance;

 private:
  std::unique_ptr<PrivateBus> bus_;
};
SessionBus* SessionBus::instance = static_cast<SessionBus*>(::testing::AddGlobalTestEnvironment(new SessionBus));

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)";

std::unique_ptr<FakeService> start_watcher() {
  return std::make_unique<FakeService>(SessionBus::address(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       kWatcherXml, [](const std::string&, GVariant*) { return g_variant_new("()"); });
}

// Runs this thread's main context (where the tray lives) until `done`.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 5000ms) {
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

struct CallResult {
  GVariant* value = nullptr;  // owned; null on error
  std::string error;
};

// A call as a desktop's tray host makes it, from a connection and thread of
// its own, while this thread keeps the tray's main context running.
CallResult host_call(const std::string& dest, const std::string& path, const std::string& iface,
                     const std::string& method, GVariant* params) {
  if (params) g_variant_ref_sink(params);
  auto done = std::async(std::launch::async, [&] {
    CallResult r;
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        SessionBus::address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (c) {
      r.value = g_dbus_connection_call_sync(c, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    if (err) {
      r.error = err->message;
      g_error_free(err);
    }
    return r;
  });
  pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; }, 10000ms);
  CallResult r = done.get();
  if (params) g_variant_unref(params);
  return r;
}

// The item name the watcher was given, once it has been given one.
std::string registered_name(const FakeService& watcher, std::size_t nth = 0) {
  auto calls = watcher.calls();
  if (calls.size() <= nth || calls[nth].method != "RegisterStatusNotifierItem") return {};
  const std::string& p = calls[nth].params;  // ('name',)
  auto a = p.find('\'');
  auto b = p.rfind('\'');
  return a == std::string::npos || b <= a ? std::string() : p.substr(a + 1, b - a - 1);
}

// The bus names now owned, as the bus daemon lists them.
std::string bus_names() {
  auto names = host_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  if (!names.value) return "error: " + names.error;
  gchar* printed = g_variant_print(names.value, FALSE);
  std::string out = printed;
  g_free(printed);
  g_variant_unref(names.value);
  return out;
}

// An earlier test's watcher and items leave the bus once the daemon has seen
// their connections close or their names released, which can be after the
// test has ended.
bool earlier_tests_gone() {
  return pump_until([] {
    auto names = bus_names();
    return names.find("org.kde.Status") == std::string::npos && !names.starts_with("error");
  });
}

struct Recorded {
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
};

TraySpec spec_for(Recorded& rec) {
  TraySpec spec;
  // Two pixels, RGBA: opaque red, half-transparent blue.
  spec.icon = WindowIcon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  spec.items = tray_menu_items();
  spec.on_menu = [&rec](std::string_view id) { rec.menu.emplace_back(id); };
  spec.on_icon = [&rec](const TrayIconEvent& ev) { rec.icon.push_back(ev); };
  return spec;
}

// The fallback's stand-in, with a way to see that it was asked.
std::function<std::unique_ptr<TrayBackend>()> fallback_into(FakeTray** out) {
  return [out] {
    auto fake = std::make_unique<FakeTray>();
    *out = fake.get();
    return fake;
  };
}

GVariant* property(GVariant* all, const char* name) {
  GVariant* dict = g_variant_get_child_value(all, 0);
  GVariant* v = g_variant_lookup_value(dict, name, nullptr);
  g_variant_unref(dict);
  return v;
}

TEST(StatusNotifierTray, RegistersWithTheWatcherTakesClicksAndExportsItsMenu) {
  auto watcher = start_watcher();
  Recorded rec;
  FakeTray* fallback = nullptr;
  auto tray = make_desktop_tray(fallback_into(&fallback));
  ASSERT_EQ(tray->create(spec_for(rec)), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !registered_name(*watcher).empty(); }));
  EXPECT_EQ(fallback, nullptr);
  const std::string name = registered_name(*watcher);
  EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u) << name;

  // What a host reads to draw the item.
  auto all = host_call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all.value) << all.error;
  struct Expected {
    const char* name;
    const char* printed;
  };
  for (const Expected& e : {Expected{"Category", "'ApplicationStatus'"}, Expected{"Status", "'Active'"},
                            Expected{"ItemIsMenu", "false"}, Expected{"Menu", "objectpath '/MenuBar'"},
                            Expected{"IconPixmap", "[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]"}}) {
    GVariant* v = property(all.value, e.name);
    ASSERT_TRUE(v) << e.name;
    gchar* printed = g_variant_print(v, TRUE);
    EXPECT_STREQ(printed, e.printed) << e.name;
    g_free(printed);
    g_variant_unref(v);
  }
  g_variant_unref(all.value);

  // Clicks: each a released click of its button, at whatever position.
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    auto r = host_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 640, 12));
    ASSERT_TRUE(r.value) << method << ": " << r.error;
    g_variant_unref(r.value);
  }
  auto scroll = host_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                          g_variant_new("(is)", 1, "vertical"));
  ASSERT_TRUE(scroll.value) << scroll.error;
  g_variant_unref(scroll.value);
  ASSERT_EQ(rec.icon.size(), 3u);
  const TrayIconEvent::Button buttons[] = {TrayIconEvent::Button::left, TrayIconEvent::Button::middle,
                                           TrayIconEvent::Button::right};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rec.icon[i].kind, TrayIconEvent::Kind::click);
    EXPECT_EQ(rec.icon[i].state, TrayIconEvent::State::up);
    EXPECT_EQ(rec.icon[i].button, buttons[i]);
  }

  // The menu, as the host shows it: the three items in order.
  CallResult layout;
  ASSERT_TRUE(pump_until([&] {
    layout = host_call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout.value != nullptr;
  })) << layout.error;
  GVariant* root = g_variant_get_child_value(layout.value, 1);  // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  std::vector<gint32> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) labels.emplace_back(label);
    ids.push_back(id);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout.value);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Wendral", "Check for Updates", "Quit"}));
  ASSERT_EQ(ids.size(), 3u);

  // Choosing "Check for Updates" reaches the menu handler with its id.
  auto clicked = host_call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", ids[1], "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(clicked.value) << clicked.error;
  g_variant_unref(clicked.value);
  ASSERT_TRUE(pump_until([&] { return !rec.menu.empty(); }));
  EXPECT_EQ(rec.menu, std::vector<std::string>{"update"});
}

// The panel restarts: the item registers with the new watcher.
TEST(StatusNotifierTray, RegistersAgainWhenTheWatcherComesBack) {
  auto watcher = start_watcher();
  Recorded rec;
  auto tray = make_desktop_tray(nullptr);
  ASSERT_EQ(tray->create(spec_for(rec)), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !registered_name(*watcher).empty(); }));
  const std::string name = registered_name(*watcher);
  watcher.reset();
  watcher = start_watcher();
  ASSERT_TRUE(pump_until([&] { return !registered_name(*watcher).empty(); }));
  EXPECT_EQ(registered_name(*watcher), name);
  auto r = host_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(r.value) << r.error;
  g_variant_unref(r.value);
  EXPECT_EQ(rec.icon.size(), 1u);
}

// The panel starts after the client: the fallback shows the icon until a
// watcher appears, then the item takes over and the fallback goes.
TEST(StatusNotifierTray, MovesToTheWatcherThatAppearsLater) {
  struct Fallback : FakeTray {
    explicit Fallback(bool* gone) : gone_(gone) {}
    ~Fallback() override { *gone_ = true; }
    bool* gone_;
  };
  ASSERT_TRUE(earlier_tests_gone()) << bus_names();
  bool made = false, gone = false;
  Recorded rec;
  auto tray = make_desktop_tray([&]() -> std::unique_ptr<TrayBackend> {
    made = true;
    return std::make_unique<Fallback>(&gone);
  });
  ASSERT_EQ(tray->create(spec_for(rec)), std::nullopt);
  EXPECT_TRUE(made);
  EXPECT_FALSE(gone);
  auto watcher = start_watcher();
  ASSERT_TRUE(pump_until([&] { return !registered_name(*watcher).empty(); }));
  EXPECT_TRUE(gone);
  auto r = host_call(registered_name(*watcher), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                     g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(r.value) << r.error;
  g_variant_unref(r.value);
  EXPECT_EQ(rec.icon.size(), 1u);
}

// No watcher answers: the fallback shows the icon and nothing of ours is on
// the bus; with no fallback the client goes on without a tray.
TEST(StatusNotifierTray, WithoutAWatcherTheFallbackShowsTheIcon) {
  ASSERT_TRUE(earlier_tests_gone()) << bus_names();
  Recorded rec;
  FakeTray* fallback = nullptr;
  auto tray = make_desktop_tray(fallback_into(&fallback));
  ASSERT_EQ(tray->create(spec_for(rec)), std::nullopt);
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->created());
  ASSERT_EQ(fallback->spec().items.size(), 3u);
  fallback->menu("quit");
  EXPECT_EQ(rec.menu, std::vector<std::string>{"quit"});

  const std::string names = bus_names();
  EXPECT_EQ(names.find("org.kde.StatusNotifierItem"), std::string::npos) << names;
  EXPECT_FALSE(names.starts_with("error")) << names;

  auto bare = make_desktop_tray(nullptr);
  EXPECT_EQ(bare->create(spec_for(rec)), std::nullopt);
}

}  // namespace
}  // namespace wendral::shell
