// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported as com.canonical.dbusmenu (libdbusmenu-glib). Desktops that show
// tray icons host such items: a primary click reaches us as Activate, which
// the icon handler turns into a released click. Where no
// StatusNotifierWatcher answers, the fallback backend shows the icon.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/log.hpp"
#include "platform/gtk/signal.hpp"
#include "shell/tray/tray.hpp"

namespace wendral::shell {
namespace {

// Puts the tray icon on the session bus and picks which backend shows it. DesktopTray::create
// looks for a watcher and builds either a StatusNotifierTray or the fallback; without a watcher it
// also keeps watching, and swaps backends once one appears. StatusNotifierTray exports its object
// and menu first, then takes a bus name, then registers with the watcher. Clicks and menu choices
// come back through static callbacks that carry the object as a raw pointer, so both destructors
// end their watches before releasing the rest.
constexpr const char* kTarget = "wendral::shell::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// create registers interfaces[0] of this node, so the item interface must stay first. The types
// declared here must match the variants built in on_get_property, and a property added here needs
// a branch there, or reading it ends in the unknown-property error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Counts the items created in this process and is not lowered when one goes, so a later item does
// not reuse the id or bus name of an earlier one.
std::atomic<int> g_instances{0};

// Asks the bus daemon whether `name` has an owner now.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* err = nullptr;
  // Blocks the caller for at most 2000 ms. A failed or timed-out call counts as "no owner", which
  // sends DesktopTray::create to the fallback.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  if (!r) {
    g_error_free(err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// Owns `name` at once; false when another connection holds it.
bool request_name(GDBusConnection* bus, const std::string& name) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, &err);
  if (!r) {
    g_error_free(err);
    return false;
  }
  guint32 code = 0;
  g_variant_get(r, "(u)", &code);
  g_variant_unref(r);
  // Reply 1 means this connection has just become the primary owner. A name held elsewhere gives 3
  // because queueing is off, so this is false and the caller must not release the name later.
  return code == 1;
}

// One icon on the bus. It owns the bus reference passed to its constructor, and its address is the
// user data of the object registration, the name watch and the menu signals, so it must not move
// while these exist.
class StatusNotifierTray : public TrayBackend {
 public:
  explicit StatusNotifierTray(GDBusConnection* bus) : bus_(bus) {}

  // Also runs after a create that stopped half way, so each handle is tested first: zero or null
  // means that step was not reached.
  ~StatusNotifierTray() override {
    // The server may still hold the items for a moment: no activation may
    // reach this object once it is gone.
    item_signals_.clear();
    if (watch_) g_bus_unwatch_name(watch_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    // Only a name obtained by request_name is given back; when that failed, name_ holds the
    // connection's unique name, which is not ours to release. The call has no callback, so nothing
    // waits for the reply.
    if (owns_name_)
      g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (pixmap_) g_variant_unref(pixmap_);
    if (node_) g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
  }

  // Returns nothing on success or an error text. Success means the item is exported, not that it
  // is displayed: registration with the watcher happens later in on_watcher_appeared, and a
  // refusal there is only logged.
  std::optional<std::string> create(TraySpec spec) override {
    spec_ = std::move(spec);
    const int n = ++g_instances;
    // For process 4242 the first item gets "wendral-4242" and the second "wendral-4242-2".
    id_ = "wendral-" + std::to_string(getpid()) + (n > 1 ? "-" + std::to_string(n) : "");
    menu_path_ = "/MenuBar";
    // The builder returns a floating variant; sinking it makes this object the owner, so the
    // pixmap can be handed out for each property read until the destructor drops it.
    pixmap_ = g_variant_ref_sink(icon_pixmap(spec_.icon));

    GError* err = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kItemXml, &err);
    if (!node_) return take_error("tray item interface", err);
    // There is no setter because the interface declares its properties as read-only.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_call, &StatusNotifierTray::on_get_property,
                                                nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierItem", node_->interfaces[0], &vtable,
                                                      this, nullptr, &err);
    if (!registration_) return take_error("tray item", err);

    // Must come before the watch below: a host may read the Menu property and open that path as
    // soon as the item is registered.
    build_menu();

    // The conventional name hosts look for; the unique name serves when
    // another process of ours holds it.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(n);
    owns_name_ = request_name(bus_, name_);
    // From here name_ is whatever hosts can reach us by, and on_watcher_appeared sends it as it
    // stands.
    if (!owns_name_) name_ = g_dbus_connection_get_unique_name(bus_);

    // Register now and again whenever the watcher (the panel) restarts.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierTray::on_watcher_appeared, nullptr, this, nullptr);
    return std::nullopt;
  }

 private:
  static std::string take_error(const char* what, GError* err) {
    std::string text = std::string(what) + ": " + (err ? err->message : "failed");
    if (err) g_error_free(err);
    return text;
  }

  // The icon as ARGB32 in network byte order, as the protocol carries it.
  static GVariant* icon_pixmap(const WindowIcon& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // Negative sizes count as 0, so they cannot turn into huge unsigned values. With no pixels, or
    // a buffer that is not exactly 4 bytes per pixel, the result is an empty array, still of the
    // right type.
    const std::size_t pixels = std::size_t(icon.width > 0 ? icon.width : 0) * std::size_t(icon.height > 0 ? icon.height : 0);
    if (pixels > 0 && icon.rgba.size() == pixels * 4) {
      std::vector<std::uint8_t> argb(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha moves from last to first: the RGBA bytes 10, 20, 30, 40 become 40, 10, 20, 30.
        // Writing single bytes keeps the order the same on any host.
        argb[i * 4] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
      }
      // The array is copied into the variant, so argb may go out of scope.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  void build_menu() {
    server_ = dbusmenu_server_new(menu_path_.c_str());
    root_ = dbusmenu_menuitem_new();
    for (std::size_t i = 0; i < spec_.items.size(); ++i) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, spec_.items[i].text.c_str());
      // The item carries its position in spec_.items rather than a pointer, and on_item looks the
      // id up again. The list must therefore keep its order after this.
      g_object_set_data(G_OBJECT(item), "wendral-index", GSIZE_TO_POINTER(i));
      // Keeping the connection in item_signals_ lets the destructor cut it even while the server
      // still holds the item.
      item_signals_.emplace_back(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(&StatusNotifierTray::on_item), this);
      dbusmenu_menuitem_child_append(root_, item);
      g_object_unref(item);  // the parent holds it
    }
    dbusmenu_server_set_root(server_, root_);
  }

  static void on_item(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierTray*>(self_ptr);
    auto i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "wendral-index"));
    if (i < self->spec_.items.size() && self->spec_.on_menu) self->spec_.on_menu(self->spec_.items[i].id);
  }

  // Runs for a watcher that is already there when the watch starts and again for each new owner of
  // the name, so a restarted panel learns of the icon again.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierTray*>(self_ptr);
    // No object pointer goes with the reply handler, so a reply that arrives after this tray is
    // destroyed touches none of its fields.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &StatusNotifierTray::on_registered, nullptr);
  }

  static void on_registered(GObject* bus, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
    if (r) {
      g_variant_unref(r);
      return;
    }
    log::warn(kTarget, "tray: the status notifier watcher refused the icon: {}", err ? err->message : "");
    if (err) g_error_free(err);
  }

  // Every click reaches the icon handler as a released click of its button:
  // the protocol reports only the click itself, at the pointer.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierTray*>(self_ptr);
    std::string_view m = method;
    // Stays empty for Scroll, which is answered but not passed on.
    std::optional<TrayIconEvent::Button> button;
    if (m == "Activate") button = TrayIconEvent::Button::left;
    else if (m == "SecondaryActivate") button = TrayIconEvent::Button::middle;
    else if (m == "ContextMenu") button = TrayIconEvent::Button::right;
    // Answered before the handler runs, so the calling host does not wait for whatever the handler
    // does. The null value stands for an empty result, which fits methods without output
    // arguments.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (button && self->spec_.on_icon)
      self->spec_.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, *button, TrayIconEvent::State::up});
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierTray*>(self_ptr);
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // GDBus drops one reference to the returned value, so an extra one is handed over and pixmap_
    // stays valid for the next read.
    if (p == "IconPixmap") return g_variant_ref(self->pixmap_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "", "");
    // The menu opens on the secondary button; a primary click is Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    if (p == "Title" || p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
        p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  GDBusConnection* bus_;
  // Kept for the life of the item, since the callbacks read its handlers and menu entries long
  // after create.
  TraySpec spec_;
  std::string id_, name_, menu_path_;
  bool owns_name_ = false;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint watch_ = 0;
  GVariant* pixmap_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<platform::SignalConnection> item_signals_;
};

// The status notifier item where a watcher answers; else the fallback until
// a watcher appears (a panel that starts after the client), then the item.
class DesktopTray : public TrayBackend {
 public:
  explicit DesktopTray(std::function<std::unique_ptr<TrayBackend>()> fallback) : fallback_(std::move(fallback)) {}
  ~DesktopTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    // The backend goes before the bus reference, and after the watch, so no late appearance can
    // build a new one during destruction.
    active_.reset();
    if (bus_) g_object_unref(bus_);
  }

  std::optional<std::string> create(TraySpec spec) override {
    spec_ = std::move(spec);
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) {
      log::info(kTarget, "tray: no session bus ({}); trying the indicator library", err ? err->message : "");
      if (err) g_error_free(err);
      return use_fallback();
    }
    if (name_has_owner(bus_, kWatcherName)) {
      // Set before the attempt, and no watch is started on this path: if the item fails, the
      // fallback stays for good.
      on_item_ = true;
      auto err = use_item();
      if (!err) return std::nullopt;
      log::warn(kTarget, "tray: {}; trying the indicator library", *err);
      return use_fallback();
    }
    log::info(kTarget, "tray: no status notifier watcher answers; trying the indicator library");
    // A watcher that starts between the check above and this call is not missed, as the watch also
    // reports an existing owner.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &DesktopTray::on_watcher_appeared, nullptr, this, nullptr);
    return use_fallback();
  }

 private:
  std::optional<std::string> use_item() {
    // The old backend goes first so that two icons are not shown at once. If create then fails,
    // active_ is left empty and the caller has to call use_fallback.
    active_.reset();
    // The item unreferences the bus in its destructor, so it is given a reference of its own.
    auto item = std::make_unique<StatusNotifierTray>(G_DBUS_CONNECTION(g_object_ref(bus_)));
    auto err = item->create(spec_);
    if (!err) active_ = std::move(item);
    return err;
  }
  std::optional<std::string> use_fallback() {
    active_ = fallback_ ? fallback_() : nullptr;
    if (!active_) {
      log::warn(kTarget, "tray: neither a status notifier watcher nor the indicator library; running without a tray icon");
      // Having no backend is reported as success, so the caller carries on without an icon; only
      // an error from the fallback's own create is passed up.
      return std::nullopt;
    }
    return active_->create(spec_);
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DesktopTray*>(self_ptr);
    // The move happens once. Later watcher restarts are handled by the item's own watch, and a
    // failed move is not tried again.
    if (self->on_item_) return;
    self->on_item_ = true;
    log::info(kTarget, "tray: a status notifier watcher appeared; the icon moves to it");
    if (auto err = self->use_item()) {
      log::warn(kTarget, "tray: {}; the indicator library keeps the icon", *err);
      // use_item has already destroyed the earlier fallback, so this builds a new one from the
      // factory. An error from it is dropped, as there is no caller to take it.
      self->use_fallback();
    }
  }

  std::function<std::unique_ptr<TrayBackend>()> fallback_;
  // Each backend gets a copy, because a second one may need the same icon, menu and handlers
  // later.
  TraySpec spec_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  bool on_item_ = false;
  std::unique_ptr<TrayBackend> active_;
};

}  // namespace

// The factory is not called here but in use_fallback, and it can run twice: once at the start and
// again after a failed move. It must therefore give a fresh backend each time, and may be empty or
// return null.
std::unique_ptr<TrayBackend> make_desktop_tray(std::function<std::unique_ptr<TrayBackend>()> fallback) {
  return std::make_unique<DesktopTray>(std::move(fallback));
}

}  // namespace wendral::shell
