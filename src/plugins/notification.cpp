// Notification plugin: desktop notifications over org.freedesktop.Notifications.
#include "plugins/notification.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "plugins/common.hpp"

namespace wendral::plugins {
namespace {

// Serves the page's notification commands by calling the desktop's notification server over D-Bus.
// handle checks the arguments on the calling thread and moves the work that needs the bus to the
// blocking pool, where Notifier opens a Bus for each call. Whether the body is escaped depends on
// the server's capabilities, which are fetched once and cached. Ids the server returns go into a
// list guarded by a mutex; get_active reads it, and remove_active closes only what it finds there.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Holds one reference to a connection for the length of a scope. A connection opened for a
// configured address belongs to this object and is closed at the end; the session bus may be in
// use elsewhere in the process, so only the reference is dropped.
struct Bus {
  GDBusConnection* c;
  bool private_bus;
  explicit Bus(const std::string& address) : c(open_session_bus(address)), private_bus(!address.empty()) {}
  ~Bus() {
    if (private_bus) g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
  // Blocks until the reply or the timeout. A floating params value is consumed by the call; the
  // returned value belongs to the caller, who must unref it. A reply that does not match the given
  // type fails like any other error, and a null type accepts whatever comes.
  GVariant* call(const char* method, GVariant* params, const GVariantType* reply, int timeout_ms) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, kName, kPath, kName, method, params, reply,
                                              G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
    if (!r) {
      std::string m = err ? err->message : "notification server failed";
      if (err) g_error_free(err);
      throw std::runtime_error(m);
    }
    return r;
  }
};

}  // namespace

// Works on one input character at a time, so the ampersands it adds are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string escape_body_markup(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> Notifier::capabilities() {
  {
    // The lock covers only the cache, not the bus call below, so a slow server holds up no one at
    // the mutex. Two first callers may both ask, and the later answer is kept. If the call throws,
    // nothing is cached and the next caller tries again.
    std::lock_guard lock(mu_);
    if (caps_) return *caps_;
  }
  Bus bus(config_.bus_address);
  GVariant* r = bus.call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), int(config_.timeout.count()));
  std::vector<std::string> caps;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(as)", &it);
  const gchar* s = nullptr;
  while (g_variant_iter_next(it, "&s", &s)) caps.emplace_back(s);
  g_variant_iter_free(it);
  g_variant_unref(r);
  std::lock_guard lock(mu_);
  caps_ = caps;
  return caps;
}

bool Notifier::available() {
  try {
    capabilities();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint32_t Notifier::notify(const NotificationRequest& request) {
  auto caps = capabilities();
  bool markup = false;
  // A server without body-markup shows the text literally, so escaping for it would put "&lt;" on
  // the screen.
  for (const auto& c : caps) markup = markup || c == "body-markup";
  // Page text is never markup: escape it when the server would read markup.
  std::string body = markup ? escape_body_markup(request.body) : request.body;
  const std::string& icon = request.icon.empty() ? config_.icon : request.icon;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("wendral"));
  Bus bus(config_.bus_address);
  // The 0 asks for a new notification rather than replacing one, and -1 leaves the display time to
  // the server. g_variant_new consumes both builders, so they need no clearing afterwards.
  GVariant* r = bus.call("Notify",
                         g_variant_new("(susssasa{sv}i)", config_.app_name.c_str(), 0u, icon.c_str(),
                                       request.title.c_str(), body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), int(config_.timeout.count()));
  guint32 id = 0;
  g_variant_get(r, "(u)", &id);
  g_variant_unref(r);
  return id;
}

void Notifier::close(std::uint32_t id) {
  Bus bus(config_.bus_address);
  g_variant_unref(bus.call("CloseNotification", g_variant_new("(u)", id), nullptr, int(config_.timeout.count())));
}

// Turns one options object into a request. A missing or null field becomes empty text, while a
// field of another type throws ArgError, which the callers leave to answer_errors.
NotificationRequest NotificationPlugin::read_options(std::string_view cmd, const Json* options) const {
  if (!options || !options->is_object())
    throw ArgError(invalid_args(cmd, "options", "command " + std::string(cmd) + " missing required key options"));
  NotificationRequest req;
  auto text = [&](const char* key) -> std::string {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return {};
    if (!it->is_string())
      throw ArgError(invalid_args(cmd, "options", std::string("invalid type: ") + key + " must be a string"));
    return it->get<std::string>();
  };
  req.title = text("title");
  req.body = text("body");
  req.icon = text("icon");
  return req;
}

bool NotificationPlugin::handle(std::string_view command, Invocation inv) {
  const std::string cmd(command);
  // The pool jobs capture these shared pointers rather than this, so a job still running when the
  // plugin is destroyed keeps what it uses.
  auto notifier = notifier_;
  auto mu = shown_mu_;
  auto shown = shown_;
  // Shows each in turn and keeps what the server took, for get_active.
  auto show_all = [notifier, mu, shown](std::vector<NotificationRequest> reqs) -> Json {
    for (const auto& req : reqs) {
      // The mutex is taken only after the bus call. If a later request throws, the earlier ones
      // stay on screen and in the list.
      const std::uint32_t id = notifier->notify(req);
      std::lock_guard lock(*mu);
      shown->push_back({id, req.title, req.body});
    }
    return nullptr;
  };
  if (cmd == "is_permission_granted") {
    run_on_blocking_pool(inv, [notifier]() -> Json { return notifier->available(); });
  } else if (cmd == "request_permission" || cmd == "permission_state") {
    run_on_blocking_pool(inv, [notifier]() -> Json { return notifier->available() ? "granted" : "denied"; });
  } else if (cmd == "check_permissions") {
    run_on_blocking_pool(inv, [notifier]() -> Json {
      return {{"display", notifier->available() ? "granted" : "denied"}};
    });
  } else if (cmd == "notify" || cmd == "show") {
    answer_errors(inv, [&] {
      auto req = read_options(cmd, arg(inv, cmd, "options"));
      run_on_blocking_pool(inv, [show_all, req]() -> Json { return show_all({req}); });
    });
  } else if (cmd == "batch") {
    answer_errors(inv, [&] {
      const Json* list = arg(inv, cmd, "notifications");
      if (!list || !list->is_array())
        throw ArgError(invalid_args(cmd, "notifications", "command batch missing required key notifications"));
      std::vector<NotificationRequest> reqs;
      // The whole list is read before the job starts, so one bad entry fails the batch before
      // anything is shown.
      for (const auto& o : *list) reqs.push_back(read_options(cmd, &o));
      run_on_blocking_pool(inv, [show_all, reqs]() -> Json { return show_all(reqs); });
    });
  } else if (cmd == "get_active") {
    Json out = Json::array();
    // Answers from memory without asking the server, so no pool job is needed.
    std::lock_guard lock(*mu);
    for (const auto& n : *shown) out.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}});
    inv.responder.ok(out);
  } else if (cmd == "remove_active") {
    answer_errors(inv, [&] {
      const Json* list = arg(inv, cmd, "notifications");
      if (!list || !list->is_array())
        throw ArgError(invalid_args(cmd, "notifications", "command remove_active missing required key notifications"));
      std::vector<std::uint32_t> ids;
      for (const auto& o : *list) {
        // Takes both {"id": 7} and a bare 7.
        const Json* id = o.is_object() && o.contains("id") ? &o["id"] : &o;
        // The range check must precede the cast, which would otherwise wrap 4294967296 to 0.
        if (!id->is_number_integer() || id->get<std::int64_t>() < 0 || id->get<std::int64_t>() > UINT32_MAX)
          throw ArgError(invalid_args(cmd, "notifications", "expected a list of {id}"));
        ids.push_back(static_cast<std::uint32_t>(id->get<std::int64_t>()));
      }
      run_on_blocking_pool(inv, [notifier, mu, shown, ids]() -> Json {
        for (auto id : ids) {
          {
            // The entry is erased before the bus call, so two concurrent removals close it only
            // once. If the close then fails, the entry is already gone from the list, and the ids
            // after it are not processed.
            std::lock_guard lock(*mu);
            // Only ours: a page cannot close another program's notification.
            if (std::erase_if(*shown, [&](const Shown& n) { return n.id == id; }) == 0) continue;
          }
          notifier->close(id);
        }
        return nullptr;
      });
    });
  } else if (cmd == "get_pending") {
    inv.responder.ok(Json::array());
  } else if (cmd == "cancel") {
    inv.responder.ok(nullptr);
  } else if (cmd == "create_channel" || cmd == "delete_channel" || cmd == "list_channels" ||
             cmd == "register_action_types" || cmd == "register_listener") {
    inv.responder.error(Json("plugin:notification|" + cmd + " is not available on Linux"));
  } else {
    // The invocation is left unanswered for the caller to deal with.
    return false;
  }
  return true;
}

}  // namespace wendral::plugins
