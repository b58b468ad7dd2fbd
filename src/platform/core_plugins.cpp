// The layer's own plugins: events, window and web view queries, images, menus,
// tray requests and the resource table they share.
#include "platform/core_plugins.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace wendral::platform {

namespace {

// A refused call: the text is the answer.
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Answers the calls pages make to the built-in plugins. core_plugin_call picks a function by
// plugin name; that function reads its arguments through the helpers below and returns the JSON
// answer, or throws CallError, whose text becomes the error answer. Images and menu nodes live in
// one CoreState under a shared sequence of resource ids, each tagged with the window label of the
// page that made it. CoreState's mutex is taken by the command functions, not by its own methods.
// Menus name their items by id, and a popup works on a copy of the menu, so the lock is free while
// the window shows it.
std::string bad_arg(std::string_view cmd, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(detail);
}

// Gives null for a payload that is not a JSON object, for a missing key and for an explicit JSON
// null, so optional arguments treat null as absent. The pointer leads into the payload's JSON and
// must not outlive it.
const Json* find(const Invocation& inv, std::string_view key) {
  const Json* j = inv.payload.json();
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() || it->is_null() ? nullptr : &*it;
}
const Json& need(const Invocation& inv, std::string_view cmd, std::string_view key) {
  // find() hides JSON null, so {"rid": null} is reported as a missing key.
  if (const Json* v = find(inv, key)) return *v;
  throw CallError(bad_arg(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key)));
}
std::string text_arg(const Invocation& inv, std::string_view cmd, std::string_view key) {
  const Json& v = need(inv, cmd, key);
  // An empty string passes; commands that need more check it themselves.
  if (!v.is_string()) throw CallError(bad_arg(cmd, key, "expected a string"));
  return v.get<std::string>();
}
bool bool_arg(const Invocation& inv, std::string_view cmd, std::string_view key) {
  const Json& v = need(inv, cmd, key);
  // Nothing is converted: 0, 1 and "true" are refused.
  if (!v.is_boolean()) throw CallError(bad_arg(cmd, key, "expected a boolean"));
  return v.get<bool>();
}
// A whole number, however the JSON reader typed it (0 may come signed).
bool is_count(const Json& v, std::uint64_t max) {
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // signed range would read as negative through int64_t.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
  // The sign is checked before the cast, which would turn -1 into a huge count. A number with a
  // fraction part, even 3.0, is no integer here and is refused.
  return v.is_number_integer() && v.get<std::int64_t>() >= 0 && std::uint64_t(v.get<std::int64_t>()) <= max;
}

std::uint32_t u32(const Json& v, std::string_view cmd, std::string_view key) {
  // Checked before the narrowing read below: 4294967295 passes and 4294967296 is refused instead
  // of becoming 0.
  if (!is_count(v, UINT32_MAX)) throw CallError(bad_arg(cmd, key, "expected u32"));
  return v.get<std::uint32_t>();
}
std::uint32_t u32_arg(const Invocation& inv, std::string_view cmd, std::string_view key) {
  return u32(need(inv, cmd, key), cmd, key);
}
double number_arg(const Invocation& inv, std::string_view cmd, std::string_view key) {
  const Json& v = need(inv, cmd, key);
  // Whole numbers pass too and are converted, so 3 arrives as 3.0.
  if (!v.is_number()) throw CallError(bad_arg(cmd, key, "expected a number"));
  return v.get<double>();
}
// Bytes as the page sends them: an array of 0..255, or the raw body.
Bytes bytes_arg(const Invocation& inv, std::string_view cmd, std::string_view key) {
  // A raw body is taken whole, and key is not looked at.
  if (const Bytes* raw = inv.payload.bytes()) return *raw;
  const Json& v = need(inv, cmd, key);
  if (!v.is_array()) throw CallError(bad_arg(cmd, key, "expected an array of bytes"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& b : v) {
    // Refuses 256, -1 and 1.5, so the cast below cannot change a value.
    if (!is_count(b, 255)) throw CallError(bad_arg(cmd, key, "expected an array of bytes"));
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

Json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }
Json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
Json monitor_json(const MonitorInfo& m) {
  // A monitor without a name reports null rather than an empty text.
  return {{"name", m.name.empty() ? Json() : Json(m.name)},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"scaleFactor", m.scale}};
}
Json monitor_or_null(const std::optional<MonitorInfo>& m) { return m ? monitor_json(*m) : Json(); }

}  // namespace

std::string not_on_linux(std::string_view plugin, std::string_view command) {
  // For example "plugin:window|activity_name is not available on Linux".
  return "plugin:" + std::string(plugin) + "|" + std::string(command) + " is not available on Linux";
}

bool is_core_plugin(std::string_view plugin) {
  // Keep this list in step with the chain in core_plugin_call. Builder::build() refuses
  // application plugins with these names, and route_call sends calls for them here first.
  for (std::string_view p : {"event", "window", "webview", "image", "resources", "menu", "tray"})
    if (p == plugin) return true;
  return false;
}

// ---- state ----------------------------------------------------------------

struct Image {
  // Four bytes per pixel, row after row with no padding, so the size is width × height × 4. The
  // image command "new" checks this and decode_image builds it so.
  Bytes rgba;
  std::uint32_t width = 0, height = 0;
};

// One menu, submenu or item the page made. Menus and submenus hold their
// items by resource id.
struct MenuNode {
  // Set when the node is made and not changed afterwards; the commands compare it with the kind
  // the page sends.
  std::string kind;  // Menu, Submenu, MenuItem, Predefined, Check, Icon
  // The name the page knows the item by and receives on activation. It is separate from the
  // resource id, and two items may share one.
  std::string id;
  std::string text;
  bool enabled = true;
  // After creation, commands read or set this for Check items only, and an activation flips it.
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<std::uint32_t> icon;  // an image resource
  std::optional<std::uint32_t> handler;  // the page's channel for activations
  // Closing an item leaves its id in here; a later lookup of that id is then refused by get().
  std::vector<std::uint32_t> items;
  bool holds_items() const { return kind == "Menu" || kind == "Submenu"; }
};

struct CoreState {
  // Guards everything below. add() and get() do not take it, so their callers must hold it, also
  // for as long as they use a reference from get().
  std::mutex mu;
  std::uint32_t next_rid = 1;
  std::uint64_t next_listener = 1;
  // Counts the default text ids of menu nodes, apart from the resource ids.
  std::uint64_t next_menu_id = 1;
  struct Entry {
    std::string owner;  // the window label: a page reaches only its own
    std::variant<Image, MenuNode> value;
  };
  // A std::map keeps its entries in place, so a MenuNode reference stays good while other nodes
  // are added.
  std::map<std::uint32_t, Entry> resources;
  // window label -> listener id -> event name
  std::map<std::string, std::map<std::uint64_t, std::string>> listeners;

  std::uint32_t add(std::string owner, std::variant<Image, MenuNode> value) {
    // Images and menu nodes draw from the same counter, so one id never names one of each.
    const std::uint32_t rid = next_rid++;
    resources.emplace(rid, Entry{std::move(owner), std::move(value)});
    return rid;
  }
  template <class T>
  T& get(const std::string& owner, std::uint32_t rid) {
    // An unknown id and another page's id get the same answer, so the error does not tell a page
    // which ids others hold.
    auto it = resources.find(rid);
    if (it == resources.end() || it->second.owner != owner)
      throw CallError("resource id " + std::to_string(rid) + " is invalid");
    // The id is the page's own but may name the other type, for example an image where a menu item
    // is needed.
    T* v = std::get_if<T>(&it->second.value);
    if (!v)
      throw CallError("resource id " + std::to_string(rid) + " is not " +
                      (std::is_same_v<T, Image> ? "an image" : "a menu item"));
    return *v;
  }
};

namespace {

// Calls without a web view share the empty label as their owner.
std::string owner_of(const Invocation& inv) { return inv.webview ? inv.webview->label() : std::string(); }

// ---- event ----------------------------------------------------------------

// Event names the page may use: letters, digits and - / : _
bool valid_event_name(const std::string& name) {
  // The loop below would let an empty name through. "app:ready/1" is accepted and "app ready" is
  // not.
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

Json event_call(CoreState& st, AppHandle* handle, std::string_view cmd, Invocation& inv) {
  const std::string full = "plugin:event|" + std::string(cmd);
  if (cmd == "emit" || cmd == "emit_to") {
    // The handle is empty until the GTK layer runs. The listener commands below do without it.
    if (!handle) throw CallError("events are not available before the application runs");
    const bool to_one = cmd == "emit_to";
    const Json* event = find(inv, "event");
    const Json* target = find(inv, "target");
    // find() returns null for a missing event, so the pointer is tested before the text is read.
    if (!event || !event->is_string() || event->get_ref<const std::string&>().empty())
      throw CallError(full + " expects a non-empty text `event`");
    if (to_one && (!target || !target->is_string())) throw CallError(full + " expects a text `target`");
    const Json* payload = find(inv, "payload");
    // A missing payload goes out as JSON null.
    Json value = payload ? *payload : Json();
    if (to_one) handle->emit_to(target->get<std::string>(), event->get<std::string>(), value);
    else handle->emit(event->get<std::string>(), value);
    // nullptr turns into JSON null, the answer of commands that have no result.
    return nullptr;
  }
  if (cmd == "listen" || cmd == "unlisten") {
    const std::string event = text_arg(inv, cmd, "event");
    if (!valid_event_name(event))
      throw CallError("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    // Held to the end of the block, since the listener table and its counter change together. A
    // CallError thrown meanwhile releases it.
    std::lock_guard lock(st.mu);
    // Creates an empty table at the first use of a label. Ids are looked up in the caller's table
    // only, so a page cannot remove another window's listener.
    auto& mine = st.listeners[owner_of(inv)];
    if (cmd == "listen") {
      const std::uint64_t id = st.next_listener++;
      mine.emplace(id, event);
      return id;
    }
    const Json& id = need(inv, cmd, "eventId");
    if (!is_count(id, UINT32_MAX)) throw CallError(bad_arg(cmd, "eventId", "expected u32"));
    // Unlistening twice, or a listener of another event, changes nothing.
    if (auto it = mine.find(id.get<std::uint64_t>()); it != mine.end() && it->second == event) mine.erase(it);
    return nullptr;
  }
  throw CallError("Command " + full + " not found");
}

// ---- window and webview ---------------------------------------------------

std::shared_ptr<Window> calling_window(Invocation& inv) {
  auto w = inv.webview ? inv.webview->window() : nullptr;
  // Without a web view w is empty and the test stops there, so inv.webview is not dereferenced.
  if (!w || !inv.webview->is_window_webview()) throw CallError("current webview is not a WebviewWindow");
  return w;
}

Json window_call(AppHandle* handle, std::string_view cmd, Invocation& inv) {
  if (cmd == "activity_name" || cmd == "scene_identifier") throw CallError(not_on_linux("window", cmd));
  // Answered before calling_window(), so it needs no window of its own. Before the application
  // runs there is no handle and the list is empty.
  if (cmd == "get_all_windows") {
    Json labels = Json::array();
    if (handle)
      for (auto& l : handle->window_labels()) labels.push_back(l);
    return labels;
  }
  auto w = calling_window(inv);
  using Op = void (*)(Window&);
  // The lambdas capture nothing and so convert to plain function pointers. A new action without
  // arguments or result needs only a line here.
  static const std::pair<std::string_view, Op> actions[] = {
      {"minimize", [](Window& x) { x.minimize(); }},
      {"maximize", [](Window& x) { x.maximize(); }},
      {"unmaximize", [](Window& x) { x.unmaximize(); }},
      {"toggle_maximize", [](Window& x) { x.toggle_maximize(); }},
      {"close", [](Window& x) { x.close(); }},
      {"start_dragging", [](Window& x) { x.start_dragging(); }},
      {"show", [](Window& x) { x.show(); }},
      {"hide", [](Window& x) { x.hide(); }},
      {"set_focus", [](Window& x) { x.set_focus(); }},
  };
  for (const auto& [name, op] : actions)
    if (name == cmd) {
      op(*w);
      return nullptr;
    }
  // The title bar's double click: only a window that may be maximized.
  if (cmd == "internal_toggle_maximize") {
    // A window that is not resizable ignores the request without an error.
    if (w->flags().resizable) w->toggle_maximize();
    return nullptr;
  }
  using Query = Json (*)(Window&);
  // Like the actions, but the returned JSON is the answer. Queries that take arguments or can fail
  // are handled after the table.
  static const std::pair<std::string_view, Query> queries[] = {
      {"is_maximized", [](Window& x) { return Json(x.is_maximized()); }},
      {"is_minimized", [](Window& x) { return Json(x.is_minimized()); }},
      {"is_focused", [](Window& x) { return Json(x.is_focused()); }},
      {"is_visible", [](Window& x) { return Json(x.is_visible()); }},
      {"is_decorated", [](Window& x) { return Json(x.is_decorated()); }},
      {"is_always_on_top", [](Window& x) { return Json(x.flags().always_on_top); }},
      {"is_closable", [](Window& x) { return Json(x.flags().closable); }},
      {"is_enabled", [](Window& x) { return Json(x.flags().enabled); }},
      {"is_fullscreen", [](Window& x) { return Json(x.flags().fullscreen); }},
      {"is_maximizable", [](Window& x) { return Json(x.flags().maximizable); }},
      {"is_minimizable", [](Window& x) { return Json(x.flags().minimizable); }},
      {"is_resizable", [](Window& x) { return Json(x.flags().resizable); }},
      {"scale_factor", [](Window& x) { return Json(x.scale_factor()); }},
      {"inner_size", [](Window& x) { return size_json(x.inner_size()); }},
      {"outer_size", [](Window& x) { return size_json(x.outer_size()); }},
      {"inner_position", [](Window& x) { return position_json(x.inner_position()); }},
      {"outer_position", [](Window& x) { return position_json(x.outer_position()); }},
      {"title", [](Window& x) { return Json(x.title()); }},
      {"theme", [](Window& x) { return Json(x.theme()); }},
      {"current_monitor", [](Window& x) { return monitor_or_null(x.current_monitor()); }},
      {"primary_monitor", [](Window& x) { return monitor_or_null(x.primary_monitor()); }},
      {"available_monitors",
       [](Window& x) {
         Json all = Json::array();
         for (const auto& m : x.monitors()) all.push_back(monitor_json(m));
         return all;
       }},
  };
  for (const auto& [name, q] : queries)
    if (name == cmd) return q(*w);
  if (cmd == "cursor_position") {
    // An unknown position is an error here, not null.
    auto p = w->cursor_position();
    if (!p) throw CallError("the pointer's position is unknown");
    return position_json(*p);
  }
  if (cmd == "monitor_from_point") {
    const double x = number_arg(inv, cmd, "x"), y = number_arg(inv, cmd, "y");
    // The right and bottom edges are outside. With two monitors 1920 wide side by side, at x 0 and
    // 1920, the point x = 1920 belongs to the second only.
    for (const auto& m : w->monitors())
      if (x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height)
        return monitor_json(m);
    // No monitor holds the point, which is an answer and not an error.
    return nullptr;
  }
  throw CallError("Command plugin:window|" + std::string(cmd) + " not found");
}

Json webview_call(AppHandle* handle, std::string_view cmd, Invocation& inv) {
  if (cmd == "get_all_webviews") {
    // Each window has exactly one web view, labelled as its window.
    Json all = Json::array();
    if (handle)
      for (auto& l : handle->window_labels()) all.push_back({{"label", l}, {"windowLabel", l}});
    return all;
  }
  // The commands from here on act on the caller's own window.
  auto w = calling_window(inv);
  if (cmd == "webview_position") return position_json(w->webview_position());
  if (cmd == "webview_size") return size_json(w->webview_size());
  if (cmd == "internal_toggle_devtools") {
    if (!w->toggle_devtools()) throw CallError("developer tools are turned off in this build");
    return nullptr;
  }
  throw CallError("Command plugin:webview|" + std::string(cmd) + " not found");
}

// ---- image and resources --------------------------------------------------

// Decodes PNG, JPEG, ICO and the other formats the image loader knows.
Image decode_image(const Bytes& data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  // The whole file goes in at once; the loader finds the format from the data.
  bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &err);
  // A loader must be closed before its last reference goes, so close runs even after a failed
  // write, which is why "&& ok" stands last. It then gets no error slot, because err already holds
  // the write's error and a GError must not be overwritten.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  // Borrowed from the loader, not owned.
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    // Both steps can succeed without yielding a picture, and then err is empty. The message is
    // copied before the error is freed.
    std::string why = err ? err->message : "unknown image format";
    if (err) g_error_free(err);
    g_object_unref(loader);
    throw CallError("could not decode the image: " + why);
  }
  if (err) g_error_free(err);
  // Either branch gives a reference of our own, so the loader can go and one unref at the end is
  // right for both. FALSE means no colour is made transparent; the added alpha is opaque.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? g_object_ref(pb) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  g_object_unref(loader);
  Image img;
  img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  // Rows may be padded, so they are copied one by one: at width 3 each row gives 12 bytes,
  // whatever the stride is.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* px = gdk_pixbuf_read_pixels(rgba);
  img.rgba.reserve(std::size_t(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y)
    img.rgba.insert(img.rgba.end(), px + std::size_t(y) * stride, px + std::size_t(y) * stride + img.width * 4);
  g_object_unref(rgba);
  return img;
}

// A page picks an image file itself; the size cap keeps a stray path (a
// device, a huge file) from filling memory.
constexpr std::size_t kMaxImageFile = 64u << 20;

Bytes read_image_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw CallError("could not read the image file " + path);
  Bytes out;
  char buf[65536];
  // The last, short read sets the fail state but still delivers bytes, which gcount() reports. A
  // file of 70000 bytes is read as 65536, then 4464, then 0, which ends the loop.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    out.insert(out.end(), buf, buf + f.gcount());
    // Checked after each chunk, so an endless source is stopped at most one buffer past the cap. A
    // file of exactly 64 MiB passes.
    if (out.size() > kMaxImageFile) throw CallError("the image file " + path + " is larger than 64 MiB");
  }
  return out;
}

void image_call(CoreState& st, std::string_view cmd, Invocation& inv) {
  const std::string owner = owner_of(inv);
  // This function answers by itself instead of returning JSON, because "rgba" replies with raw
  // bytes.
  auto& r = inv.responder;
  if (cmd == "new") {
    Image img;
    img.rgba = bytes_arg(inv, cmd, "rgba");
    img.width = u32_arg(inv, cmd, "width");
    img.height = u32_arg(inv, cmd, "height");
    // A 2 × 3 image must bring exactly 24 bytes.
    if (img.rgba.size() != std::uint64_t(img.width) * img.height * 4)
      throw CallError("the RGBA data holds " + std::to_string(img.rgba.size()) + " bytes, not width × height × 4");
    std::lock_guard lock(st.mu);
    r.ok(st.add(owner, std::move(img)));
  } else if (cmd == "from_bytes" || cmd == "from_path") {
    // Reading and decoding happen before the lock is taken, so a large image does not hold up
    // other users of the state.
    Image img =
        decode_image(cmd == "from_bytes" ? bytes_arg(inv, cmd, "bytes") : read_image_file(text_arg(inv, cmd, "path")));
    std::lock_guard lock(st.mu);
    r.ok(st.add(owner, std::move(img)));
  } else if (cmd == "rgba" || cmd == "size") {
    const std::uint32_t rid = u32_arg(inv, cmd, "rid");
    std::lock_guard lock(st.mu);
    // img refers into the table, so the answer is given while the lock is held.
    const Image& img = st.get<Image>(owner, rid);
    if (cmd == "rgba") r.ok_bytes(img.rgba);
    else r.ok(Json{{"width", img.width}, {"height", img.height}});
  } else {
    throw CallError("Command plugin:image|" + std::string(cmd) + " not found");
  }
}

Json resources_call(CoreState& st, std::string_view cmd, Invocation& inv) {
  if (cmd != "close") throw CallError("Command plugin:resources|" + std::string(cmd) + " not found");
  const std::uint32_t rid = u32_arg(inv, cmd, "rid");
  std::lock_guard lock(st.mu);
  // Looked up by hand rather than with get(), because an image and a menu node are closed alike.
  auto it = st.resources.find(rid);
  if (it == st.resources.end() || it->second.owner != owner_of(inv))
    throw CallError("resource id " + std::to_string(rid) + " is invalid");
  // Only this entry goes. Closing a menu does not close its items, nor does closing an item take
  // it out of its menus.
  st.resources.erase(it);
  return nullptr;
}

// ---- menu -----------------------------------------------------------------

constexpr std::array<std::string_view, 6> kMenuKinds{"Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon"};

// Menus live here as models, owned by the page that made them. The windows
// draw their own title bars, so no menu becomes a native menu bar; a popup
// is shown by the calling window at the pointer.
Json menu_ref(std::uint32_t rid, const MenuNode& n) { return Json::array({rid, n.id, n.kind}); }

MenuNode& menu_node(CoreState& st, const std::string& owner, std::uint32_t rid, std::string_view kind) {
  MenuNode& n = st.get<MenuNode>(owner, rid);
  // The page sends the kind along with the id, and a mismatch is refused. An empty kind skips the
  // test, for ids that come from a menu's own list.
  if (!kind.empty() && n.kind != kind)
    throw CallError("resource id " + std::to_string(rid) + " is a " + n.kind + ", not a " + std::string(kind));
  return n;
}

std::string kind_arg(const Invocation& inv, std::string_view cmd) {
  std::string kind = text_arg(inv, cmd, "kind");
  // The comparison is exact, so "menu" is not "Menu".
  for (auto k : kMenuKinds)
    if (k == kind) return kind;
  throw CallError(bad_arg(cmd, "kind", "unknown variant `" + kind + "`"));
}

// [[rid, kind], ...] -> rids, each an existing item of this page that is not
// a Menu (a menu cannot be nested).
std::vector<std::uint32_t> item_list(CoreState& st, const std::string& owner, const Json& items, std::string_view cmd) {
  // Every entry is checked before the list is returned, so callers change a menu only when all
  // items are good. Order and repeated ids are kept.
  if (!items.is_array()) throw CallError(bad_arg(cmd, "items", "expected an array of [rid, kind]"));
  std::vector<std::uint32_t> out;
  for (const auto& it : items) {
    if (!it.is_array() || it.size() != 2 || !it[1].is_string())
      throw CallError(bad_arg(cmd, "items", "expected an array of [rid, kind]"));
    const std::uint32_t rid = u32(it[0], cmd, "items");
    // This also proves that the id exists and belongs to the page.
    MenuNode& n = menu_node(st, owner, rid, it[1].get<std::string>());
    if (n.kind == "Menu") throw CallError("a menu cannot be an item of another menu");
    out.push_back(rid);
  }
  return out;
}

std::uint32_t new_menu_node(CoreState& st, const std::string& owner, std::string kind, const Json& options,
                            std::string_view cmd) {
  MenuNode n;
  n.kind = std::move(kind);
  // Null options mean defaults throughout.
  if (!options.is_null() && !options.is_object()) throw CallError(bad_arg(cmd, "options", "expected an object"));
  // A key set to null counts as absent, as in find().
  auto opt = [&](const char* key) -> const Json* {
    if (!options.is_object()) return nullptr;
    auto it = options.find(key);
    return it == options.end() || it->is_null() ? nullptr : &*it;
  };
  auto text_opt = [&](const char* key) -> std::optional<std::string> {
    const Json* v = opt(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw CallError(bad_arg(cmd, "options", std::string(key) + " must be a string"));
    return v->get<std::string>();
  };
  // The fallback applies only to an absent key; a value of the wrong type is refused.
  auto bool_opt = [&](const char* key, bool fallback) {
    const Json* v = opt(key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw CallError(bad_arg(cmd, "options", std::string(key) + " must be a boolean"));
    return v->get<bool>();
  };
  // The argument of value_or is computed even when the page gives an id, so the counter advances
  // with every node and default ids can have gaps.
  n.id = text_opt("id").value_or(std::to_string(st.next_menu_id++));
  n.text = text_opt("text").value_or("");
  // A text given by the page wins over the item's name.
  if (n.kind == "Predefined" && n.text.empty()) {
    // {"item": "Copy"} or {"item": {"About": null}}: the item's name is its text.
    if (const Json* item = opt("item")) {
      if (item->is_string()) n.text = item->get<std::string>();
      else if (item->is_object() && !item->empty()) n.text = item->begin().key();
    }
  }
  n.enabled = bool_opt("enabled", true);
  n.checked = bool_opt("checked", false);
  n.accelerator = text_opt("accelerator");
  if (const Json* icon = opt("icon")) n.icon = u32(*icon, cmd, "options");
  if (const Json* handler = opt("handler")) {
    // Anything but a string that parses as a channel id is refused, rather than making an item
    // that answers to nobody.
    auto id = handler->is_string() ? Channel::parse_id(handler->get_ref<const std::string&>()) : std::nullopt;
    if (!id) throw CallError(bad_arg(cmd, "options", "handler must be a channel"));
    n.handler = *id;
  }
  if (const Json* items = opt("items")) {
    // Even an empty list is refused for the other kinds.
    if (!n.holds_items()) throw CallError("only a menu or a submenu holds items");
    n.items = item_list(st, owner, *items, cmd);
  }
  // The node is stored last, so a bad option throws without leaving a half-made resource behind.
  return st.add(owner, std::move(n));
}

// The entries of a menu or submenu as the window shows them. A submenu met
// again inside itself is refused: it would never end.
std::vector<PopupMenuEntry> popup_entries(CoreState& st, const std::string& owner, const MenuNode& m,
                                          std::vector<std::uint32_t>& path) {
  std::vector<PopupMenuEntry> out;
  for (std::uint32_t rid : m.items) {
    // Throws when an item was closed while still listed, and the whole popup is then refused.
    const MenuNode& n = menu_node(st, owner, rid, "");
    // MenuItem and Icon nodes keep the kind that a new entry starts with.
    PopupMenuEntry e;
    e.rid = rid;
    e.text = n.text;
    e.enabled = n.enabled;
    e.checked = n.checked;
    if (n.kind == "Check") e.kind = PopupMenuEntry::Kind::check;
    else if (n.kind == "Predefined")
      e.kind = n.text == "Separator" ? PopupMenuEntry::Kind::separator : PopupMenuEntry::Kind::predefined;
    if (n.kind == "Submenu") {
      if (std::find(path.begin(), path.end(), rid) != path.end())
        throw CallError("plugin:menu|popup: submenu " + std::to_string(rid) + " holds itself");
      e.kind = PopupMenuEntry::Kind::submenu;
      // path holds only the submenus open at this point, and pop_back() below takes this one out
      // again. The same submenu may thus stand twice side by side, but if 5 holds 6 and 6 holds 5,
      // then popping up 5 reaches 5 again with path {5, 6} and is refused.
      path.push_back(rid);
      e.items = popup_entries(st, owner, n, path);
      path.pop_back();
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Shows the page's menu over its own window. An activation flips a check
// item's state and sends the item's id to the item's handler channel, or to
// the popped menu's when the item has none.
Json menu_popup(const std::shared_ptr<CoreState>& state, Invocation& inv) {
  const std::string owner = owner_of(inv);
  const std::string_view cmd = "popup";
  std::shared_ptr<Window> window = inv.webview ? inv.webview->window() : nullptr;
  if (!window) throw CallError("plugin:menu|popup needs a window to show the menu over");
  // The label is optional, and the only one accepted is the caller's own.
  if (const Json* label = find(inv, "window")) {
    if (!label->is_string()) throw CallError(bad_arg(cmd, "window", "expected a string"));
    if (label->get_ref<const std::string&>() != owner)
      throw CallError("plugin:menu|popup: a page shows menus over its own window only");
  }
  std::vector<PopupMenuEntry> entries;
  std::optional<std::uint32_t> menu_handler;
  {
    // Covers only the copying. m must not be used after this block, so the entries and the handler
    // are taken out of it here.
    std::lock_guard lock(state->mu);
    const std::uint32_t rid = u32_arg(inv, cmd, "rid");
    const std::string kind = kind_arg(inv, cmd);
    const MenuNode& m = menu_node(*state, owner, rid, kind);
    if (!m.holds_items()) throw CallError("plugin:menu|popup needs a menu or a submenu");
    // Starting with the popped node itself catches a submenu that holds the one being shown.
    std::vector<std::uint32_t> path{rid};
    entries = popup_entries(*state, owner, m, path);
    menu_handler = m.handler;
  }
  // Taken without the lock: the window may wait for the main thread, where
  // activations take it.
  auto activated = [weak = std::weak_ptr<CoreState>(state), owner, sink = inv.webview->channels(),
                    menu_handler](std::uint32_t rid) {
    // The weak pointer lets the callback outlive the state without keeping it alive; an activation
    // after that does nothing.
    auto st = weak.lock();
    if (!st) return;
    std::optional<std::uint32_t> handler;
    std::string id;
    {
      std::lock_guard lock(st->mu);
      // get() is not used because it throws, and here no call is waiting for an error answer.
      auto it = st->resources.find(rid);
      if (it == st->resources.end() || it->second.owner != owner) return;  // released meanwhile
      auto* n = std::get_if<MenuNode>(&it->second.value);
      if (!n) return;
      // Flipped here, so the next popup and "is_checked" show the new state without a call from
      // the page.
      if (n->kind == "Check") n->checked = !n->checked;
      id = n->id;
      // The fallback is the handler of the menu that was popped up, not that of a submenu in
      // between.
      handler = n->handler ? n->handler : menu_handler;
    }
    // Sent after the lock is released, from copies of the id and the handler.
    if (handler && sink) Channel(sink, *handler).send(Json(id));
  };
  if (auto error = window->popup_menu(std::move(entries), std::move(activated))) throw CallError(*error);
  return nullptr;
}

Json menu_call(const std::shared_ptr<CoreState>& state, std::string_view cmd, Invocation& inv) {
  CoreState& st = *state;
  const std::string owner = owner_of(inv);
  // Must come before the lock below: menu_popup takes the same mutex, and locking a std::mutex
  // twice on one thread is an error.
  if (cmd == "popup") return menu_popup(state, inv);
  static constexpr std::string_view menu_bars[] = {"set_as_app_menu", "set_as_window_menu",
                                                   "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"};
  for (auto s : menu_bars)
    if (s == cmd) throw CallError(not_on_linux("menu", cmd));
  // Held for all remaining commands, so references to nodes stay valid until the answer is built.
  std::lock_guard lock(st.mu);
  if (cmd == "new") {
    std::string kind = kind_arg(inv, cmd);
    const Json* options = find(inv, "options");
    const std::uint32_t rid = new_menu_node(st, owner, kind, options ? *options : Json(), cmd);
    // The id is read back from the stored node because it may have been generated.
    return Json::array({rid, menu_node(st, owner, rid, kind).id});
  }
  if (cmd == "create_default") {
    // The edit commands a text field needs, and the window's own.
    auto predefined = [&](const char* name) {
      // The pair [rid, kind] is the form that item_list() reads.
      return Json::array({new_menu_node(st, owner, "Predefined", Json{{"item", name}}, cmd), "Predefined"});
    };
    Json edit_items = Json::array({predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                                   predefined("Copy"), predefined("Paste"), predefined("SelectAll")});
    Json window_items = Json::array({predefined("Minimize"), predefined("Maximize"), predefined("CloseWindow")});
    // Built from the inside out, since item_list() accepts only items that exist. The whole makes
    // 13 resources: ten items, two submenus and the menu, all owned by the page.
    const auto edit = new_menu_node(st, owner, "Submenu", Json{{"text", "Edit"}, {"items", edit_items}}, cmd);
    const auto window = new_menu_node(st, owner, "Submenu", Json{{"text", "Window"}, {"items", window_items}}, cmd);
    const auto menu = new_menu_node(
        st, owner, "Menu",
        Json{{"items", Json::array({Json::array({edit, "Submenu"}), Json::array({window, "Submenu"})})}}, cmd);
    return Json::array({menu, menu_node(st, owner, menu, "Menu").id});
  }
  // Every command from here on names an existing node by id and kind.
  const std::uint32_t rid = u32_arg(inv, cmd, "rid");
  const std::string kind = kind_arg(inv, cmd);
  MenuNode& n = menu_node(st, owner, rid, kind);
  auto container = [&]() -> MenuNode& {
    if (!n.holds_items()) throw CallError("plugin:menu|" + std::string(cmd) + " needs a menu or a submenu");
    return n;
  };
  if (cmd == "append" || cmd == "prepend" || cmd == "insert") {
    MenuNode& m = container();
    // Checked in full before m.items changes, so one bad item leaves the menu untouched.
    auto add = item_list(st, owner, need(inv, cmd, "items"), cmd);
    std::size_t at = cmd == "append" ? m.items.size() : 0;
    if (cmd == "insert") {
      at = u32_arg(inv, cmd, "position");
      // A position equal to the size is allowed and appends. With items 7 and 8, inserting 9 at
      // position 1 gives 7, 9, 8.
      if (at > m.items.size()) throw CallError("position " + std::to_string(at) + " is past the menu's end");
    }
    m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
    return nullptr;
  }
  if (cmd == "remove") {
    MenuNode& m = container();
    const Json& item = need(inv, cmd, "item");
    // Wrapping the single item in an array lets item_list() check it by the same rules.
    auto one = item_list(st, owner, Json::array({item}), cmd);
    // Removes each occurrence of the id; an item not in the menu changes nothing.
    std::erase(m.items, one.front());
    return nullptr;
  }
  if (cmd == "remove_at") {
    MenuNode& m = container();
    const std::uint32_t at = u32_arg(inv, cmd, "position");
    // Unlike "insert", a position past the end is answered with null and not an error.
    if (at >= m.items.size()) return nullptr;
    const std::uint32_t gone = m.items[at];
    m.items.erase(m.items.begin() + at);
    // The item leaves the menu but stays a resource, so the page can place it again or close it.
    return Json::array({gone, menu_node(st, owner, gone, "").id, menu_node(st, owner, gone, "").kind});
  }
  if (cmd == "items") {
    Json out = Json::array();
    for (auto item : container().items) out.push_back(menu_ref(item, menu_node(st, owner, item, "")));
    return out;
  }
  if (cmd == "get") {
    const std::string id = text_arg(inv, cmd, "id");
    // Looks at direct items only, not inside submenus, and the first match wins when ids repeat.
    for (auto item : container().items) {
      MenuNode& c = menu_node(st, owner, item, "");
      if (c.id == id) return menu_ref(item, c);
    }
    return nullptr;
  }
  // The rest is for items. A Submenu counts as one, since it has a text and can be disabled within
  // its parent.
  if (n.kind == "Menu") throw CallError("plugin:menu|" + std::string(cmd) + " needs a menu item, not a menu");
  if (cmd == "text") return n.text;
  if (cmd == "set_text") {
    n.text = text_arg(inv, cmd, "text");
    return nullptr;
  }
  if (cmd == "is_enabled") return n.enabled;
  if (cmd == "set_enabled") {
    n.enabled = bool_arg(inv, cmd, "enabled");
    return nullptr;
  }
  if (cmd == "is_checked" || cmd == "set_checked") {
    if (n.kind != "Check") throw CallError("plugin:menu|" + std::string(cmd) + " needs a check item");
    if (cmd == "is_checked") return n.checked;
    n.checked = bool_arg(inv, cmd, "checked");
    return nullptr;
  }
  if (cmd == "set_accelerator") {
    const Json* a = find(inv, "accelerator");
    if (a && !a->is_string()) throw CallError(bad_arg(cmd, "accelerator", "expected a string"));
    // A missing or null accelerator clears the stored one.
    n.accelerator = a ? std::optional<std::string>(a->get<std::string>()) : std::nullopt;
    return nullptr;
  }
  if (cmd == "set_icon") {
    if (n.kind != "Icon") throw CallError("plugin:menu|set_icon needs an icon item");
    const Json* icon = find(inv, "icon");
    if (icon) {
      const std::uint32_t image = u32(*icon, cmd, "icon");
      // Called only for its check: it throws unless the id is an image of this page, so n.icon is
      // not changed to a bad id.
      st.get<Image>(owner, image);
      n.icon = image;
    } else {
      n.icon.reset();
    }
    return nullptr;
  }
  throw CallError("Command plugin:menu|" + std::string(cmd) + " not found");
}

// ---- tray -----------------------------------------------------------------

// The application keeps one tray icon of its own (with its own menu); a page
// makes none, so there is none to look up or change.
Json tray_call(std::string_view cmd, Invocation& inv) {
  if (cmd == "get_by_id" || cmd == "remove_by_id") {
    // Called for its checks; the text is not needed, as no page has a tray icon to find.
    text_arg(inv, cmd, "id");
    return cmd == "get_by_id" ? Json() : Json(false);
  }
  // Real tray commands get an explanation, while unknown names fall through to "not found".
  static constexpr std::string_view known[] = {"new",
                                               "set_icon",
                                               "set_icon_as_template",
                                               "set_icon_with_as_template",
                                               "set_menu",
                                               "set_show_menu_on_left_click",
                                               "set_temp_dir_path",
                                               "set_title",
                                               "set_tooltip",
                                               "set_visible"};
  for (auto k : known)
    if (k == cmd)
      throw CallError("plugin:tray|" + std::string(cmd) +
                      ": the tray icon is the application's own; a page cannot make or change one");
  throw CallError("Command plugin:tray|" + std::string(cmd) + " not found");
}

}  // namespace

void core_plugin_call(std::shared_ptr<CoreState>& state, AppHandle* handle, std::string_view plugin,
                      std::string_view command, Invocation& inv) {
  // state is the application's own pointer, passed by reference, so what the first call creates
  // serves the later ones.
  if (!state) state = std::make_shared<CoreState>();
  auto& r = inv.responder;
  try {
    if (plugin == "event") r.ok(event_call(*state, handle, command, inv));
    else if (plugin == "window") r.ok(window_call(handle, command, inv));
    else if (plugin == "webview") r.ok(webview_call(handle, command, inv));
    else if (plugin == "image") image_call(*state, command, inv);
    else if (plugin == "resources") r.ok(resources_call(*state, command, inv));
    else if (plugin == "menu") r.ok(menu_call(state, command, inv));
    else if (plugin == "tray") r.ok(tray_call(command, inv));
    else r.error("plugin " + std::string(plugin) + " not found");
  } catch (const CallError& e) {
    // Only CallError is caught here. Other exceptions pass on to route_call, which logs them and
    // then answers.
    r.error(std::string(e.what()));
  }
}

}  // namespace wendral::platform
