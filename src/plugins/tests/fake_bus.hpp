// A private D-Bus session bus for one test (its own dbus-daemon), and small
// fake services on it written with GDBus, each on a thread of its own.
#pragma once
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendral::plugins::testing {

// Gives a test its own message bus and lets it put scripted services there. The bus is a separate
// daemon whose address is read from its output and handed to each service and to the code under
// test. A service connects on its own thread, registers its object, takes its name and then runs a
// main loop, while its constructor waits for the outcome. Calls are recorded and answered on that
// thread; a lock guards the record, which the test reads from another. The bus should outlive the
// services on it.
class PrivateBus {
 public:
  PrivateBus() {
    // With --fork the started command ends and leaves the daemon running, so closing the pipe does
    // not wait for the bus to stop. The daemon's pid is read because it is the only handle for
    // ending it.
    FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!p) throw std::runtime_error("cannot start dbus-daemon");
    char line[1024];
    if (std::fgets(line, sizeof line, p)) address_ = trim(line);
    if (std::fgets(line, sizeof line, p)) pid_ = std::stoi(trim(line));
    ::pclose(p);
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
  }
  ~PrivateBus() {
    // No wait follows: the forked daemon is not a direct child of this process.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string address_;
  int pid_ = -1;
};

// Owns `bus_name` on the bus and answers calls to one object with `reply`.
class FakeService {
 public:
  struct CallRecord {
    std::string method;
    std::string params;  // g_variant_print form
  };
  // Returns the reply (floating or owned) or null to answer an error.
  using Reply = std::function<GVariant*(const std::string& method, GVariant* params)>;

  FakeService(const std::string& address, std::string bus_name, std::string path, std::string xml,
              Reply reply)
      : name_(std::move(bus_name)), path_(std::move(path)), xml_(std::move(xml)), reply_(std::move(reply)) {
    // A private context keeps the fake's calls off the test's default main loop, so a test may
    // block without stalling the service.
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    // Returns only once the outcome is known, so a test can call the service right after
    // construction.
    cv_.wait(lock, [&] { return state_ != 0; });
    if (state_ < 0) throw std::runtime_error("fake service could not own " + name_);
  }
  ~FakeService() {
    // The loop belongs to the other thread, so the quit is queued there. Joining comes before the
    // unrefs because that thread uses both objects until it ends.
    g_main_context_invoke(ctx_, [](gpointer l) -> gboolean { g_main_loop_quit((GMainLoop*)l); return FALSE; }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  std::vector<CallRecord> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void run(const std::string& address) {
    // Makes this thread the owner of the context, and object calls registered below are delivered
    // to it. A quit requested before the loop starts is then queued and not lost.
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    // Opens a separate connection to the given address. The message-bus flag makes GDBus say Hello
    // to the daemon, which has to happen before a name can be requested.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* node = c ? g_dbus_node_info_new_for_xml(xml_.c_str(), &err) : nullptr;
    guint reg = 0;
    if (node) {
      static const GDBusInterfaceVTable vtable = {&FakeService::on_call, nullptr, nullptr, {}};
      // Done before the name is requested, so whoever sees the name on the bus also finds the
      // object.
      reg = g_dbus_connection_register_object(c, path_.c_str(), node->interfaces[0], &vtable, this,
                                              nullptr, &err);
    }
    bool owned = false;
    if (reg) {
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        // In D-Bus, 1 means primary owner. Flag 4 in the request says not to queue, so a name that
        // is already taken gives another code and counts as failure.
        owned = code == 1;
        g_variant_unref(r);
      }
    }
    if (err) g_error_free(err);
    {
      std::lock_guard lock(mu_);
      state_ = owned ? 1 : -1;
    }
    cv_.notify_all();
    if (owned) g_main_loop_run(loop_);
    if (reg) g_dbus_connection_unregister_object(c, reg);
    if (node) g_dbus_node_info_unref(node);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_main_context_pop_thread_default(ctx_);
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeService*>(self_ptr);
    gchar* printed = g_variant_print(params, FALSE);
    {
      // Recorded before the reply goes out, so a caller that has its answer finds the call in
      // `calls()`. The lock ends before `reply_` runs, so the callback may use `calls()` itself.
      std::lock_guard lock(self->mu_);
      self->calls_.push_back({method, printed});
    }
    g_free(printed);
    GVariant* r = self->reply_(method, params);
    if (r)
      g_dbus_method_invocation_return_value(inv, r);
    else
      g_dbus_method_invocation_return_dbus_error(inv, "org.example.Failed", "refused by the fake");
  }

  std::string name_, path_, xml_;
  Reply reply_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // 0 while starting, 1 once the name is owned, -1 on failure; guarded by `mu_`.
  int state_ = 0;
  std::vector<CallRecord> calls_;
};

}  // namespace wendral::plugins::testing
